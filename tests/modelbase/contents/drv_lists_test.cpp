// The list items of the Drv database (values, name ids, looked-up words, default
// marks) and the composite command items.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "drv_tables.h"
#include "qxcore/modelbase_items.h"

namespace qxtest {
namespace {

// Gives -1 for a code that the table lacks, which then fails the comparison with the name id in
// the answer.
int32_t MediaNameId(int code) {
    for (const auto& m : MediaTable())
        if (m.code == code) return m.nameId;
    return -1;
}

int32_t PaperNameId(int code) {
    if (code == 256) return kUserSizeNameId;
    for (const auto& p : Papers())
        if (p.code == code) return p.nameId;
    return -1;
}

Ctx Typical() { return ModeCtx(1, 0, 4, 1, 0, 9, 0); }

// An entry of these lists is five 32-bit words, 20 bytes in all: the code first, the name id
// second, values that depend on the list in the third and fourth, and the default mark last.
TEST(DrvLists, PaperSourceLists) {
    for (int item : {4108, 4109}) {
        Ctx c = Typical();
        uint32_t out = 0;
        // A call without a buffer fails with code 2 and reports the size needed, here one entry of
        // 20 bytes.
        EXPECT_EQ(Call(Db::Drv, item, c.get(), 0, nullptr, &out), 2);
        EXPECT_EQ(out, 20u);
        Answer a = Ask(Db::Drv, item, c);
        ASSERT_EQ(a.rc, 0) << item;
        auto e = Entries(a);
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0][0], 1);
        EXPECT_EQ(e[0][2], 20001);  // item 20492 with option 4 = 1
        EXPECT_EQ(e[0][3], 1);      // item 20491 with option 4 = 1
        EXPECT_EQ(e[0][4], 1);      // pair 20483: 1, 1
    }
    Ctx a = Typical(), b = Typical();
    EXPECT_EQ(Ask(Db::Drv, QX_DRV_SOURCE_LIST, a), Ask(Db::Drv, QX_DRV_ALL_SOURCES, b));
}

TEST(DrvLists, PaperSourceNeedsOptionFourForItsLookups) {
    Ctx c = Ctx::Drv().ints(4);
    EXPECT_EQ(Ask(Db::Drv, QX_DRV_SOURCE_LIST, c), Rc(-3));
}

TEST(DrvLists, MediaLists) {
    // The order matters, since entry k of the answer is compared with code k. Media 1 is the one
    // entry marked as default.
    const std::vector<int32_t> media = {1, 281, 285, 284, 277, 271, 276, 273, 2, 263};
    for (int item : {4110, 4111}) {
        Ctx c = Typical();
        Answer a = Ask(Db::Drv, item, c);
        ASSERT_EQ(a.rc, 0) << item;
        auto e = Entries(a);
        ASSERT_EQ(e.size(), media.size());
        for (size_t k = 0; k < media.size(); ++k) {
            EXPECT_EQ(e[k][0], media[k]);
            EXPECT_EQ(e[k][1], MediaNameId(media[k])) << media[k];
            EXPECT_EQ(e[k][4], media[k] == 1 ? 1 : 0) << media[k];
        }
    }
    // Both values of option 9 list the same media.
    Ctx c9 = Typical().i(QX_OPT_MODE_SELECTOR, 1);
    EXPECT_EQ(Entries(Ask(Db::Drv, QX_DRV_MEDIA_LIST, c9)).size(), 10u);
    // The full list answers in any context, with a 200-byte buffer and without
    // writing the out size.
    Ctx c = Ctx::Drv().i(QX_OPT_SOURCE, 1);
    // Ten entries of 20 bytes fill the buffer exactly. The marker 12345 must survive, so after
    // success with this item the out size does not tell the length written.
    uint8_t buf[200];
    uint32_t out = 12345;
    EXPECT_EQ(Call(Db::Drv, QX_DRV_ALL_MEDIA, c.get(), sizeof buf, buf, &out), 0);
    EXPECT_EQ(out, 12345u);
}

