// The print-mode tree: resolution, mode values, the ESC ( c / ESC ( d / ESC ( t
// block of every mode, the colour-setting list, and the colour record set.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "drv_tables.h"
#include "qxcore/modelbase_items.h"

namespace qxtest {
namespace {

// The label names the five choices that ModeCtx takes from a row, so a failure inside a loop over
// Modes() can be reproduced from its trace alone.
std::string Name(const Mode& m) {
    return "media " + std::to_string(m.media) + " borderless " + std::to_string(m.bl) +
           " quality " + std::to_string(m.quality) + " colour " + std::to_string(m.colour) +
           " opt9 " + std::to_string(m.opt9);
}

// Gives -1 for a code that is not in MediaTable(); the cast to uint8_t in the page set-up test
// would turn that into FF.
int MediaByte(int media) {
    for (const auto& m : MediaTable())
        if (m.code == media) return m.mediaByte;
    return -1;
}

TEST(PrintModes, ValuesOfEveryMode) {
    // Guards the loops over Modes(): a short or empty table would otherwise let them pass with
    // little checked.
    ASSERT_EQ(Modes().size(), 136u);  // 68 mode and colour rows for each value of option 9
    for (const auto& m : Modes()) {
        SCOPED_TRACE(Name(m));
        Ctx c = ModeCtx(m.media, m.bl, m.quality, m.colour, m.opt9);
        EXPECT_EQ(Ask(Db::Drv, QX_DRV_RESOLUTION, c), Ok(I32({m.res, m.res})));
        EXPECT_EQ(Ask(Db::Drv, 4117, c), Ok(I32(m.v4117)));
        EXPECT_EQ(Ask(Db::Drv, 4152, c), Ok(I32(m.v4152)));
        // Form 3 expects 3 here and every other form 30. The same split decides the block length
        // in the page set-up test, 25 bytes against 52.
        EXPECT_EQ(Ask(Db::Drv, QX_DRV_PRINT_MODE_BYTES, c), Ok(I32({m.form == 3 ? 3 : 30})));
    }
}

TEST(PrintModes, PageSetupCarriesTheModeBlock) {
    for (const auto& m : Modes()) {
        SCOPED_TRACE(Name(m));
        Ctx c = ModeCtx(m.media, m.bl, m.quality, m.colour, m.opt9, 9, 0);
        Bytes block = ModeBlock(m);
        EXPECT_EQ(block.size(), m.form == 3 ? 25u : 52u);
        // The order of the parts matters because the whole answer is compared byte for byte. The
        // two bytes after each command letter are a length, low byte first: 01 00 announces one
        // byte, 02 00 announces two, here 34 and the media byte.
        Bytes expected = Hex("1B 28 62 01 00 01") + block + StoredPageFormat(9, 0, m.bl) +
                         Hex("1B 28 6C 02 00 34") + Bytes{static_cast<uint8_t>(MediaByte(m.media))};
        EXPECT_EQ(Ask(Db::Drv, QX_DRV_PAGE_SETUP, c), Ok(expected));
    }
}

TEST(PrintModes, MarginModeFiveMediaByte) {
    for (const auto& md : MediaTable()) {
        Ctx c = ModeCtx(md.code, 0, md.q0[0], 1, 0, 11, 5);
        Answer a = Ask(Db::Drv, QX_DRV_PAGE_SETUP, c);
        // Must stop the test on failure, since back() and the iterators below need a non-empty
        // answer.
        ASSERT_EQ(a.rc, 0) << md.code;
        // In margin mode 5 the last byte is 0B for every media, in place of the table's own media
        // byte.
        EXPECT_EQ(a.bytes.back(), 0x0B) << md.code;
        // The closing command is seven bytes long, so the six before the last one are its fixed
        // part.
        EXPECT_EQ(Bytes(a.bytes.end() - 7, a.bytes.end() - 1), Hex("1B 28 6C 02 00 34"));
    }
}

TEST(PrintModes, ColourSettingList) {
    for (const auto& m : Modes()) {
        SCOPED_TRACE(Name(m));
        Ctx c = ModeCtx(m.media, m.bl, m.quality, m.colour, m.opt9);
        // Word 4 must be 1 on the entry whose value is 3 and 0 on all others, whichever colour the
        // context itself selects.
        ExpectMarkedList(Ask(Db::Drv, QX_DRV_COLOUR_LIST, c), m.list4116, 3,
                         1);  // pair 20493: 3, 1
    }
}

TEST(PrintModes, CombinationsOutsideTheTableHaveNoValue) {
    // Option 9 is left out of both keys, so rows that differ only in it fall together.
    std::set<std::tuple<int, int, int, int>> exists;
    std::set<std::tuple<int, int, int>> existsAnyColour;
    for (const auto& m : Modes()) {
        exists.insert({m.media, m.bl, m.quality, m.colour});
        existsAnyColour.insert({m.media, m.bl, m.quality});
    }
    for (const auto& md : MediaTable())
        for (int bl : {0, 1})
            for (int q = 0; q <= 6; ++q)
                for (int colour = 0; colour <= 4; ++colour) {
                    // Only the resolution depends on the colour. The other three items answer as
                    // soon as media, borderless and quality form a mode, even with a colour that
                    // the mode lacks.
                    bool mode = existsAnyColour.count({md.code, bl, q}) > 0;
                    bool full = exists.count({md.code, bl, q, colour}) > 0;
                    Ctx c = ModeCtx(md.code, bl, q, colour, 0);
                    std::string what = "media " + std::to_string(md.code) + " bl " +
                                       std::to_string(bl) + " q " + std::to_string(q) + " colour " +
                                       std::to_string(colour);
                    EXPECT_EQ(Ask(Db::Drv, QX_DRV_RESOLUTION, c).rc, full ? 0 : 1) << what;
                    EXPECT_EQ(Ask(Db::Drv, 4117, c).rc, mode ? 0 : 1) << what;
                    EXPECT_EQ(Ask(Db::Drv, 4152, c).rc, mode ? 0 : 1) << what;
                    EXPECT_EQ(Ask(Db::Drv, QX_DRV_COLOUR_LIST, c).rc, mode ? 0 : 1) << what;
                }
    for (int media : {0, 3, 258, 262, 275, 279, 383}) {
        Ctx c = ModeCtx(media, 0, 3, 1, 0);
        for (int item : {4104, 4117, 4152, 4116, 4118, 4173, 4126})
            EXPECT_EQ(Ask(Db::Drv, item, c), Rc(1)) << "media " << media << " item " << item;
    }
    // The print-mode and media switches exist only under option 4 = 1.
    for (int item : {4104, 4117, 4152, 4110, 4116, 4118, 4173, 4177, 4103, 4154}) {
        Ctx c = ModeCtx(1, 0, 4, 1, 0).i(QX_OPT_SOURCE, 2);
        EXPECT_EQ(Ask(Db::Drv, item, c), Rc(1)) << item;
    }
}

// The colour record set: one index record per mode and option-9 value, colour 1
// everywhere, colour 2 for plain paper at qualities 4 and 5, never colour 3.
TEST(ColourRecords, EveryModeHasItsRecordSet) {
    Ctx names = Ctx::Drv();
    std::string tableFile = Narrow(Ask(Db::Drv, 4162, names).bytes);
    // With an empty name the padded text below would be all zeros, and the comparison would no
    // longer show that a name is stored.
    ASSERT_FALSE(tableFile.empty());
    const std::vector<std::pair<int, int>> mediaNumbers = {
        {1, 0},    {281, 26}, {285, 29}, {284, 28}, {277, 22},
        {271, 16}, {276, 21}, {273, 18}, {2, 1},    {263, 8}};
    int found = 0;
    for (const auto& m : Modes()) {
        SCOPED_TRACE(Name(m));
        Ctx c = ModeCtx(m.media, m.bl, m.quality, m.colour, m.opt9);
        // Colour 3 rows are real modes without a record set, so they must answer 1 and stay out of
        // the count.
        if (m.colour == 3) {
            EXPECT_EQ(Ask(Db::Drv, QX_DRV_COLOUR_RECORDS, c), Rc(1));
            continue;
        }
        ++found;
        uint32_t out = 0;
        // One byte too few: the call returns 2 and still reports the full size of 192.
        EXPECT_EQ(Call(Db::Drv, QX_DRV_COLOUR_RECORDS, c.get(), 191, nullptr, &out), 2);
        EXPECT_EQ(out, 192u);
        Answer a = Ask(Db::Drv, QX_DRV_COLOUR_RECORDS, c);
        ASSERT_EQ(a.rc, 0);
        // The fixed offsets below rely on this size. Table A takes bytes 0 to 47, B 48 to 87, C 88
        // to 123 and D 124 to 171.
        ASSERT_EQ(a.bytes.size(), 192u);
        // Table A: fourteen 16-bit values, then the table file name padded with zeros.
        std::vector<int> av;
        // Low byte first, so 147 is stored as 93 00.
        for (int k = 0; k < 14; ++k) av.push_back(a.bytes[2 * k] | a.bytes[2 * k + 1] << 8);
        // Stays -1 for a media missing from the list, which no 16-bit value can equal, so the
        // check fails.
        int mediaNumber = -1;
        for (auto [code, num] : mediaNumbers)
            if (code == m.media) mediaNumber = num;
        EXPECT_EQ(av[0], 147);
        EXPECT_EQ(av[1], mediaNumber);
        EXPECT_EQ(av[2], 255);
        EXPECT_EQ(av[3], 256);
        EXPECT_EQ(av[4], 0);
        EXPECT_EQ(av[5], 0);
        EXPECT_EQ(av[6], 0);
        EXPECT_TRUE(av[7] == 0 || av[7] == 1);
        EXPECT_EQ(av[8], m.opt9);
        for (int k = 9; k < 13; ++k) EXPECT_EQ(av[k], m.res);
        EXPECT_EQ(av[13], 2);
        Bytes text = Text(tableFile);
        text.resize(20, 0);
        EXPECT_EQ(Bytes(a.bytes.begin() + 28, a.bytes.begin() + 48), text);
        // Table B: zeros.
        EXPECT_EQ(Bytes(a.bytes.begin() + 48, a.bytes.begin() + 88), Bytes(40, 0));
        // Table C: 13, 7, 0, one of 0/5/10/15/20, 21590, 27940, 1, flag, zeros.
        Bytes cr(a.bytes.begin() + 88, a.bytes.begin() + 124);
        // Offsets count bytes from the start of table C, not 16-bit positions.
        auto u16 = [&](int off) { return cr[off] | cr[off + 1] << 8; };
        EXPECT_EQ(u16(0), 13);
        EXPECT_EQ(u16(2), 7);
        EXPECT_EQ(u16(4), 0);
        EXPECT_TRUE(u16(6) % 5 == 0 && u16(6) <= 20) << u16(6);
        EXPECT_EQ(Words(Bytes(cr.begin() + 8, cr.begin() + 16)),
                  (std::vector<int32_t>{21590, 27940}));
        EXPECT_EQ(u16(16), 1);
        EXPECT_TRUE(u16(18) == 0 || u16(18) == 1);
        EXPECT_EQ(Bytes(cr.begin() + 20, cr.end()), Bytes(16, 0));
        // Table D: zeros.
        EXPECT_EQ(Bytes(a.bytes.begin() + 124, a.bytes.begin() + 172), Bytes(48, 0));
    }
    // Shows that the loop did not skip too much: of the 136 rows, 70 have records and the other 66
    // are colour 3.
    EXPECT_EQ(found, 70);
}

TEST(ColourRecords, ContextAndMisses) {
    // Keeps only options 0 to 80. Too short a context answers -3, distinct from the 1 of a context
    // that is long enough but matches no record.
    Ctx shortCtx = ModeCtx(1, 0, 2, 1, 0).ints(81);
    EXPECT_EQ(Ask(Db::Drv, QX_DRV_COLOUR_RECORDS, shortCtx), Rc(-3));
    Ctx notMode = ModeCtx(281, 0, 3, 1, 0);
    EXPECT_EQ(Ask(Db::Drv, QX_DRV_COLOUR_RECORDS, notMode), Rc(1));
    // Colour 2 has records for plain paper only, so media 281 misses here.
    Ctx colour2 = ModeCtx(281, 0, 1, 2, 0);
    EXPECT_EQ(Ask(Db::Drv, QX_DRV_COLOUR_RECORDS, colour2), Rc(1));
    Ctx opt4 = ModeCtx(1, 0, 2, 1, 0).i(QX_OPT_SOURCE, 0);
    EXPECT_EQ(Ask(Db::Drv, QX_DRV_COLOUR_RECORDS, opt4), Rc(1));
    // Everything else matches a mode with records; the option 9 value alone causes the miss.
    Ctx opt9 = ModeCtx(1, 0, 2, 1, 2);
    EXPECT_EQ(Ask(Db::Drv, QX_DRV_COLOUR_RECORDS, opt9), Rc(1));
}

}  // namespace
}  // namespace qxtest
