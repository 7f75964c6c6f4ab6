// The paper sizes, stored page-format commands and print modes of this printer
// model as the driver documents them, for the Drv tests.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "support.h"

namespace qxtest {

// Paper sizes (lengths in 0.01 mm).
struct Paper {
    // Codes are unique here. The user-defined size, code 256, has no row, since its values are
    // computed from the context.
    int code;
    int width, length;
    int nameId;
    // When false, the area, margin and dot fields are zero placeholders; the tests then expect a
    // size but no value for those items.
    bool printable;
    int printW, printL;  // margin modes other than 5
    // Top comes before left, the same order in which the margins item returns them.
    int top, left;       // margin modes other than 5
    // The paper length at 600 dots per inch: 29700 / 2540 x 600 = 7015.7, stored as 7016.
    int dots5;           // item 4147 in margin mode 5
    bool borderless;
};

// In the printable rows the width is the paper width less 680, capped at 20320: 14800 gives 14120,
// while 21590 gives 20320. The length is 800 less than the paper, except for codes 20 and 27,
// which lose 2950 (24130 gives 21180).
inline const std::vector<Paper>& Papers() {
    static const std::vector<Paper> p = {
        {11, 14800, 21000, 15712, true, 14120, 20200, 300, 340, 4961, false},
        {9, 21000, 29700, 15710, true, 20320, 28900, 300, 340, 7016, true},
        {13, 18200, 25700, 15717, true, 17520, 24900, 300, 340, 6071, false},
        {1, 21590, 27940, 15701, true, 20320, 27140, 300, 640, 6600, true},
        {5, 21590, 35560, 15705, true, 20320, 34760, 300, 640, 8400, false},
        {20, 10477, 24130, 15747, true, 9797, 21180, 300, 340, 5700, false},
        {27, 11000, 22000, 15748, true, 10320, 19050, 300, 340, 5197, false},
        {280, 10160, 15240, 15682, true, 9480, 14440, 300, 340, 3600, true},
        {8, 29700, 42000, 15708, false, 0, 0, 0, 0, 0, false},
        {66, 42000, 59400, 15707, false, 0, 0, 0, 0, 0, false},
        {12, 25700, 36400, 15715, false, 0, 0, 0, 0, 0, false},
        {257, 36400, 51500, 15714, false, 0, 0, 0, 0, 0, false},
        {3, 27940, 43180, 15719, false, 0, 0, 0, 0, 0, false},
        {24, 43180, 55880, 15743, false, 0, 0, 0, 0, 0, false},
        {262, 34290, 43180, 15732, false, 0, 0, 0, 0, 0, false},
        {272, 22860, 33782, 15739, false, 0, 0, 0, 0, 0, false},
        {273, 22270, 35560, 15740, false, 0, 0, 0, 0, 0, false},
        {274, 32900, 48300, 15741, false, 0, 0, 0, 0, 0, false},
    };
    return p;
}

inline constexpr int kUserSizeNameId = 15744;

// A stored ESC ( p command, by its fields.
struct PageFormat {
    // A code has one row for each variant it supports; code and variant together are the key and
    // are not sent in the command.
    int code;
    int variant;  // 0: margin mode other, not borderless; 5: margin mode 5; 1: borderless
    // Sizes are in dots at 600 per inch, rounded up: 14800 becomes 3497. In the bordered rows
    // len60 and width60 are printL and printW divided by 10 and rounded up, so 4772 gives 478;
    // borderless rows hold 0. Left and top drop the fraction, so 340 gives 80 and -200 gives -47.
    int len60, width60, b11, left, top, printW, printL, paperW, paperL;
};

// Keep the variant 0 row first for each code, because StoredPageFormat falls back on the first row
// it meets. Codes 11, 13, 5, 20 and 27 have no borderless row and depend on this.
inline const std::vector<PageFormat>& PageFormats() {
    static const std::vector<PageFormat> p = {
        {11, 0, 478, 334, 0, 80, 70, 3336, 4772, 3497, 4961},
        {11, 5, 497, 334, 0, 80, 70, 3336, 4961, 3497, 4961},
        {9, 0, 683, 480, 0, 80, 70, 4800, 6827, 4961, 7016},
        {9, 5, 702, 480, 0, 80, 70, 4800, 7016, 4961, 7016},
        {9, 1, 0, 0, 0, -47, -47, 5079, 7182, 4961, 7016},
        {13, 0, 589, 414, 0, 80, 70, 4139, 5882, 4300, 6071},
        {13, 5, 608, 414, 0, 80, 70, 4139, 6071, 4300, 6071},
        {1, 0, 642, 480, 7, 151, 70, 4800, 6412, 5100, 6600},
        {1, 5, 660, 480, 0, 80, 70, 4800, 6600, 5100, 6600},
        {1, 1, 0, 0, 0, -47, -47, 5219, 6766, 5100, 6600},
        {5, 0, 822, 480, 7, 151, 70, 4800, 8212, 5100, 8400},
        {5, 5, 840, 480, 0, 80, 70, 4800, 8400, 5100, 8400},
        {20, 0, 501, 232, 0, 80, 70, 2315, 5004, 2475, 5700},
        {20, 5, 570, 232, 0, 80, 70, 2315, 5700, 2475, 5700},
        {27, 0, 450, 244, 0, 80, 70, 2438, 4500, 2599, 5197},
        {27, 5, 520, 244, 0, 80, 70, 2438, 5197, 2599, 5197},
        {280, 0, 342, 224, 0, 80, 70, 2240, 3412, 2400, 3600},
        {280, 5, 360, 224, 0, 80, 70, 2240, 3600, 2400, 3600},
        {280, 1, 0, 0, 0, -47, -47, 2519, 3766, 2400, 3600},
    };
    return p;
}

inline Bytes PageFormatBytes(const PageFormat& f) {
    // The length 2E counts the 46 bytes after the five-byte header, so a change to the fields must
    // keep that sum. Numbers go out high byte first: 683 becomes 02 AB, and a borderless left of
    // -47 becomes FF FF FF D1.
    return Hex("1B 28 70 2E 00") + Be16(f.len60) + Hex("00 00") + Be16(f.width60) + Be16(f.b11) +
           Hex("00 00 00 00 02 58") + Be32(f.left) + Be32(f.top) + Be32(f.printW) + Be32(f.printL) +
           Hex("00 00 00 00 00 00 00 00") + Be32(f.paperW) + Be32(f.paperL);
}

// The stored command that a paper code uses in a margin mode and borderless choice.
inline Bytes StoredPageFormat(int code, int mode52, int bl81) {
    // Margin mode 5 wins over the borderless choice: code 9 with both set uses its variant 5 row.
    int variant = mode52 == 5 ? 5 : (bl81 == 1 ? 1 : 0);
    const PageFormat* first = nullptr;
    for (const auto& f : PageFormats()) {
        if (f.code != code) continue;
        // Remembers the fallback before testing the variant. Code 11 with borderless asked for
        // finds no variant 1 and ends up with its variant 0 command.
        if (!first) first = &f;
        if (f.variant == variant) return PageFormatBytes(f);
    }
    // A code with no rows, such as 3, gives no bytes, so the page set-up simply goes on without
    // this part.
    return first ? PageFormatBytes(*first) : Bytes{};
}

// ESC ( t parameter forms.
inline Bytes FormT(int n) {
    // Forms 1 and 4 differ in their second byte alone, 84 against 80. Form 3 is 3 bytes long; the
    // others are 15 listed bytes plus 15 zeros.
    switch (n) {
        case 1:
            return Hex("80 84 01 02 00 04 02 00 04 02 00 04 01 00 02") + Bytes(15, 0);
        case 2:
            return Hex("80 80 01 02 00 03 02 00 03 01 00 02 01 00 02") + Bytes(15, 0);
        case 3:
            return Hex("01 00 01");
        case 4:
            return Hex("80 80 01 02 00 04 02 00 04 02 00 04 01 00 02") + Bytes(15, 0);
        case 5:
            return Hex("80 80 01 04 00 07 04 00 07 04 00 07 01 00 02") + Bytes(15, 0);
    }
    // An unknown form gives no parameters, and ModeBlock then writes a length of zero.
    return {};
}

// One print mode: a row of the mode table for one colour setting and one
// value of the second mode selector (integer option 9).
struct Mode {
    // These five values are the key of a mode; the fields below are what the tests expect for it.
    int media, bl, quality, colour, opt9;
    int res;
    Bytes c;   // ESC ( c parameters
    int form;  // ESC ( t form
    std::vector<int32_t> list4116, v4117, v4152;
    int v20486, v20487;
};

// Reads only res, c and form, so a caller may fill in just those three, as the paper-size tests
// do.
inline Bytes ModeBlock(const Mode& m) {
    Bytes t = FormT(m.form);
    // Resolution goes out twice, high byte first: 300 is 01 2C. Any value other than 300 is
    // written as 600.
    Bytes d = m.res == 300 ? Hex("01 2C 01 2C") : Hex("02 58 02 58");
    return Hex("1B 28 63 03 00") + m.c + Hex("1B 28 64 04 00") + d + Hex("1B 28 74") +
           Bytes{static_cast<uint8_t>(t.size()), 0} + t;
}

inline const std::vector<Mode>& Modes() {
    // The list is built once, on the first call, and lives until the program ends, so references
    // to its entries stay valid.
    static const std::vector<Mode> modes = [] {
        struct ModeRow {
            int media, bl, q;
            // Each colour listed becomes a separate Mode with otherwise equal values.
            std::vector<int> colours;
            int res;
            // In the rows c3 is 5 less the quality: quality 2 gives 3. c2 equals the mediaByte of
            // MediaTable(), except for 281 and 285, which use 0x09 here and 0x0D there.
            int c1, c2, c3, form;
            int alt9c1,
                alt9form;  // first ESC ( c parameter and form with option 9 = 1 (0: no change)
            std::vector<int32_t> l4116, v4117, v4152;
            int v20486, v20487;
        };
        // L321 belongs to the rows whose media, borderless choice and quality also offer colour 2;
        // the others take L31.
        const std::vector<int32_t> L31 = {3, 1}, L321 = {3, 2, 1}, P161 = {33, 161},
                                   P177 = {33, 177};
        // Plain paper at bordered quality 4 needs two rows, because colour 2 uses form 3 while
        // colours 1 and 3 use form 2. Their item values must stay equal, since those items are
        // looked up without the colour.
        const std::vector<ModeRow> rows = {
            {1, 0, 2, {1, 3}, 600, 0x30, 0x00, 0x03, 1, 0x31, 4, L31, {0, 2, 0, 0}, P161, 1, -4},
            {1, 0, 3, {1, 3}, 600, 0x30, 0x00, 0x02, 2, 0x31, 0, L31, {0, 3, 0, 0}, P161, 0, -4},
            {1,
             0,
             4,
             {1, 3},
             600,
             0x30,
             0x00,
             0x01,
             2,
             0x31,
             0,
             L321,
             {4, 4, 2, 33685504},
             P177,
             2,
             -3},
            {1,
             0,
             4,
             {2},
             600,
             0x30,
             0x00,
             0x01,
             3,
             0x31,
             0,
             L321,
             {4, 4, 2, 33685504},
             P177,
             2,
             -3},
            {1,
             0,
             5,
             {1, 2, 3},
             300,
             0x30,
             0x00,
             0x00,
             3,
             0x31,
             0,
             L321,
             {5, 5, 0, 0},
             P177,
             3,
             -2},
            {1, 1, 4, {1, 3}, 600, 0x30, 0x00, 0x01, 2, 0, 0, L31, {0, 4, 0, 0}, P161, 2, -3},
            {281, 0, 1, {1, 3}, 600, 0x30, 0x09, 0x04, 4, 0, 0, L31, {0, 1, 0, 0}, P161, 1, -4},
            {281, 0, 2, {1, 3}, 600, 0x30, 0x09, 0x03, 4, 0, 0, L31, {0, 2, 0, 0}, P161, 2, -3},
            {281, 1, 1, {1, 3}, 600, 0x30, 0x09, 0x04, 4, 0, 0, L31, {0, 1, 0, 0}, P161, 1, -4},
            {281, 1, 2, {1, 3}, 600, 0x30, 0x09, 0x03, 4, 0, 0, L31, {0, 2, 0, 0}, P161, 2, -3},
            {285, 0, 1, {1, 3}, 600, 0x30, 0x09, 0x04, 4, 0, 0, L31, {0, 1, 0, 0}, P161, 1, -4},
            {285, 0, 2, {1, 3}, 600, 0x30, 0x09, 0x03, 4, 0, 0, L31, {0, 2, 0, 0}, P161, 2, -3},
            {285, 1, 1, {1, 3}, 600, 0x30, 0x09, 0x04, 4, 0, 0, L31, {0, 1, 0, 0}, P161, 1, -4},
            {285, 1, 2, {1, 3}, 600, 0x30, 0x09, 0x03, 4, 0, 0, L31, {0, 2, 0, 0}, P161, 2, -3},
            {284, 0, 2, {1, 3}, 600, 0x30, 0x05, 0x03, 4, 0, 0, L31, {0, 2, 0, 0}, P161, 1, -4},
            {284, 0, 3, {1, 3}, 600, 0x30, 0x05, 0x02, 4, 0, 0, L31, {0, 3, 0, 0}, P161, 2, -3},
            {284, 1, 2, {1, 3}, 600, 0x30, 0x05, 0x03, 4, 0, 0, L31, {0, 2, 0, 0}, P161, 1, -4},
            {284, 1, 3, {1, 3}, 600, 0x30, 0x05, 0x02, 4, 0, 0, L31, {0, 3, 0, 0}, P161, 2, -3},
            {277, 0, 1, {1, 3}, 600, 0x30, 0x05, 0x04, 5, 0, 0, L31, {0, 1, 0, 0}, P161, 0, -4},
            {277, 0, 2, {1, 3}, 600, 0x30, 0x05, 0x03, 4, 0, 0, L31, {0, 2, 0, 0}, P161, 1, -4},
            {277, 0, 3, {1, 3}, 600, 0x30, 0x05, 0x02, 4, 0, 0, L31, {0, 3, 0, 0}, P161, 2, -3},
            {277, 1, 1, {1, 3}, 600, 0x30, 0x05, 0x04, 5, 0, 0, L31, {0, 1, 0, 0}, P161, 0, -4},
            {277, 1, 2, {1, 3}, 600, 0x30, 0x05, 0x03, 4, 0, 0, L31, {0, 2, 0, 0}, P161, 1, -4},
            {277, 1, 3, {1, 3}, 600, 0x30, 0x05, 0x02, 4, 0, 0, L31, {0, 3, 0, 0}, P161, 2, -3},
            {271, 0, 2, {1, 3}, 600, 0x30, 0x07, 0x03, 4, 0, 0, L31, {0, 2, 0, 0}, P161, 1, -4},
            {271, 0, 3, {1, 3}, 600, 0x30, 0x07, 0x02, 4, 0, 0, L31, {0, 3, 0, 0}, P161, 2, -3},
            {271, 0, 4, {1, 3}, 600, 0x30, 0x07, 0x01, 2, 0, 0, L31, {0, 4, 0, 0}, P161, 0, -3},
            {276, 0, 1, {1, 3}, 600, 0x30, 0x06, 0x04, 4, 0, 0, L31, {0, 1, 0, 0}, P161, 1, -4},
            {276, 0, 2, {1, 3}, 600, 0x30, 0x06, 0x03, 4, 0, 0, L31, {0, 2, 0, 0}, P161, 2, -3},
            {273, 0, 3, {1, 3}, 600, 0x30, 0x03, 0x02, 4, 0, 0, L31, {0, 3, 0, 0}, P161, 1, -4},
            {2, 0, 2, {1, 3}, 600, 0x30, 0x02, 0x03, 1, 0, 0, L31, {0, 2, 0, 0}, P161, 1, -4},
            {2, 0, 3, {1, 3}, 600, 0x30, 0x02, 0x02, 1, 0, 0, L31, {0, 3, 0, 0}, P161, 2, -3},
            {263, 0, 3, {1, 3}, 600, 0x30, 0x08, 0x02, 1, 0x31, 4, L31, {0, 3, 0, 0}, P161, 1, -4},
            {263, 0, 4, {1, 3}, 600, 0x30, 0x08, 0x01, 2, 0x31, 0, L31, {0, 4, 0, 0}, P161, 2, -3},
        };
        std::vector<Mode> out;
        // The first half of the result has option 9 = 0 and the second half 1, with the rows in
        // the same order in both.
        for (int opt9 : {0, 1})
            for (const auto& r : rows)
                for (int colour : r.colours) {
                    // The integers of a new Mode start with no defined value, so a field added to
                    // the struct must be assigned here too.
                    Mode m;
                    m.media = r.media;
                    m.bl = r.bl;
                    m.quality = r.q;
                    m.colour = colour;
                    m.opt9 = opt9;
                    m.res = r.res;
                    // With option 9 = 1, plain paper at quality 2 changes from 0x30 to 0x31 and
                    // from form 1 to 4. At quality 3 only the first parameter changes, because the
                    // form alternative is 0.
                    int c1 = (opt9 == 1 && r.alt9c1) ? r.alt9c1 : r.c1;
                    m.c = {static_cast<uint8_t>(c1), static_cast<uint8_t>(r.c2),
                           static_cast<uint8_t>(r.c3)};
                    m.form = (opt9 == 1 && r.alt9form) ? r.alt9form : r.form;
                    m.list4116 = r.l4116;
                    m.v4117 = r.v4117;
                    m.v4152 = r.v4152;
                    m.v20486 = r.v20486;
                    m.v20487 = r.v20487;
                    out.push_back(m);
                }
        return out;
    }();
    return modes;
}

// Per media: qualities without and with borderless printing (empty: none),
// default quality, borderless choices, media byte of ESC ( l.
struct Media {
    int code;
    // These must match the qualities in Modes(), as the tests combine both tables. q0 must not be
    // empty, since a test takes its first element.
    std::vector<int32_t> q0, q1;
    int defQuality;
    // Holds 0 and 1 where q1 has entries, and just 0 where q1 is empty.
    std::vector<int32_t> choices;
    int mediaByte;
    int nameId;
};

inline const std::vector<Media>& MediaTable() {
    static const std::vector<Media> m = {
        {1, {2, 3, 4, 5}, {4}, 4, {0, 1}, 0x00, 2051},
        {281, {1, 2}, {1, 2}, 2, {0, 1}, 0x0D, 2067},
        {285, {1, 2}, {1, 2}, 2, {0, 1}, 0x0D, 2071},
        {284, {2, 3}, {2, 3}, 3, {0, 1}, 0x05, 2070},
        {277, {1, 2, 3}, {1, 2, 3}, 3, {0, 1}, 0x05, 2065},
        {271, {2, 3, 4}, {}, 3, {0}, 0x07, 2061},
        {276, {1, 2}, {}, 2, {0}, 0x06, 2064},
        {273, {3}, {}, 3, {0}, 0x03, 2062},
        {2, {2, 3}, {}, 3, {0}, 0x02, 2052},
        {263, {3, 4}, {}, 4, {0}, 0x08, 2059},
    };
    return m;
}

// A Drv context with the settings of a print mode and a paper size.
inline Ctx ModeCtx(int media, int bl, int quality, int colour, int opt9, int paper = 9,
                   int margin = 0) {
    // Option 4 must be 1, or the mode and media items have no value. The context is returned so
    // that a test can override single settings afterwards.
    Ctx c = Ctx::Drv();
    c.i(4, 1)
        .i(5, media)
        .i(81, bl)
        .i(8, quality)
        .i(6, colour)
        .i(9, opt9)
        .i(28, paper)
        .i(52, margin)
        .i(7, 7);
    return c;
}

}  // namespace qxtest