TEST(DrvLists, BorderlessMedia) {
    Ctx c = Typical();
    Answer a = Ask(Db::Drv, QX_DRV_BORDERLESS_MEDIA, c);
    ASSERT_EQ(a.rc, 0);
    auto e = Entries(a);
    const std::vector<int32_t> media = {281, 285, 284, 277, 1};
    ASSERT_EQ(e.size(), media.size());
    for (size_t k = 0; k < media.size(); ++k) {
        EXPECT_EQ(e[k][0], media[k]);
        EXPECT_EQ(e[k][1], MediaNameId(media[k]));
    }
}

TEST(DrvLists, PaperSizeLists) {
    const std::vector<int32_t> printable = {11, 9, 13, 1, 5, 20, 27, 280, 256};
    const std::vector<int32_t> all = {11, 9,   13, 1,  5,   20,  27,  280, 8,  66,
                                      12, 257, 3,  24, 262, 272, 273, 274, 256};
    Ctx c = Typical();
    Answer a = Ask(Db::Drv, QX_DRV_PAPER_LIST, c);
    ASSERT_EQ(a.rc, 0);
    auto e = Entries(a);
    ASSERT_EQ(e.size(), printable.size());
    for (size_t k = 0; k < e.size(); ++k) {
        EXPECT_EQ(e[k][0], printable[k]);
        EXPECT_EQ(e[k][1], PaperNameId(printable[k]));
        EXPECT_EQ(e[k][2], PaperNameId(printable[k]));  // item 20494
    }
    uint32_t out = 0;
    // Nineteen entries of 20 bytes need 380, so 379 is one byte short and must be refused with the
    // needed size.
    uint8_t small[379];
    EXPECT_EQ(Call(Db::Drv, QX_DRV_ALL_PAPERS, c.get(), sizeof small, small, &out), 2);
    EXPECT_EQ(out, 380u);
    Answer b = Ask(Db::Drv, QX_DRV_ALL_PAPERS, c);
    ASSERT_EQ(b.rc, 0);
    auto f = Entries(b);
    ASSERT_EQ(f.size(), all.size());
    for (size_t k = 0; k < f.size(); ++k) {
        // The fourth word marks sizes that the printable list leaves out: code 8 gets 1, code 9
        // gets 0.
        bool inPrintable = std::find(printable.begin(), printable.end(), all[k]) != printable.end();
        EXPECT_EQ(f[k][0], all[k]);
        EXPECT_EQ(f[k][1], PaperNameId(all[k]));
        EXPECT_EQ(f[k][2], PaperNameId(all[k]));
        EXPECT_EQ(f[k][3], inPrintable ? 0 : 1) << all[k];
    }
    Answer bl = Ask(Db::Drv, QX_DRV_BORDERLESS_PAPERS, c);
    ASSERT_EQ(bl.rc, 0);
    auto g = Entries(bl);
    const std::vector<int32_t> borderless = {9, 1, 280};
    ASSERT_EQ(g.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(g[k][0], borderless[k]);
        EXPECT_EQ(g[k][1], PaperNameId(borderless[k]));
        EXPECT_EQ(g[k][2], PaperNameId(borderless[k]));
        EXPECT_EQ(g[k][4], 0);
    }
}

// Neither the margin mode nor, in the last loop, the media changes the length of the list: it
// keeps its one entry.
TEST(DrvLists, Option7Lists) {
    for (int item : {4114, 4115}) {
        for (int margin : {0, 5}) {
            Ctx c = Typical().i(QX_OPT_MARGIN_MODE, margin);
            Answer a = Ask(Db::Drv, item, c);
            ASSERT_EQ(a.rc, 0) << item;
            auto e = Entries(a);
            ASSERT_EQ(e.size(), 1u);
            EXPECT_EQ(e[0][0], 7);
            EXPECT_EQ(e[0][4], 1);  // pair 20482: 7, 1
        }
    }
    Ctx a = Typical(), b = Typical();
    EXPECT_EQ(Entries(Ask(Db::Drv, QX_DRV_OPTION7_LIST, a))[0][1],
              Entries(Ask(Db::Drv, QX_DRV_ALL_OPTION7, b))[0][1]);
    for (const auto& m : MediaTable()) {
        Ctx c = Typical().i(QX_OPT_MEDIA, m.code);
        EXPECT_EQ(Entries(Ask(Db::Drv, QX_DRV_OPTION7_LIST, c)).size(), 1u) << m.code;
    }
}

