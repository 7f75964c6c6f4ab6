// The Drv database's list, composite and colour items on a small image.
#include "mb_test_util.h"
#include "qxcore/modelbase_items.h"

namespace qxtest {
namespace {

// Items from 4108 to 4180 mostly hold the values of a list, and items from 20482 up hold what
// fills in or marks its entries. The first value of 20484 is 281, so entry 281 of list item 4110
// carries the mark. Lists 4, 5, 7 and 28 turn a value into its name id, as list 5 turns 281 into
// 15602.
const char* kDriverImage = R"(
valuenames { 2: "ZelUI_CustomECPMode" }
list 4 { 1: 15501 }
list 5 { 1: 15601  281: 15602  2: 15603 }
list 7 { 7: 15701  8: 15702 }
list 28 { 11: 15712  9: 15710  1: 15701  3: 15719  256: 15744 }

item 4108 20483 = { @4108 int8 1  @20483 int8 1 1 }
item 4110 20484 4116 4173 20493 20496 = switch int 4 {
  1: { @4110 int16 1 281 2  @20484 int16 281 1  @4116 int8 3 1  @20493 int8 3 1
       @4173 int8 0 1  @20496 int8 0 1 }
}
item 4174 = int8 0 1
item 4177 = int16 281 1
item 4112 = int16 11 9 256
item 4113 = int16 11 9 1 3 256
item 4180 = int16 9 1
item 4114 20482 = { @4114 int8 7  @20482 int8 7 1 }
item 20491 = int8 1
item 20492 = int16 20001
item 20494 = switch int 28 { 11: int16 15712  9: int16 15710  1: int16 15701  3: int16 15719  256: int16 15744 }
item 4119 = int8 1 2 3 4 5
item 4118 20485 20486 20487 = switch int 5 {
  1: { @4118 int8 2 3 4  @20485 int8 4 1
       switch int 8 { 2: { @20486 int8 1  @20487 int8 -4 }  3: { @20486 int8 0  @20487 int8 -4 }
                      4: { @20486 int8 2  @20487 int8 -3 } } }
}
item 4130 = int16 1 2

def clock @20488 = computed 5
def port @20488 = switch printerdata "ZelUI_CustomECPMode" {
  0: bytes 1B 5B 4B 02 00 00 1F "QXLSTART\nControlMode=Common\nSelectParallel=Nibble\nQXLEND\n" 1B 5B 4B 02 00 00 0F
  default: bytes 1B 5B 4B 02 00 00 1F "QXLSTART\nControlMode=Common\nSelectParallel=ECP\nQXLEND\n" 1B 5B 4B 02 00 00 0F
}
def flags @20488 = switch int 79 mask 0x800000 { 0x800000: computed 6 }
composite 4120 { clock port flags }
item 4150 = gated int 28 { gate 9 { @20488 bytes "A4" } gate 256 { @20488 computed 1 } }
def esc_l @20488 = gated int 7 { [esc_l_gate] gate 7 { bytes 1B 28 6C 02 00 34 } }
composite 4121 { bytes 1B 28 62 01 00 01  item4150_root  esc_l_gate }
def item4150_root @20488 = gated int 28 { gate 9 { bytes "A4" } gate 256 { computed 1 } }
composite 4123 { bytes 1B 40 }
composite 4124 { switch int 0 { 5: bytes 00 } }

colour A a0 { le16(147 0) pad(48) }
colour A a1 { le16(147 26) pad(48) }
colour B b0 { pad(40) }
colour C c0 { le16(13 7 0 5) pad(36) }
colour D d0 { pad(48) }
colour_index 1 0 1 2 1 0 : a0 b0 c0 d0
colour_index 1 0 281 2 1 1 : a1 b0 c0 d0
colour_index -1 0 281 2 1 1 : a0 b0 c0 d0
)";

// The test framework makes a new fixture object for each test, so the parsed image is kept in a
// static and built once. The tests share it and reach it through a const reference.
class DriverItems : public ::testing::Test {
  protected:
    static TextImage* image;
    static void SetUpTestSuite() { image = new TextImage(kDriverImage); }
    static void TearDownTestSuite() { delete image; }
    const DatabaseHeader& h() const { return image->h; }
    // The outer switches of the list items have a case for 1 and no default. Source 1 and media 1
    // therefore give values, and a test that wants them missing sets 2.
    static Ctx Drv() {
        return Ctx::Ints(QX_DRV_INT_OPTIONS).Set(QX_OPT_SOURCE, 1).Set(QX_OPT_MEDIA, 1);
    }
};
TextImage* DriverItems::image = nullptr;

using Entries = std::vector<std::vector<int32_t>>;

// The five words of every entry; words marked unused (-1 in the expectation) are skipped.
void ExpectEntries(const Answer& a, const Entries& want, const char* what) {
    // The loop runs over the expected entries, so surplus entries in the answer go unnoticed here;
    // the caller checks the size. As -1 means skip, a word that should really be -1 cannot be
    // checked this way.
    for (size_t e = 0; e < want.size(); ++e)
        for (size_t w = 0; w < 5; ++w)
            if (want[e][w] != -1) {
                // Entries lie end to end, five words each: word 4 of entry 1 is word 9 of the
                // answer.
                EXPECT_EQ(a.Word(5 * e + w), want[e][w]) << what << " entry " << e << " word " << w;
            }
}

constexpr int32_t X = -1;  // not written

// 4109, 4111 and 4115 have no item in the image. Their expected entries follow lists 4, 5 and 7 in
// written order, which is why 4115 also has the 8 that is absent from 4114. In 4118 the words
// after the value come from the inner switch on option 8: case 2 gives 1 and -4, and the 4 that
// leads item 20485 puts the mark on the last entry.
TEST_F(DriverItems, TreeAndFullLists) {
    Ctx ctx = Drv();
    struct Case {
        uint32_t item;
        int32_t code;
        Entries entries;
    } cases[] = {
        {4108, 0, {{1, 15501, 20001, 1, 1}}},
        {4109, 0, {{1, 15501, 20001, 1, 1}}},
        {4110, 0, {{1, 15601, X, X, 0}, {281, 15602, X, X, 1}, {2, 15603, X, X, 0}}},
        {4111, 0, {{1, 15601, X, X, 0}, {281, 15602, X, X, 1}, {2, 15603, X, X, 0}}},
        {4112, 0, {{11, 15712, 15712, X, X}, {9, 15710, 15710, X, X}, {256, 15744, 15744, X, X}}},
        {4113,
         0,
         {{11, 15712, 15712, 0, X},
          {9, 15710, 15710, 0, X},
          {1, 15701, 15701, 1, X},
          {3, 15719, 15719, 1, X},
          {256, 15744, 15744, 0, X}}},
        {4114, 0, {{7, 15701, X, X, 1}}},
        {4115, 0, {{7, 15701, X, X, 1}, {8, 15702, X, X, 0}}},
        {4116, 0, {{3, X, X, X, 1}, {1, X, X, X, 0}}},
        {4173, 0, {{0, X, X, X, 1}, {1, X, X, X, 0}}},
        {4174, 0, {{0, X, X, X, 1}, {1, X, X, X, 0}}},
        {4177, 0, {{281, 15602, X, X, X}, {1, 15601, X, X, X}}},
        {4180, 0, {{9, 15710, 15710, X, 0}, {1, 15701, 15701, X, 0}}},  // pair 20497 does not exist
        {4118, 0, {{2, 1, -4, X, 0}, {3, 0, -4, X, 0}, {4, 2, -3, X, 1}}},
        {4119,
         0,
         {{1, X, X, X, 0}, {2, X, X, X, 0}, {3, X, X, X, 0}, {4, X, X, X, 1}, {5, X, X, X, 0}}},
    };
    for (const Case& c : cases) {
        Answer probe = Query(h(), kDrv, c.item, ctx.p(), -1);
        EXPECT_EQ(probe.code, 2) << c.item;
        // Five words of four bytes make 20 bytes an entry, so the five entries of 4113 need 100
        // bytes and a buffer of 99 is refused with 2.
        EXPECT_EQ(probe.size, 20 * c.entries.size()) << c.item;
        Answer shortBuf = Query(h(), kDrv, c.item, ctx.p(), long(20 * c.entries.size() - 1));
        EXPECT_EQ(shortBuf.code, 2) << c.item;
        Answer a = Query(h(), kDrv, c.item, ctx.p(), long(20 * c.entries.size()));
        EXPECT_EQ(a.code, c.code) << c.item;
        EXPECT_EQ(a.size, 0xDEADBEEFu)
            << c.item;  // a list item does not write the out size on success
        ExpectEntries(a, c.entries, std::to_string(c.item).c_str());
    }
}

TEST_F(DriverItems, MissingValuesAndOptions) {
    Ctx other = Ctx::Ints(QX_DRV_INT_OPTIONS).Set(QX_OPT_SOURCE, 2).Set(QX_OPT_MEDIA, 2);
    EXPECT_EQ(Query(h(), kDrv, QX_DRV_ALL_QUALITIES, other.p()).code,
              1);  // default pair 20485 has no value
    Answer a = Query(h(), kDrv, QX_DRV_ALL_BORDERLESS_CHOICES, other.p());
    EXPECT_EQ(a.code, 0);  // its pair 20496 has no value there: no marks
    ExpectEntries(a, {{0, X, X, X, 0}, {1, X, X, X, 0}}, "4174");
    // Four options are numbers 0 to 3, so option 4 is the first one missing. The entry is begun
    // before that option is read, which makes a failed list query one that may leave bytes in the
    // buffer.
    Ctx four({0, 0, 0, 0});
    Answer b = Query(h(), kDrv, QX_DRV_SOURCE_LIST, four.p());
    EXPECT_EQ(b.code, -3);
    EXPECT_EQ(b.Word(0), 1);
    EXPECT_EQ(b.Word(1), 15501);  // written before the options ran out
    // Eight options reach as far as number 7. The switch on media can still be decided, but the
    // inner switch on option 8 cannot, so the list fails instead of leaving words out.
    Ctx eight = Ctx::Ints(8).Set(QX_OPT_SOURCE, 1).Set(QX_OPT_MEDIA, 1);
    EXPECT_EQ(Query(h(), kDrv, QX_DRV_QUALITY_LIST, eight.p()).code, -3);
    // Option 28 is just out of reach here. The paper list needs it, while item 4130 has no switch
    // and so answers under the same context.
    Ctx p28 = Ctx::Ints(28);
    EXPECT_EQ(Query(h(), kDrv, QX_DRV_PAPER_LIST, p28.p()).code, -3);
    // An ordinary Drv item goes through lookup and copy.
    Answer o = Query(h(), kDrv, 4130, p28.p());
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.Words(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(Query(h(), kDrv, QX_DRV_OPTION_DEFAULTS, p28.p()).code, 3);
}

TEST_F(DriverItems, ListsWithoutDirectoryAnswerNoValue) {
    // This image has one item and neither lists nor composites. Such gaps must come back as 1, no
    // value, and not as a negative error code.
    TextImage bare("item 4108 = int8 1\n");
    Ctx ctx = Drv();
    EXPECT_EQ(Query(bare.h, kDrv, QX_DRV_ALL_SOURCES, ctx.p()).code, 1);
    EXPECT_EQ(Query(bare.h, kDrv, QX_DRV_SOURCE_LIST, ctx.p()).code,
              1);  // no list with key 4 for the name ids
    EXPECT_EQ(Query(bare.h, kDrv, QX_DRV_JOB_START, ctx.p()).code, 1);
}

TEST_F(DriverItems, CompositeClockPortAndFlags) {
    StoreDir store;
    store.Write("Nibble", "ZelUI_CustomECPMode=0\n");
    store.Write("Ecp", "ZelUI_CustomECPMode=5\n");
    // A printer that exists without the value takes the default branch and gives ECP. That differs
    // from a printer that cannot be opened, which is the -4 at the end of this test.
    store.Write("Unset", "");
    struct Case {
        const char16_t* printer;
        int32_t bit23;
        // The clock part has 65 bytes. The port part is a text between two 7-byte commands: 57
        // bytes of text for Nibble make 71, and 54 for ECP make 68. The flags part adds 12 when
        // its bit is set, so the last row comes to 148.
        uint32_t size;
        const char* mode;
    } cases[] = {
        {u"Nibble", 0, 65 + 71, "Nibble"},
        {u"Ecp", 0, 65 + 68, "ECP"},
        {u"Unset", 0, 65 + 68, "ECP"},
        {u"Nibble", 0x800000, 65 + 71 + 12, "Nibble"},
    };
    for (const Case& c : cases) {
        // 0x500000 sets two bits outside the mask 0x800000 of the flags part. They must not open
        // it, so the part appears in the last row alone.
        Ctx ctx = Drv().Set(QX_OPT_MODE_FLAGS, c.bit23 | 0x500000).Set(QX_OPT_MODE_SETTING, 0x0102);
        ctx.Printer(c.printer);
        Answer probe = Query(h(), kDrv, QX_DRV_JOB_START, ctx.p(), -1);
        EXPECT_EQ(probe.code, 2);
        EXPECT_EQ(probe.size, c.size);
        Answer shortBuf = Query(h(), kDrv, QX_DRV_JOB_START, ctx.p(), long(c.size - 1));
        EXPECT_EQ(shortBuf.code, 2);
        // A composite that does not fit leaves each byte of the buffer at its fill value 0xCC. The
        // total of the parts therefore has to be known before the first byte goes to the caller's
        // buffer.
        EXPECT_EQ(shortBuf.bytes, std::vector<uint8_t>(c.size - 1, 0xCC));
        Answer a = Query(h(), kDrv, QX_DRV_JOB_START, ctx.p(), long(c.size));
        ASSERT_EQ(a.code, 0);
        EXPECT_EQ(a.size, c.size);
        std::string text = a.Text();
        // Offset 7 skips the leading command. The comparison stops after "SetTime=" because the
        // time that follows differs from run to run.
        EXPECT_EQ(text.substr(7, 36), "QXLSTART\nControlMode=Common\nSetTime=");
        // The port part begins at 65, behind the clock. The fixed text before the mode is 9 + 19 +
        // 15 = 43 characters long.
        EXPECT_EQ(text.substr(65 + 7, 43 + std::strlen(c.mode)),
                  std::string("QXLSTART\nControlMode=Common\nSelectParallel=") + c.mode);
        if (c.bit23) {
            // The length is given because the bytes contain zeros, at which a string built from
            // the literal alone would end.
            EXPECT_EQ(text.substr(c.size - 12),
                      std::string("\x1B\x28\x24\x07\x00\x01\x00\x01\x01\x02\x00\x11", 12));
        }
    }
    // The port part cannot be decided without a printer, and one failing part fails the whole
    // composite: the clock bytes are not handed out on their own.
    Ctx none = Drv();
    EXPECT_EQ(Query(h(), kDrv, QX_DRV_JOB_START, none.p()).code, -4);
    Ctx nameless = Drv();
    nameless.Printer(u"NoSuchPrinter");
    EXPECT_EQ(Query(h(), kDrv, QX_DRV_JOB_START, nameless.p()).code, -4);
}

TEST_F(DriverItems, CompositeWithComputedPartAndDirectGate) {
    Ctx a4 = Drv()
                 .Set(QX_OPT_PAPER, 9)
                 .Set(QX_OPT_OPTION7, 0);  // the gate of option 7 is named directly: not checked
    // Reached through esc_l, option 7 would have to be 7 for these bytes to appear. The composite
    // names the label inside that gate, so they come out with option 7 at 0: 6 + 2 + 6 = 14 bytes.
    Answer a = Query(h(), kDrv, QX_DRV_PAGE_SETUP, a4.p());
    ASSERT_EQ(a.code, 0);
    EXPECT_EQ(a.Text(), std::string("\x1B\x28\x62\x01\x00\x01"
                                    "A4"
                                    "\x1B\x28\x6C\x02\x00\x34",
                                    14));
    Ctx user = Drv()
                   .Set(QX_OPT_PAPER, 256)
                   .Set(QX_OPT_USER_WIDTH, 21000)
                   .Set(QX_OPT_USER_LENGTH, 29700)
                   .Set(QX_OPT_MARGIN_MODE, 0);
    Answer b = Query(h(), kDrv, QX_DRV_PAGE_SETUP, user.p());
    ASSERT_EQ(b.code, 0);
    // The computed part replaces the two bytes "A4" with 51. Its header carries 2E 00, low byte
    // first, for the 46 bytes that follow the first five.
    EXPECT_EQ(b.size, 6u + 51 + 6);
    EXPECT_EQ(b.Text().substr(6, 7), std::string("\x1B\x28\x70\x2E\x00\x02\xAB", 7));
    Answer c = Query(h(), kDrv, QX_DRV_RESET, user.p());
    EXPECT_EQ(c.Text(), "\x1B\x40");
    EXPECT_EQ(c.size, 2u);
    // Parts that answer nothing leave no bytes.
    Answer d = Query(h(), kDrv, QX_DRV_PRINT_OFF, user.p(), 8);
    EXPECT_EQ(d.code, 0);
    EXPECT_EQ(d.size, 0u);
    EXPECT_EQ(Query(h(), kDrv, QX_DRV_JOB_END, user.p()).code, 1);  // not in the directory
}

TEST_F(DriverItems, CompositeAllocationFailures) {
    StoreDir store;
    store.Write("Nibble", "ZelUI_CustomECPMode=0\n");
    Ctx ctx = Drv();
    ctx.Printer(u"Nibble");
    // Each round makes the nth allocation fail and then reads how many were attempted. Once fewer
    // than n took place, the fault was never reached; that query must succeed, and the loop ends.
    for (int32_t n = 1;; ++n) {
        FaultInject(0, n);
        Answer a = Query(h(), kDrv, QX_DRV_JOB_START, ctx.p());
        if (FaultInject(0, 0) < n) {
            EXPECT_EQ(a.code, 0);
            break;
        }
        EXPECT_LT(a.code, 0) << n;
    }
}

// pad() gives the total length of a record, so the records of 48, 40, 36 and 48 bytes start at 0,
// 48, 88 and 124 and end at 172. The first value of c0, 13, is thus found at byte 88 and its
// fourth, 5, at byte 94. The reported size is 192 all the same.
TEST_F(DriverItems, ColourRecordSet) {
    Ctx ctx = Drv()
                  .Set(QX_OPT_MODE_SELECTOR, 0)
                  .Set(QX_OPT_MEDIA, 281)
                  .Set(QX_OPT_QUALITY, 2)
                  .Set(QX_OPT_COLOUR, 1)
                  .Set(QX_OPT_BORDERLESS, 1);
    Answer probe = Query(h(), kDrv, QX_DRV_COLOUR_RECORDS, ctx.p(), 191);
    EXPECT_EQ(probe.code, 2);
    EXPECT_EQ(probe.size, 192u);
    Answer a = Query(h(), kDrv, QX_DRV_COLOUR_RECORDS, ctx.p(), 200);
    ASSERT_EQ(a.code, 0);
    EXPECT_EQ(a.size, 192u);
    EXPECT_EQ(Bytes({a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]}), Bytes({147, 0, 26, 0}));
    EXPECT_EQ(Bytes({a.bytes[88], a.bytes[89], a.bytes[94], a.bytes[95]}), Bytes({13, 0, 5, 0}));
    EXPECT_EQ(a.bytes[171], 0);
    EXPECT_EQ(a.bytes[172], 0xCC);  // bytes 172-191 are not written
    Ctx noMedia = Drv().Set(QX_OPT_MEDIA, 999);
    EXPECT_EQ(Query(h(), kDrv, QX_DRV_COLOUR_RECORDS, noMedia.p()).code, 1);
    Ctx short81 = Ctx::Ints(81);
    EXPECT_EQ(Query(h(), kDrv, QX_DRV_COLOUR_RECORDS, short81.p()).code, -3);
    // Source -1 has to match the index line that starts with -1, which names a0 where source 1
    // names a1. The second value of a0 is 0 and that of a1 is 26, so byte 2 tells which record was
    // chosen.
    Ctx negKey = Drv()
                     .Set(QX_OPT_SOURCE, -1)
                     .Set(QX_OPT_MEDIA, 281)
                     .Set(QX_OPT_QUALITY, 2)
                     .Set(QX_OPT_COLOUR, 1)
                     .Set(QX_OPT_BORDERLESS, 1);
    Answer n = Query(h(), kDrv, QX_DRV_COLOUR_RECORDS, negKey.p());
    EXPECT_EQ(n.code, 0);  // keys are signed 16-bit
    EXPECT_EQ(n.bytes[2], 0);
    TextImage bare("item 2 = int8 1\n");
    Ctx any = Ctx::Ints(QX_DRV_INT_OPTIONS);
    // An image without colour records: empty tables, so nothing matches.
    EXPECT_EQ(Query(bare.h, kDrv, QX_DRV_COLOUR_RECORDS, any.p()).code, 1);
}

}  // namespace
}  // namespace qxtest
