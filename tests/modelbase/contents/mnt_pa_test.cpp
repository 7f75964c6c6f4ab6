// Mnt and PA databases: maintenance records, step lists, the pieces of the
// printer's text control blocks, registration records and the paper-feed items.
#include <gtest/gtest.h>

#include <algorithm>

#include "support.h"

namespace qxtest {
namespace {

// Integer option 0 carries the operation number. Items that do not depend on it are asked with 0.
Ctx M(int op) { return Ctx::Mnt().i(0, op); }

TEST(Mnt, Constants) {
    // Item 12289 is six records of ten words, one per line, and the last word of each is a number
    // that also occurs in the step list of 12291, from 100 in the first to 1200 in the last. Items
    // 12302 and 12300 answer 1 for operation 0, since their records exist only under operation 1.
    ExpectRows(Db::Mnt,
               {
                   {12290, M(0), Ok(I32({10}))},
                   {12292, M(0), Ok(I32({3}))},
                   {12301, M(0), Ok(I32({16}))},
                   {12304, M(0), Ok(I32({5, 3, 1451}))},
                   {12289, M(0), Ok(I32({0,  16801, 2201, 2202, 2201, 16821, 501, 1, 1, 100,
                                         1,  16802, 2204, 2205, 2204, 16822, 502, 1, 1, 200,
                                         4,  16811, 2231, 2232, 2233, 16831, 511, 1, 1, 1100,
                                         5,  16805, 2213, 2214, 2213, 16825, 505, 1, 1, 500,
                                         6,  16809, 2225, 2226, 2227, 16829, 509, 1, 2, 900,
                                         10, 16812, 2234, 2235, 2236, 16832, 512, 1, 1, 1200}))},
                   {12302, M(1), Ok(I32({13763, 1205, 1201, 128, 180, 12}))},
                   {12302, M(0), Rc(1)},
                   {12302, M(2), Rc(1)},
                   {12300, M(0), Rc(1)},
               });
}

TEST(Mnt, TextControlBlockPieces) {
    // Operation 1 puts seven raw bytes in front of its text. Only operations 1 and 2 carry
    // newlines; the other pieces have none. The registration letters do not follow the operation
    // numbers throughout: 1121 to 1124 give A to D, but 1131, 1132 and 1133 give F, G and E.
    std::vector<Row> rows = {
        {12299, M(1), Ok(Hex("1B 5B 4B 02 00 00 1F") + Text("QXLSTART\n"))},
        {12299, M(2), Ok(Text("\nQXLEND\n"))},
        {12299, M(11), Ok(Text("ControlMode=Common"))},
        {12299, M(21), Ok(Text("SetTime="))},
        {12299, M(101), Ok(Text("@Cleaning=1ALL"))},
        {12299, M(102), Ok(Text("@Cleaning=1K"))},
        {12299, M(103), Ok(Text("@Cleaning=1CMY"))},
        {12299, M(200), Ok(Text("@Cleaning=2ALL"))},
        {12299, M(500), Ok(Text("@TestPrint=NozzleCheck"))},
        {12299, M(900), Ok(Text("@PowerOff"))},
        {12299, M(1101), Ok(Text("@TestPrint=Regi1"))},
        {12299, M(1121), Ok(Text("SetRegistration=X1200A"))},
        {12299, M(1122), Ok(Text("SetRegistration=X1200B"))},
        {12299, M(1123), Ok(Text("SetRegistration=X1200C"))},
        {12299, M(1124), Ok(Text("SetRegistration=X1200D"))},
        {12299, M(1131), Ok(Text("SetRegistration=X1200F"))},
        {12299, M(1132), Ok(Text("SetRegistration=X1200G"))},
        {12299, M(1133), Ok(Text("SetRegistration=X1200E"))},
    };
    // The digit is the operation minus 1700, so 1703 gives "DryLevel=3". The two neighbours, 1700
    // and 1706, are expected to have no value below.
    for (int level = 1; level <= 5; ++level)
        rows.push_back({12299, M(1700 + level),
                        Ok(Text(std::string("DryLevel=").append(std::to_string(level))))});
    // These sit beside or between accepted operations, such as 100 and 104 around 101 to 103, so a
    // case widened into a range would be caught.
    for (int op : {0, 3, 12, 100, 104, 1100, 1125, 1700, 1706, -1})
        rows.push_back({12299, M(op), Rc(1)});
    ExpectRows(Db::Mnt, rows);
    // With no integer options the call fails with -3. That differs from the 1 given for an
    // operation that is present but has no piece.
    Ctx none = Ctx::Mnt().ints(0);
    EXPECT_EQ(Ask(Db::Mnt, 12299, none), Rc(-3));
}

TEST(Mnt, StepList) {
    Ctx c = M(0);
    Answer a = Ask(Db::Mnt, 12291, c);
    ASSERT_EQ(a.rc, 0);
    std::vector<int32_t> w = Words(a.bytes);
    // The slices below take 20 words from the front and 8 from the back, so the length must be
    // settled first.
    ASSERT_EQ(w.size(), 165u);
    EXPECT_EQ(std::vector<int32_t>(w.begin(), w.begin() + 20),
              (std::vector<int32_t>{1, 100, 0, 10,    1, 0,   5, 0, 9999, 13,
                                    3, 6,   3, 16901, 2, 999, 0, 0, 1,    200}));
    EXPECT_EQ(std::vector<int32_t>(w.end() - 8, w.end()),
              (std::vector<int32_t>{9999, 0, 999, 0, 0, 0, 0, 0}));
    // This proves only that each number occurs somewhere in the list, not where. Six of the nine
    // are the closing words of the records of item 12289.
    for (int32_t fn : {100, 200, 500, 900, 1100, 1101, 1200, 1201, 9901})
        EXPECT_NE(std::find(w.begin(), w.end(), fn), w.end()) << fn;
}

TEST(Mnt, RegistrationPatterns) {
    Ctx c = M(1);
    Answer a = Ask(Db::Mnt, 12300, c);
    ASSERT_EQ(a.rc, 0);
    std::vector<int32_t> w = Words(a.bytes);
    // Seven records of sixteen words each.
    ASSERT_EQ(w.size(), 112u);
    // The order is that of the records, not of the numbers: 1124 comes last, after the 113x codes.
    const int32_t codes[] = {1121, 1122, 1123, 1131, 1132, 1133, 1124};
    const int32_t colours[] = {0, 0x00FFFF, 0xFF00FF, 0x808080, 0x00FFFF, 0x808080, 0};
    for (int r = 0; r < 7; ++r) {
        // Word 7 of a record holds its code and word 15 its colour. For record 3 these are words
        // 55 and 63, with 1131 and 0x808080.
        EXPECT_EQ(w[16 * r + 7], codes[r]) << r;
        EXPECT_EQ(w[16 * r + 15], colours[r]) << r;
    }
    EXPECT_EQ(std::vector<int32_t>(w.begin(), w.begin() + 16),
              (std::vector<int32_t>{13118, 13119, 13105, 13117, 0, -3, 7, 1121, 1207, -35, -30, -7,
                                    0, 20, 4, 0}));
    EXPECT_EQ(std::vector<int32_t>(w.end() - 16, w.end()),
              (std::vector<int32_t>{0, 13127, 0, 0, 0, 0, 0, 1124, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Each registration code names a piece of item 12299.
    for (int32_t code : codes) {
        // The code from a record is used directly as the operation of 12299, so a code changed in
        // one item without the other fails here.
        Ctx p = M(code);
        EXPECT_EQ(Ask(Db::Mnt, 12299, p).rc, 0) << code;
    }
}

// Integer option 0 is the feed and option 1 the media. The media defaults to 0 for items that
// depend on the feed alone.
Ctx P(int a, int b = 0) { return Ctx::PA().i(0, a).i(1, b); }

TEST(PA, ItemsByFeedAndMedia) {
    // The lists of 16386 and 16387 are pairs that start with a media number, so feed 4 offers
    // media 1 in the first and media 263 and 2 in the second.
    std::vector<Row> rows = {
        {16385, P(0), Ok(I32({1, 17002, 2041, 2, 17003, 2042, 3, 17004, 2043, 4, 17005, 2044}))},
        {16392, P(0), Ok(I32({10102}))},
        {16386, P(1), Ok(I32({281, 2067, 285, 2071, 284, 2070}))},
        {16386, P(2), Ok(I32({1, 2051, 271, 2061}))},
        {16386, P(3), Ok(I32({1, 2051, 271, 2061}))},
        {16386, P(4), Ok(I32({1, 2051}))},
        {16387, P(1), Ok(I32({277, 2065, 271, 2061, 1, 2051, 276, 2064, 2, 2052, 273, 2062}))},
        {16387, P(2), Ok(I32({2, 2052}))},
        {16387, P(3), Ok(I32({2, 2052}))},
        {16387, P(4), Ok(I32({263, 2059, 2, 2052}))},
    };
    // The media is 1, which feeds 1 to 4 all offer, so the failure can only come from the feed.
    for (int item : {16386, 16387, 16390, 16391})
        for (int feed : {0, 5, -1}) rows.push_back({item, P(feed, 1), Rc(1)});
    struct PerMedia {
        int feed;
        std::vector<int> media;
        std::vector<int64_t> v16390, v16391;
    };
    // The media of a feed here are exactly those that start its pairs in 16386 and 16387, and a
    // change to those lists needs a matching change here. The 16391 words depend on the feed
    // alone, while those of 16390 also vary with the media: feed 2 gives {4, 3} for media 1 and
    // {3, 1} for 271.
    const PerMedia per[] = {
        {1, {281, 285, 1, 276, 2}, {2, 1}, {18, 1, 9, 0}},
        {1, {284, 277, 271, 273}, {3, 1}, {18, 1, 9, 0}},
        {2, {1}, {4, 3}, {18, 2, 9, 0}},
        {2, {271, 2}, {3, 1}, {18, 2, 9, 0}},
        {3, {1}, {4, 3}, {18, 0, 9, 0}},
        {3, {271, 2}, {3, 1}, {18, 0, 9, 0}},
        {4, {1}, {4, 2}, {9, 1}},
        {4, {263}, {4, 1}, {9, 1}},
        {4, {2}, {3, 1}, {9, 1}},
    };
    for (const auto& p : per)
        for (int media : p.media) {
            Bytes a, b;
            // The words are appended one at a time because the lengths differ: 16391 has four
            // words for feeds 1 to 3 and two for feed 4.
            for (int64_t v : p.v16390) a = a + I32({v});
            for (int64_t v : p.v16391) b = b + I32({v});
            rows.push_back({16390, P(p.feed, media), Ok(a)});
            rows.push_back({16391, P(p.feed, media), Ok(b)});
        }
    // Media not offered by a feed have no values there.
    const std::pair<int, int> absent[] = {{1, 263}, {2, 281}, {3, 263}, {4, 271}, {4, 281}, {1, 0}};
    // Apart from 0, each of these media is offered by some other feed. The lookup therefore has to
    // test feed and media together.
    for (auto [feed, media] : absent) {
        rows.push_back({16390, P(feed, media), Rc(1)});
        rows.push_back({16391, P(feed, media), Rc(1)});
    }
    ExpectRows(Db::PA, rows);
}

TEST(PA, FeedListsNeedOnlyTheFeed) {
    // The lists of a feed stand before its switch on the media.
    Ctx c = Ctx::PA().ints(1).i(0, 4);
    EXPECT_EQ(Ask(Db::PA, 16386, c), Ok(I32({1, 2051})));
    // The context holds just one integer, so the switch on the media fails with -3. It must not be
    // taken for an unmatched media, which gives 1.
    EXPECT_EQ(Ask(Db::PA, 16390, c), Rc(-3));
}

}  // namespace
}  // namespace qxtest