// The expected qualities come from the media table: q1 with borderless, q0 without. A combination
// with none answers with code 1, not with an empty list, and the rest of that round is skipped.
TEST(DrvLists, QualityListsPerMedia) {
    for (const auto& md : MediaTable()) {
        for (int bl : {0, 1}) {
            SCOPED_TRACE("media " + std::to_string(md.code) + " borderless " + std::to_string(bl));
            const auto& qs = bl ? md.q1 : md.q0;
            Ctx c = ModeCtx(md.code, bl, 3, 1, 0);
            Answer a = Ask(Db::Drv, QX_DRV_QUALITY_LIST, c);
            if (qs.empty()) {
                EXPECT_EQ(a, Rc(1));
                continue;
            }
            ASSERT_EQ(a.rc, 0);
            auto e = Entries(a);
            ASSERT_EQ(e.size(), qs.size());
            for (size_t k = 0; k < qs.size(); ++k) {
                EXPECT_EQ(e[k][0], qs[k]);
                const Mode* mode = nullptr;
                // The second and third words belong to the combination of media, borderless and
                // quality, not to the quality alone, so the matching mode is searched first.
                // Finding none would mean that the two expectation tables disagree, and the ASSERT
                // then ends the test before the pointer is used.
                for (const auto& m : Modes())
                    if (m.media == md.code && m.bl == bl && m.quality == qs[k]) mode = &m;
                ASSERT_NE(mode, nullptr);
                EXPECT_EQ(e[k][1], mode->v20486);
                EXPECT_EQ(e[k][2], mode->v20487);
                EXPECT_EQ(e[k][4], qs[k] == md.defQuality ? 1 : 0);
            }
            // All quality levels, marked by the same default pair.
            ExpectMarkedList(Ask(Db::Drv, QX_DRV_ALL_QUALITIES, c), {1, 2, 3, 4, 5}, md.defQuality,
                             1);
        }
    }
}

TEST(DrvLists, BorderlessChoicesPerMedia) {
    for (const auto& md : MediaTable()) {
        SCOPED_TRACE(md.code);
        Ctx c = ModeCtx(md.code, 0, 3, 1, 0);
        // The choices are taken per media, while the complete list below holds 0 and 1 for each of
        // them. The last two arguments are the code to be marked and its mark.
        ExpectMarkedList(Ask(Db::Drv, QX_DRV_BORDERLESS_CHOICES, c), md.choices, 0,
                         1);  // pair 20496: 0, 1
        ExpectMarkedList(Ask(Db::Drv, QX_DRV_ALL_BORDERLESS_CHOICES, c), {0, 1}, 0, 1);
    }
}

// With option 4 at 2 the lookup of the defaults finds no branch. The quality list then fails with
// code 1, but the borderless list is still given, with mark 0 where the default would have 1. A
// missing default is thus not handled alike in the two lists.
TEST(DrvLists, WithoutTheOption4BranchDefaultsAreMissing) {
    Ctx c = Typical().i(QX_OPT_SOURCE, 2);
    EXPECT_EQ(Ask(Db::Drv, QX_DRV_ALL_QUALITIES, c), Rc(1));
    ExpectMarkedList(Ask(Db::Drv, QX_DRV_ALL_BORDERLESS_CHOICES, c), {0, 1}, 0, 0);
}

// Composite items.

const char kNibble[] = "QXLSTART\nControlMode=Common\nSelectParallel=Nibble\nQXLEND\n";
const char kEcp[] = "QXLSTART\nControlMode=Common\nSelectParallel=ECP\nQXLEND\n";

// Frames a text with two seven-byte sequences that differ in their last byte, 1F before and 0F
// after.
Bytes PortBlock(const char* text) {
    return Hex("1B 5B 4B 02 00 00 1F") + Text(text) + Hex("1B 5B 4B 02 00 00 0F");
}

// The time itself cannot be predicted, so its 14 places are checked for digits and the rest byte
// for byte. The fixed head is 7 lead bytes and 36 characters, which puts the digits at 43 to 56.
void ExpectClock(const Bytes& b) {
    ASSERT_GE(b.size(), 65u);
    Bytes head = Hex("1B 5B 4B 02 00 00 1F") + Text("QXLSTART\nControlMode=Common\nSetTime=");
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 43), head);
    for (int k = 43; k < 57; ++k) EXPECT_TRUE(b[k] >= '0' && b[k] <= '9') << k;
    EXPECT_EQ(Bytes(b.begin() + 57, b.begin() + 65), Text("\nQXLEND\n"));
}

