// The query frame and the tree walk on small images written in the description language.
#include <thread>

#include "mb_test_util.h"
#include "platform.h"

namespace qxtest {
namespace {

// A leaf written with @ and a number belongs to that item. When another item is asked it gives no
// value, which is how 100, 101 and 112 make a branch that is reached and still stays empty.
const char* kWalkImage = R"(
valuenames { 2: "ZelUI_CustomECPMode"  154: "ZelUI_SilentModeTime" }
item 2 = wstr "1.52"
# A switch that gives no value lets the sequence go on.
item 100 = seq { switch int 0 { 1: @999 int8 9 } @100 int8 7 }
# The matching case's target decides, even when it gives no value.
item 101 = switch int 0 { 1: @999 int8 0  default: int8 5 }
# A default written first wins over later cases.
item 102 = switch int 0 { default: int8 1  3: int8 3 }
item 103 = switch int 0 { default: int8 1 }
item 104 = switch str 0 { default: int8 1  "X": int8 2 }
item 105 = switch int 0 { 65535: int8 1 }
item 106 = gated int 0 { gate 1 { int8 1 } gate 2 { int8 2 } }
item 107 = gated int 0 { int8 4  gate 1 { int8 1 } }
item 108 = switch int 0 { 1..max: int8 1 }
item 109 = switch int 0 mask 0xFF { 49: int8 1 }
item 110 = switch str 0 { "DS": int8 1 }
item 111 = switch str 0 { "": int8 1 }
item 112 = seq { @999 int8 1  @112 int8 2 }
item 113 = int8 0xFF
item 114 = uint8 255
item 115 = int16
item 116 = switch locale { 49: int8 49  44: int8 44  default: int8 0 }
item 117 = switch printerdata "ZelUI_CustomECPMode" { 0: bytes "N"  default: bytes "E" }
item 118 = switch printerdata 2 { 0: bytes "N"  1: bytes "E" }
item 119 = switch int 0 mask 0x000F0000 {
  0 0x10000 0x20000: switch int 2 mask 0x0000FFFF { 52: int8 120  default: int8 0 }
  default: int8 0
}
item 120 = switch int 12 { 1..max  min..-1: int8 8 72 }
item 121 = switch str 1 {
  "CL": int8 0
  "NO": switch str 4 { "": int16 1 5030 5313 0 10101  "Cleaning": int8 1 }
}
item 122 = switch int 0 { -1: int8 1  0xFFFFFFFE: int8 2 }
item 123 = int32 -2147483648 2147483647
item 124 = uint16 65535 1
item 125 = int16 -32768 32767
item 126 = bytes "ab" 00 FF
)";

// One image serves the whole suite. The thread test at the end queries it from eight threads at
// once, so a query must not change it.
class Walk : public ::testing::Test {
  protected:
    static TextImage* image;
    static void SetUpTestSuite() { image = new TextImage(kWalkImage); }
    static void TearDownTestSuite() { delete image; }
    const DatabaseHeader& h() const { return image->h; }
};
TextImage* Walk::image = nullptr;

// The lengths of ints and strs are the option counts handed to the query. An empty list therefore
// means that option 0 is missing, not that it is 0. The values are compared when code is 0.
struct WalkCase {
    const char* what;
    uint32_t item;
    std::vector<int32_t> ints;
    std::vector<const char*> strs;
    int32_t code;
    std::vector<int32_t> values;
};

// Code 1 means the walk found no value, -3 that an integer option is missing and -2 that a string
// option is. The two kinds of switch differ when the default is written first: item 103 still
// fails with -3 without its option, while item 104 answers from the default before the option is
// needed.
TEST_F(Walk, ChoosesTheLeafByTheRules) {
    // One null string is not the same as no strings: item 110 answers 1 for this and -2 for an
    // empty list.
    const char* none = nullptr;
    // Masks apply to the option before the comparison: 0x131 under 0xFF is 0x31, or 49, and
    // matches item 109, while 0x132 gives 50 and does not. In item 119, 0x12340034 under 0xFFFF is
    // 0x34, or 52. Without a mask all 32 bits count, so 65537 does not open gate 1 although its
    // low half is 1, and -1 does not equal 65535. The case 0xFFFFFFFE of item 122 is the bit
    // pattern of -2.
    const WalkCase cases[] = {
        {"sequence goes on after a switch without value", 100, {1}, {}, 0, {7}},
        {"target without value ends the switch", 101, {1}, {}, 1, {}},
        {"default reached", 101, {2}, {}, 0, {5}},
        {"default first wins", 102, {3}, {}, 0, {1}},
        {"int switch needs its option even for a default", 103, {}, {}, -3, {}},
        {"string switch default answers without the option", 104, {}, {}, 0, {1}},
        {"case equal compares 32 bits", 105, {-1}, {}, 1, {}},
        {"case equal 65535", 105, {65535}, {}, 0, {1}},
        {"gate compares the whole option", 106, {65537}, {}, 1, {}},
        {"gate opens", 106, {2}, {}, 0, {2}},
        {"gate option missing", 106, {}, {}, -3, {}},
        {"leaf before the first gate answers without the option", 107, {}, {}, 0, {4}},
        {"range low bound", 108, {1}, {}, 0, {1}},
        {"range high bound", 108, {2147483647}, {}, 0, {1}},
        {"below range", 108, {0}, {}, 1, {}},
        {"negative outside range", 108, {-5}, {}, 1, {}},
        {"masked match", 109, {0x131}, {}, 0, {1}},
        {"masked no match", 109, {0x132}, {}, 1, {}},
        {"exact text", 110, {}, {"DS"}, 0, {1}},
        {"longer text", 110, {}, {"DSX"}, 1, {}},
        {"lower case", 110, {}, {"ds"}, 1, {}},
        {"first letter alone", 110, {}, {"D"}, 1, {}},
        {"null option against DS", 110, {}, {none}, 1, {}},
        {"null option matches the empty text", 111, {}, {none}, 0, {1}},
        {"string option missing", 110, {}, {}, -2, {}},
        {"leaf of another item passed over", 112, {}, {}, 0, {2}},
        {"signed byte FF", 113, {}, {}, 0, {-1}},
        {"unsigned byte FF", 114, {}, {}, 0, {255}},
        {"nested masked switches", 119, {0x10000, 0, 0x12340034}, {}, 0, {120}},
        {"nested masked inner default", 119, {0x20000, 0, 53}, {}, 0, {0}},
        {"outer masked default", 119, {0x30000, 0, 52}, {}, 0, {0}},
        {"positive range", 120, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}, {}, 0, {8, 72}},
        {"negative range", 120, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -5}, {}, 0, {8, 72}},
        {"zero in neither range", 120, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, 1, {}},
        {"NO with empty str 4", 121, {}, {"", "NO", "", "", ""}, 0, {1, 5030, 5313, 0, 10101}},
        {"NO with null str 4", 121, {}, {"", "NO", "", "", none}, 0, {1, 5030, 5313, 0, 10101}},
        {"NO without str 4", 121, {}, {"", "NO"}, -2, {}},
        {"CL without str 4", 121, {}, {"", "CL"}, 0, {0}},
        {"hex case value is raw bits", 122, {-2}, {}, 0, {2}},
        {"int32 extremes", 123, {}, {}, 0, {INT32_MIN, INT32_MAX}},
        {"uint16 zero-extends", 124, {}, {}, 0, {65535, 1}},
        {"int16 sign-extends", 125, {}, {}, 0, {-32768, 32767}},
    };
    for (const WalkCase& c : cases) {
        Ctx ctx(c.ints, c.strs);
        Answer a = Query(h(), kRoot, c.item, ctx.p());
        EXPECT_EQ(a.code, c.code) << c.what;
        if (c.code == 0) {
            // Narrow leaves are widened to 32 bits by their own type: the byte FF comes out as -1
            // from item 113, which is int8, and as 255 from item 114, which is uint8.
            EXPECT_EQ(a.Words(), c.values) << c.what;
        } else {
            // A query that ends without a value must leave the caller's size untouched, here at
            // the number it held before the call.
            EXPECT_EQ(a.size, 0xDEADBEEFu) << c.what;
        }
    }
}