// The answer is the clock block of 65 bytes, the port block and, with bit 23 of the mode flags
// set, the flags command. 0x800000 is that bit alone and adds the 12 bytes; 0x7FFFFF has the 23
// bits below it set and adds nothing. An empty tail in a row stands for the failure -4.
TEST(Composites, ClockPortAndModeFlags) {
    PrinterStore store;
    store.Write("QxContents", "ZelUI_CustomECPMode=0\n");
    store.Write("QxOther", "ZelUI_CustomECPMode=1\n");
    struct Row {
        const char16_t* printer;
        int32_t opt79;
        Bytes tail;
    };
    const Bytes flags = Hex("1B 28 24 07 00 01 00 01 12 34 00 01");
    const Row rows[] = {
        {u"QxContents", 0, PortBlock(kNibble)},
        {u"QxOther", 0, PortBlock(kEcp)},
        {u"QxMissing", 0, {}},  // no such printer: no handle
        {u"QxContents", 0x800000, PortBlock(kNibble) + flags},
        {u"QxContents", 0x7FFFFF, PortBlock(kNibble)},
    };
    for (const auto& r : rows) {
        Ctx c = Ctx::Drv()
                    .i(QX_OPT_MODE_FLAGS, r.opt79)
                    .i(QX_OPT_MODE_SETTING, 0x1234)
                    .printer(r.printer);
        Answer a = Ask(Db::Drv, QX_DRV_JOB_START, c);
        if (r.tail.empty()) {
            EXPECT_EQ(a, Rc(-4));
            continue;
        }
        ASSERT_EQ(a.rc, 0);
        EXPECT_EQ(a.bytes.size(), 65 + r.tail.size());
        ExpectClock(a.bytes);
        EXPECT_EQ(Bytes(a.bytes.begin() + 65, a.bytes.end()), r.tail);
    }
    EXPECT_EQ(PortBlock(kNibble).size(), 71u);
    EXPECT_EQ(PortBlock(kEcp).size(), 68u);
}

// A printer that lacks the value and a missing printer are different cases: the first falls back
// to ECP, the second fails the whole item with -4.
TEST(Composites, PortModeWithoutAStoredValueIsEcp) {
    PrinterStore store;
    store.Write("QxContents", "ZelUI_SilentModeTime=0\n");
    Ctx c = Ctx::Drv().printer(u"QxContents");
    Answer a = Ask(Db::Drv, QX_DRV_JOB_START, c);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(Bytes(a.bytes.begin() + 65, a.bytes.end()), PortBlock(kEcp));
    Ctx none = Ctx::Drv();
    EXPECT_EQ(Ask(Db::Drv, QX_DRV_JOB_START, none), Rc(-4));
}

TEST(Composites, ShortSequences) {
    const std::pair<int, Bytes> rows[] = {
        {4122, Hex("1B 28 71 01 00 00")},
        {4123, Hex("1B 40")},
        {4124, Hex("1B 28 62 01 00 00")},
        {4125, Hex("1B 28 65 02 00 00 01 0C")},
    };
    for (const auto& [item, bytes] : rows) {
        Ctx c = Ctx::Drv();
        EXPECT_EQ(Ask(Db::Drv, item, c), Ok(bytes)) << item;
        // The same bytes must come from a context built with zero counts, so these sequences do
        // not depend on options.
        Ctx empty(0, 0);
        EXPECT_EQ(Ask(Db::Drv, item, empty), Ok(bytes)) << item;
    }
}

TEST(Composites, PageSetupWithoutModeSettings) {
    // Option 7 does not gate the ESC ( l part: its bytes come even with option 7 = 0.
    Ctx c = ModeCtx(281, 0, 2, 1, 0, 9, 0).i(QX_OPT_OPTION7, 0);
    Answer a = Ask(Db::Drv, QX_DRV_PAGE_SETUP, c);
    ASSERT_EQ(a.rc, 0);
    // The part looked at comes last, so it is taken from the end, which spares the test the length
    // of what precedes it.
    EXPECT_EQ(Bytes(a.bytes.end() - 7, a.bytes.end()), Hex("1B 28 6C 02 00 34 0D"));
}

}  // namespace
}  // namespace qxtest