TEST_F(Walk, ByteAndWideLeavesCopyAsTheyStand) {
    Ctx ctx;
    Answer b = Query(h(), kRoot, 126, ctx.p());
    ASSERT_EQ(b.code, 0);
    EXPECT_EQ(b.size, 4u);
    EXPECT_EQ(std::vector<uint8_t>(b.bytes.begin(), b.bytes.begin() + 4),
              Bytes({'a', 'b', 0, 0xFF}));
    // The fill byte right behind the four copied ones shows that nothing is written past the
    // reported size, although the buffer is larger.
    EXPECT_EQ(b.bytes[4], 0xCC);
    Answer w = Query(h(), kRoot, 2, ctx.p());
    ASSERT_EQ(w.code, 0);
    // Four characters and the terminator make five units of two bytes.
    EXPECT_EQ(w.size, 10u);
    EXPECT_EQ(std::vector<uint8_t>(w.bytes.begin(), w.bytes.begin() + 10),
              Bytes({'1', 0, '.', 0, '5', 0, '2', 0, 0, 0}));
}

TEST_F(Walk, SizeProtocol) {
    Ctx ctx;
    Answer probe = Query(h(), kRoot, 2, ctx.p(), -1);
    EXPECT_EQ(probe.code, 2);
    EXPECT_EQ(probe.size, 10u);
    Answer exact = Query(h(), kRoot, 2, ctx.p(), 10);
    EXPECT_EQ(exact.code, 0);
    EXPECT_EQ(exact.size, 10u);
    // One byte too few is handled like the probe: the size needed is reported and the buffer keeps
    // its fill, with no partial copy.
    Answer shortBuf = Query(h(), kRoot, 2, ctx.p(), 9);
    EXPECT_EQ(shortBuf.code, 2);
    EXPECT_EQ(shortBuf.size, 10u);
    EXPECT_EQ(shortBuf.bytes, std::vector<uint8_t>(9, 0xCC));
    // A leaf of no values: 2 and size 0 without a buffer, 0 and size 0 with any buffer.
    Answer emptyProbe = Query(h(), kRoot, 115, ctx.p(), -1);
    EXPECT_EQ(emptyProbe.code, 2);
    EXPECT_EQ(emptyProbe.size, 0u);
    Answer empty = Query(h(), kRoot, 115, ctx.p(), 0);
    EXPECT_EQ(empty.code, 2);  // a zero-size vector has no buffer to give
    std::vector<uint8_t> one(1, 0xCC);
    uint32_t size = 7;
    // The length is 0 again, but the pointer is not null, and now the answer is 0. The null
    // pointer is what makes a call a probe, not the length. size starts at 7 to show that 0 is
    // really written.
    EXPECT_EQ(AccessDatabase(h(), kRoot, 115, ctx.p(), 0, one.data(), &size), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(one[0], 0xCC);
}

// Item 2 has a value, so both calls come to the point where the size has to be stored, one after a
// copy and one as a probe. Neither may skip it quietly.
TEST_F(Walk, NullOutSizeWhereAValueWouldBeCopiedIsAnError) {
    Ctx ctx;
    uint8_t buf[16];
    EXPECT_EQ(AccessDatabase(h(), kRoot, 2, ctx.p(), sizeof buf, buf, nullptr), -1);
    EXPECT_EQ(AccessDatabase(h(), kRoot, 2, ctx.p(), 0, nullptr, nullptr), -1);
}

TEST_F(Walk, ItemRangesAndContext) {
    Ctx ctx;
    const Database dbs[] = {kRoot, kDrv, kLM, kMnt, kPA, kSM};
    for (Database db : dbs) {
        // These are multiples of 4096, and each answers 1 from all six databases, whatever range
        // the database serves. 0x10000 is among them because its low 16 bits are 0.
        for (uint32_t item : {0u, 4096u, 8192u, 12288u, 16384u, 20480u, 24576u, 28672u, 0x10000u}) {
            EXPECT_EQ(Query(h(), db, item, ctx.p()).code, 1) << db << " " << item;
        }
        // The missing context is noticed first. Item 0 would otherwise answer 1, and the null size
        // would make item 2 answer -1.
        EXPECT_EQ(AccessDatabase(h(), db, 0, nullptr, 0, nullptr, nullptr), -4);
        EXPECT_EQ(AccessDatabase(h(), db, 2, nullptr, 0, nullptr, nullptr), -4);
    }
    // Only the low 16 bits of the item number count.
    EXPECT_EQ(Query(h(), kRoot, 0x10002, ctx.p()).code, 0);
    // Items 1 and 8193 sit one past such a multiple and are not defined in this image. They answer
    // 3, which callers can tell from the 1 of a number outside the ranges.
    EXPECT_EQ(Query(h(), kRoot, 1, ctx.p()).code, 3);
    EXPECT_EQ(Query(h(), kLM, 8193, ctx.p()).code, 3);
}

// AccessDatabase turns a null context away with -4, so the walk's own handling of it is reached by
// calling LookupItem directly. The code depends on the node met first: an integer switch, a gate
// and a string switch each give their own.
TEST_F(Walk, SwitchWithoutContextIsAnErrorInTheWalk) {
    LeafWords leaf;
    EXPECT_EQ(LookupItem(h(), 103, nullptr, &leaf), -1);  // SwitchInt without any context
    EXPECT_EQ(LookupItem(h(), 106, nullptr, &leaf), -3);  // a gate without any context
    EXPECT_EQ(LookupItem(h(), 110, nullptr, &leaf), -2);
}

TEST_F(Walk, LocaleSwitchInTwoTerritories) {
#ifdef _WIN32
    GTEST_SKIP() << "a Windows program's user locale is fixed when it starts; "
                    "platform_locale runs the switch in programs started with each locale";
#endif
    const char* saved = std::getenv("LC_ALL");
    // Copied at once, since the setenv calls below may invalidate the pointer from getenv.
    std::string keep = saved ? saved : "";
    struct {
        const char* locale;
        int32_t value;
    } cases[] = {{"de_DE.UTF-8", 49}, {"en_GB.UTF-8", 44}, {"fr_FR", 0}};
    for (auto& c : cases) {
        // The variable changes between queries in one process and the answers must follow, so the
        // locale has to be read for each query and not remembered from the first.
        setenv("LC_ALL", c.locale, 1);
        Ctx ctx;
        Answer a = Query(h(), kRoot, 116, ctx.p());
        EXPECT_EQ(a.code, 0) << c.locale;
        EXPECT_EQ(a.Words(), std::vector<int32_t>{c.value}) << c.locale;
    }
    // A variable that was unset is removed again and not left empty, so later tests see the
    // environment they would have seen without this one.
    if (saved)
        setenv("LC_ALL", keep.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

TEST_F(Walk, PrinterDataSwitch) {
    StoreDir store;
    store.Write("Nibble", "ZelUI_CustomECPMode=0\n");
    store.Write("Ecp", "# comment\nZelUI_CustomECPMode=0x1\n");
    // Without the value, item 117 takes its default, and item 118, which has none, answers 1. A
    // missing value is thus no error, while a printer that cannot be opened is -4.
    store.Write("Empty", "");
    // Five zero bytes do not count as the number 0: the row expects "E" from the default and not
    // "N" from case 0.
    store.Write("Long", "ZelUI_CustomECPMode=hex:0000000000\n");
    // A single byte is enough for a number. Item 118 has no default, so its "E" can come from case
    // 1 alone.
    store.Write("Short", "ZelUI_CustomECPMode=hex:01\n");
    struct Case {
        const char16_t* printer;
        uint32_t item;
        int32_t code;
        const char* text;
    } cases[] = {
        {u"Nibble", 117, 0, "N"},    {u"Ecp", 117, 0, "E"},
        {u"Empty", 117, 0, "E"},     {u"Long", 117, 0, "E"},
        {u"Short", 117, 0, "E"},     {u"Empty", 118, 1, ""},
        {u"Short", 118, 0, "E"},     {u"Nibble", 118, 0, "N"},
        {u"Missing", 117, -4, ""},  // a name the store cannot open is no printer
        {u"../Nibble", 117, -4, ""},
    };
    for (const Case& c : cases) {
        Ctx ctx;
        ctx.Printer(c.printer);
        Answer a = Query(h(), kRoot, c.item, ctx.p());
        EXPECT_EQ(a.code, c.code) << std::string(
            c.printer, c.printer + std::char_traits<char16_t>::length(c.printer));
        if (c.code == 0) {
            EXPECT_EQ(a.Text(), c.text);
        }
    }
    Ctx noPrinter;
    EXPECT_EQ(Query(h(), kRoot, 117, noPrinter.p()).code, -4);
}

TEST_F(Walk, CallersHandleIsUsedAndNotClosed) {
    StoreDir store;
    store.Write("Nibble", "ZelUI_CustomECPMode=0\n");
    store.Write("Ecp", "ZelUI_CustomECPMode=1\n");
    void* handle = nullptr;
    ASSERT_TRUE(OpenPrinter(u"Nibble", &handle));
    Ctx ctx;
    // The name points to a printer with the opposite setting. An answer of "N" can therefore come
    // only through the handle, which takes precedence over the name.
    ctx.Printer(u"Ecp");
    ctx.q.hPrinter = handle;
    // Sets the count back to 0, so that opening the handle above is not included in the number
    // checked below.
    FaultInject(1, 0);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Query(h(), kRoot, 117, ctx.p()).Text(), "N");
    // Two reads through the caller's handle and no open by name.
    EXPECT_EQ(FaultInject(1, 0), 2);
    // The handle stays with the caller, who closes it here. The second round of the loop would
    // already have failed if the first query had closed it.
    platform::ClosePrinterHandle(handle);
}

// A printer-data switch holds a number and finds the value's name in item 8, which the valuenames
// line fills. Without item 8 the answer is 3; with an item 8 made of plain bytes instead of wide
// text it is -1.
TEST_F(Walk, PrinterDataNeedsTheValueNameItem) {
    TextImage noNames("item 117 = switch printerdata 2 { default: int8 1 }\n");
    TextImage wrongKind(
        "item 8 = switch int 0 { 2: bytes \"ZelUI_CustomECPMode\" 00 }\n"
        "item 117 = switch printerdata 2 { default: int8 1 }\n");
    StoreDir store;
    store.Write("P", "");
    Ctx ctx;
    ctx.Printer(u"P");
    EXPECT_EQ(Query(noNames.h, kRoot, 117, ctx.p()).code, 3);
    EXPECT_EQ(Query(wrongKind.h, kRoot, 117, ctx.p()).code, -1);
    // A number that item 8 does not name: -1, before the missing handle is noticed.
    TextImage unnamed(
        "valuenames { 1: \"A\" }\nitem 117 = switch printerdata 5 { default: int8 1 }\n");
    Ctx none;
    EXPECT_EQ(Query(unnamed.h, kRoot, 117, none.p()).code, -1);
}

TEST_F(Walk, EveryAllocationFailureIsAnErrorAndLeaksNothing) {
    StoreDir store;
    store.Write("Nibble", "ZelUI_CustomECPMode=0\n");
    Ctx ctx;
    ctx.Printer(u"Nibble");
    FaultInject(0, 0);
    Answer good = Query(h(), kRoot, 117, ctx.p());
    ASSERT_EQ(good.Text(), "N");
    // Reads the number of allocations the good query made. At least three are needed for the
    // rounds below to reach both failure codes and not just the first.
    int32_t total = FaultInject(0, 0);
    ASSERT_GE(total, 3);  // printer handle, value-name context, name buffer
    // Each round fails one allocation further along. The end comes when the query makes fewer than
    // n and so runs undisturbed, which keeps the loop right if the number of allocations changes.
    for (int32_t n = 1;; ++n) {
        FaultInject(0, n);
        Answer a = Query(h(), kRoot, 117, ctx.p());
        int32_t counted = FaultInject(0, 0);
        if (counted < n) {
            EXPECT_EQ(a.code, 0);
            break;
        }
        // The printer handle's allocation failing leaves the query without a printer.
        EXPECT_EQ(a.code, n == 1 ? -4 : -1) << n;
    }
    setenv("LC_ALL", "de_DE", 1);
    Ctx plain;
    // The locale switch allocates too. Its first allocation is made to fail, and that must give -1
    // and not fall through to the default case of item 116.
    FaultInject(0, 1);
    EXPECT_EQ(Query(h(), kRoot, 116, plain.p()).code, -1);
    // Disarms the fault so that it cannot strike a later test.
    FaultInject(0, 0);
    unsetenv("LC_ALL");
}

// The source has three integers and two strings. A larger shape is filled up with zeros and null
// pointers, and a smaller one is cut: shape 0 keeps the 7 and the "a", while shape 1 has 95
// integers, of which the last 92 are 0.
TEST_F(Walk, DeriveContextShapes) {
    const int32_t ints[] = {7, 8, 9};
    const char* strs[] = {"a", "b"};
    QueryContext src{};
    // Not a real handle. It is there to be copied and compared, so neither deriving nor freeing a
    // context may use or close it.
    src.hPrinter = reinterpret_cast<void*>(0x1234);
    src.reserved = 77;
    src.intOptCount = 3;
    src.intOpts = ints;
    src.strOptCount = 2;
    src.strOpts = strs;
    struct {
        uint32_t shape, ints, strs;
    } shapes[] = {{0, 1, 1}, {1, 95, 0}, {2, 13, 5}, {3, 1, 0}, {4, 4, 0}, {5, 16, 9}};
    for (auto& s : shapes) {
        QueryContext* d = DeriveContext(s.shape, &src);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->hPrinter, src.hPrinter);
        EXPECT_EQ(d->reserved, 77u);
        EXPECT_EQ(d->printerName, nullptr);
        EXPECT_EQ(d->intOptCount, s.ints);
        EXPECT_EQ(d->strOptCount, s.strs);
        EXPECT_EQ(d->strOpts == nullptr, s.strs == 0);
        for (uint32_t i = 0; i < s.ints; ++i) EXPECT_EQ(d->intOpts[i], i < 3 ? ints[i] : 0);
        for (uint32_t i = 0; i < s.strs; ++i) EXPECT_EQ(d->strOpts[i], i < 2 ? strs[i] : nullptr);
        FreeContext(d);
        // Without a source the shape alone decides the result, which still has to be a usable
        // context and be freed like the others.
        QueryContext* bare = DeriveContext(s.shape, nullptr);
        ASSERT_NE(bare, nullptr);
        EXPECT_EQ(bare->hPrinter, nullptr);
        FreeContext(bare);
    }
    // Shapes run from 0 to 5. The null returned for any other number can be handed to FreeContext,
    // so callers need no check before freeing.
    EXPECT_EQ(DeriveContext(6, &src), nullptr);
    FreeContext(nullptr);
}

TEST_F(Walk, ManyThreadsGetTheAnswersOfOne) {
    struct Q {
        uint32_t item;
        std::vector<int32_t> ints;
        std::vector<const char*> strs;
    };
    const std::vector<Q> queries = {{2, {}, {}},
                                    {100, {1}, {}},
                                    {106, {2}, {}},
                                    {109, {0x131}, {}},
                                    {110, {}, {"DS"}},
                                    {119, {0x10000, 0, 52}, {}},
                                    {121, {}, {"", "NO", "", "", ""}}};
    // Each call builds its own contexts, so the threads share nothing but the image, the query
    // list and the expected answers, which they only read.
    auto runAll = [&](std::vector<Answer>& out) {
        for (const Q& q : queries) {
            Ctx ctx(q.ints, q.strs);
            out.push_back(Query(h(), kRoot, q.item, ctx.p(), 64));
        }
    };
    std::vector<Answer> expected;
    runAll(expected);
    // Sized before the threads start. Each thread keeps a reference to its own element, which
    // growing the vector later would break.
    std::vector<std::vector<Answer>> got(8);
    std::vector<std::thread> threads;
    for (auto& g : got)
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                std::vector<Answer> r;
                runAll(r);
                if (round == 0) g = r;
                // Threads make no test assertions themselves. A mismatch in any of the 200 rounds
                // empties the thread's list, and since the list is filled in round 0 alone, it
                // stays empty and the size check after the join reports it.
                for (size_t i = 0; i < r.size(); ++i)
                    if (r[i].code != expected[i].code || r[i].bytes != expected[i].bytes) g.clear();
            }
        });
    // The results may be read only after each thread has finished writing to its element.
    for (auto& t : threads) t.join();
    for (auto& g : got) {
        ASSERT_EQ(g.size(), expected.size());
        for (size_t i = 0; i < g.size(); ++i) {
            EXPECT_EQ(g[i].code, expected[i].code);
            EXPECT_EQ(g[i].bytes, expected[i].bytes);
        }
    }
}

}  // namespace
}  // namespace qxtest
