// LM database: every item of its table, with the string options, masks and
// ranges that choose the values.
#include <gtest/gtest.h>

#include "support.h"

namespace qxtest {
namespace {

// Each call builds a new context, so the options chained onto one row cannot leak into the next.
// In the chains, s sets a string option by index and i an integer option.
Ctx L() { return Ctx::LM(); }

TEST(LM, Constants) {
    // No row here sets an option, so these values must come out of the default LM context alone.
    ExpectRows(Db::LM, {
                           {8196, L(), Ok(I32({28805}))},
                           {8199, L(), Ok(I32({983295, 16711680, 65535, -1, -1}))},
                           {8202, L(), Ok(I32({1}))},
                           {8209, L(), Ok(I32({1}))},
                           {8225, L(), Ok(I32({1}))},
                           {8239, L(), Ok(I32({1}))},
                           {8247, L(), Ok(I32({1}))},
                           {8251, L(), Ok(I32({1}))},
                           {8203, L(), Ok(I32({5011}))},
                           {8208, L(), Ok(I32({1, 256, 256}))},
                           {8212, L(), Ok(I32({0}))},
                           {8214, L(), Ok(I32({0}))},
                           {8215, L(), Ok(I32({0}))},
                           {8220, L(), Ok(I32({0}))},
                           {8221, L(), Ok(I32({0}))},
                           {8216, L(), Ok(I32({104}))},
                           {8217, L(), Ok(I32({202}))},
                           {8219, L(), Ok(I32({100}))},
                           {8222, L(), Ok(I32({5026, 5458, 0, 0}))},
                           {8226, L(), Ok(I32({8}))},
                           {8238, L(), Ok(I32({2}))},
                           {8253, L(), Ok(I32({2}))},
                           {8243, L(), Ok(I32({5032, 5540, 0, 5544, 2, 0, 11}))},
                       });
}

TEST(LM, ByCountryAndFunction) {
    // The five words for "NO" when string 4 is empty, null or one of three accepted function
    // names. Any other function name, including one in another case, gives a single 0 instead.
    const Bytes noFn = I32({1, 5030, 5313, 0, 10101});
    // The words for a country that is neither "CL" nor "NO". The match is exact, so "no" and the
    // empty string land here too.
    const Bytes other = I32({1, 5028, 5317, 5313, 10101});
    // The order in which options are read matters. String 1 is matched first, and "CL" must answer
    // even when only two strings exist, while "NO" goes on to string 4 and then fails with -2.
    // Demanding string 4 up front would break the "CL" row. An uncovered country gives a default
    // value in 8193 and 8207 but no value, code 1, in 8204.
    ExpectRows(Db::LM,
               {
                   {8193, L().s(1, "CL"), Ok(I32({0}))},
                   {8193, L().s(1, "CL").s(4, "ChangeHead"), Ok(I32({0}))},
                   {8193, L().s(1, "NO").s(4, ""), Ok(noFn)},
                   {8193, L().s(1, "NO").s(4, nullptr), Ok(noFn)},
                   {8193, L().s(1, "NO").s(4, "Cleaning"), Ok(noFn)},
                   {8193, L().s(1, "NO").s(4, "RollerCleaning"), Ok(noFn)},
                   {8193, L().s(1, "NO").s(4, "TestPrint"), Ok(noFn)},
                   {8193, L().s(1, "NO").s(4, "ChangeHead"), Ok(I32({0}))},
                   {8193, L().s(1, "NO").s(4, "ChangeTank"), Ok(I32({0}))},
                   {8193, L().s(1, "NO").s(4, "cleaning"), Ok(I32({0}))},
                   {8193, L().s(1, "NO").s(4, "Roller"), Ok(I32({0}))},
                   {8193, L().s(1, "UK"), Ok(other)},
                   {8193, L().s(1, "no"), Ok(other)},
                   {8193, L().s(1, ""), Ok(other)},
                   // With only two string options str 4 is missing.
                   {8193, L().strs(2).s(1, "NO"), Rc(-2)},
                   {8193, L().strs(2).s(1, "CL"), Ok(I32({0}))},
                   {8193, L().strs(1), Rc(-2)},
                   {8207, L().s(1, "CL"), Ok(I32({1}))},
                   {8207, L().s(1, "NO"), Ok(I32({23}))},
                   {8207, L().s(1, "UK"), Ok(I32({22}))},
                   {8207, L().s(1, "DE"), Ok(I32({21}))},
                   {8204, L().s(1, "CL"),
                    Ok(I32({5017, 5408, 5409, 25038, 25039, 5425, 0, 0, 4, 0, 0, 9, 4, 3, 2}))},
                   {8204, L().s(1, "NO"), Rc(1)},
                   {8204, L().s(1, "UK"), Rc(1)},
                   {8237, L().s(4, "ChangeHead"), Ok(I32({1}))},
                   {8237, L().s(4, "ChangeTank"), Ok(I32({1}))},
                   {8237, L().s(4, "Cleaning"), Ok(I32({1}))},
                   {8237, L().s(4, "RollerCleaning"), Ok(I32({1}))},
                   {8237, L().s(4, "TestPrint"), Ok(I32({1}))},
                   {8237, L().s(4, ""), Ok(I32({0}))},
                   {8237, L().s(4, "Change"), Ok(I32({0}))},
               });
}

TEST(LM, CartridgeCombinations) {
    // These go with integer option 5 equal to 1 and the next list with 2. Entries at the same
    // index differ by 256, so 5649 pairs with 5393.
    const int first5[] = {5633, 5649, 5650, 5651};
    const int second5[] = {5377, 5393, 5394, 5395};
    // The middle word of the answer depends on the index alone. Index 1 gives {2, 2, 4} for 5649
    // with option 5 at 1, and {2, 2, 3} for 5393 with option 5 at 2.
    const int mid[] = {9, 2, 3, 4};
    std::vector<Row> rows;
    for (int k = 0; k < 4; ++k) {
        rows.push_back({8194, L().s(1, "CL").i(5, 1).i(6, first5[k]), Ok(I32({2, mid[k], 4}))});
        rows.push_back({8194, L().s(1, "CL").i(5, 2).i(6, second5[k]), Ok(I32({2, mid[k], 3}))});
        // A value from the wrong list is still answered, with a single 0, so options 5 and 6 have
        // to be matched as a pair.
        rows.push_back({8194, L().s(1, "CL").i(5, 2).i(6, first5[k]), Ok(I32({0}))});
        rows.push_back({8194, L().s(1, "CL").i(5, 1).i(6, second5[k]), Ok(I32({0}))});
        // A pair that is valid for "CL" has no value at all under "NO". Code 1 here and the 0 of a
        // bad pair are different results and must stay so.
        rows.push_back({8194, L().s(1, "NO").i(5, 1).i(6, first5[k]), Rc(1)});
    }
    // An option 5 outside 1 and 2 gives the same 0 as a crossed pair.
    rows.push_back({8194, L().s(1, "CL").i(5, 3).i(6, 5633), Ok(I32({0}))});
    rows.push_back({8194, L().s(1, "UK"), Rc(1)});
    ExpectRows(Db::LM, rows);
}

TEST(LM, ByHeadAndInk) {
    // Heads 1 and 9 share 5443. Heads 0 and 5 have no case, and 8205 then answers 1 instead of
    // falling back to a default.
    std::vector<Row> rows = {
        {8205, L().i(7, 1), Ok(I32({5443}))},
        {8205, L().i(7, 9), Ok(I32({5443}))},
        {8205, L().i(7, 4), Ok(I32({5442}))},
        {8205, L().i(7, 3), Ok(I32({5441}))},
        {8205, L().i(7, 19), Ok(I32({5449}))},
        {8205, L().i(7, 2), Ok(I32({5440}))},
        {8205, L().i(7, 0), Rc(1)},
        {8205, L().i(7, 5), Rc(1)},
    };
    // The three numbers of a head follow the order of ink below. Head 19 repeats one number, so
    // its first word does not change with the ink.
    const std::pair<int, std::vector<int>> firsts[] = {{4, {25026, 25027, 25028}},
                                                       {3, {25032, 25033, 25034}},
                                                       {9, {25023, 25024, 25025}},
                                                       {2, {25035, 25036, 25037}},
                                                       {19, {25040, 25040, 25040}}};
    const int ink[] = {1, 3, 4};
    const int second[] = {5412, 5411, 5410};
    for (const auto& [head, values] : firsts) {
        // Head 4 with ink 3 gives {25027, 5411}. Head 19 is the exception for the second word as
        // well: it stays 5412 for all three inks, so each of its answers is {25040, 5412}.
        for (int k = 0; k < 3; ++k)
            rows.push_back({8206, L().i(7, head).i(8, ink[k]),
                            Ok(I32({values[k], head == 19 ? 5412 : second[k]}))});
        // Ink 2 falls between accepted values and has no case under any of the listed heads.
        rows.push_back({8206, L().i(7, head).i(8, 2), Rc(1)});
    }
    // Head 1 is accepted by 8205 but not by 8206, so the two items cannot share one list of heads.
    rows.push_back({8206, L().i(7, 1).i(8, 1), Rc(1)});
    ExpectRows(Db::LM, rows);
}

// Option 2 is compared in parts that differ by item. 8210 looks at the low byte, so 0x0A31 and
// 0x131 both match 49. 8211 looks above it: 0x0BFF matches, but 0x1B00 does not, so bit 12 counts.
// 8240 ignores bits 16 and 17 but not bit 8, so 0x30034 matches 52 and 0x134 does not.
TEST(LM, MaskedSelectors) {
    // The other selectors are masked too. For 8240, option 0 is accepted at 0, 0x10000 and 0x2FFFF
    // but not at 0x30000. For 8245, option 11 at 0x51 picks the fourth record, so bit 0x40 plays
    // no part, while 2 selects nothing and gives a lone 0. For 8249, 0x301 counts as 1.
    std::vector<Row> rows = {
        {8210, L().i(2, 49), Ok(I32({1}))},
        {8210, L().i(2, 0x0A31), Ok(I32({1}))},
        {8210, L().i(2, 0x131), Ok(I32({1}))},
        {8210, L().i(2, 0x132), Ok(I32({0}))},
        {8210, L().i(2, 52), Ok(I32({0}))},
        {8211, L().i(2, 0x0BFF), Ok(I32({1}))},
        {8211, L().i(2, 0x0B00), Ok(I32({1}))},
        {8211, L().i(2, 0x0A31), Ok(I32({0}))},
        {8211, L().i(2, 0x1B00), Ok(I32({0}))},
        {8240, L().i(0, 0).i(2, 52), Ok(I32({120}))},
        {8240, L().i(0, 0x10000).i(2, 52), Ok(I32({120}))},
        {8240, L().i(0, 0x2FFFF).i(2, 0x30034), Ok(I32({120}))},
        {8240, L().i(0, 0x30000).i(2, 52), Ok(I32({0}))},
        {8240, L().i(0, 0).i(2, 0x134), Ok(I32({0}))},
        {8241, L().i(2, 0x0B34),
         Ok(I32(
             {5031, 5520, 5521, 2, 10001, 2, 25100, 25120, 5522, 5523, 25101, 25102, 5524, 5525}))},
        {8241, L().i(2, 0x0A00), Rc(1)},
        {8245, L().i(11, 0), Ok(I32({5033, 5571, 0, 0, 0, 0, 0}))},
        {8245, L().i(11, 1), Ok(I32({5033, 5570, 0, 0, 0, 0, 0}))},
        {8245, L().i(11, 16), Ok(I32({5033, 5572, 0, 0, 0, 0, 0}))},
        {8245, L().i(11, 0x51), Ok(I32({5033, 5573, 0, 0, 0, 0, 0}))},
        {8245, L().i(11, 2), Ok(I32({0}))},
        {8246, L().i(10, 81), Ok(I32({2}))},
        {8246, L().i(10, 80), Ok(I32({1}))},
        {8249, L().i(12, 1), Ok(I32({1}))},
        {8249, L().i(12, 0x301), Ok(I32({1}))},
        {8249, L().i(12, 2), Ok(I32({0}))},
        {8244, L().i(2, 52).i(11, 2), Ok(I32({0}))},
        {8244, L().i(2, 49).i(11, 0), Ok(I32({0}))},
    };
    ExpectRows(Db::LM, rows);
}

TEST(LM, GalleryPaper) {
    const Bytes narrow = I32({1, 5027, 5513, 25120, 2});
    const Bytes wide = I32({1, 5027, 5512, 25121, 2});
    std::vector<Row> rows;
    for (int hi = 0; hi <= 0xF; ++hi) {
        // The loop value goes into bits 8 to 11 above a fixed low byte, so 3 becomes 0x334. All
        // sixteen values are tried.
        int v = hi << 8 | 0x34;
        // Five values take the narrow record. Ten take the wide one, and 0xE takes neither, so
        // both paper names answer 0 for it.
        bool n = hi == 3 || hi == 4 || hi == 8 || hi == 0xB || hi == 0xF;
        bool w = !n && hi != 0xE;
        rows.push_back({8223, L().s(2, "GAL,N").s(4, "").i(2, v), n ? Ok(narrow) : Ok(I32({0}))});
        rows.push_back({8223, L().s(2, "GAL,W").s(4, "").i(2, v), w ? Ok(wide) : Ok(I32({0}))});
        // "TestPrint" overrides the choice by option 2: the wide paper gets its record for all
        // sixteen values, even 0xE, and the narrow paper gets 0 throughout. "Cleaning" gives the
        // wide paper 0 for all of them.
        rows.push_back({8223, L().s(2, "GAL,W").s(4, "TestPrint").i(2, v), Ok(wide)});
        rows.push_back({8223, L().s(2, "GAL,N").s(4, "TestPrint").i(2, v), Ok(I32({0}))});
        rows.push_back({8223, L().s(2, "GAL,W").s(4, "Cleaning").i(2, v), Ok(I32({0}))});
    }
    // The paper name must match whole. 0x300 would select the narrow record for "GAL,N", yet plain
    // "GAL" gives 0.
    rows.push_back({8223, L().s(2, "GAL").i(2, 0x300), Ok(I32({0}))});
    ExpectRows(Db::LM, rows);
}

TEST(LM, ModelNames) {
    // The two model names of this printer (chosen for this driver) answer 1;
    // a prefix, another case or another name answers 0.
    for (const char* name : {"Kestivo 420", "Kestivo K420"}) {
        Ctx c = L().s(0, name);
        EXPECT_EQ(Ask(Db::LM, 8201, c), Ok(I32({1}))) << name;
    }
    for (const char* name : {"Kestivo", "kestivo 420", "Kestivo 4200", "Kestivo K42"}) {
        Ctx c = L().s(0, name);
        EXPECT_EQ(Ask(Db::LM, 8201, c), Ok(I32({0}))) << name;
    }
    // An empty string is present and simply matches no name, so it gives 0. With no strings at
    // all, as in the last check of this test, the call fails with -2.
    Ctx none = L().s(0, "");
    EXPECT_EQ(Ask(Db::LM, 8201, none), Ok(I32({0})));
    Ctx other = L().s(0, "Printer");
    EXPECT_EQ(Ask(Db::LM, 8201, other), Ok(I32({0})));
    Ctx missing = L().strs(0);
    EXPECT_EQ(Ask(Db::LM, 8201, missing), Rc(-2));
}

TEST(LM, RegistrationRecords) {
    const int x[] = {5552, 5551, 5553, 5554};
    const int start[] = {25170, 25140, 25200, 25230};
    // Entry r of this list selects entry r of the two above. The order is not numeric in x:
    // selector 0 gives 5552 and selector 1 gives 5551.
    const int sel[] = {0, 1, 16, 17};
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(sel[r]);
        // Bit 0x40 is added to show that it does not affect the choice, so 0x51 must select the
        // same record as 17.
        Ctx c = L().i(2, 0x0534).i(11, sel[r] | 0x40);
        Answer a = Ask(Db::LM, 8244, c);
        ASSERT_EQ(a.rc, 0);
        std::vector<int32_t> w = Words(a.bytes);
        // The size is six leading words plus eleven groups of six. It has to be asserted before
        // the indexing below, which would otherwise read past the end of a shorter answer.
        ASSERT_EQ(w.size(), 72u);
        EXPECT_EQ(std::vector<int32_t>(w.begin(), w.begin() + 6),
                  (std::vector<int32_t>{5541, 5550, 5542, x[r], 5543, 5555}));
        for (int g = 0; g < 11; ++g) {
            // Group 0 starts at word 6 and group 10 at word 66, ending at word 71, the last one.
            const int32_t* grp = &w[6 + 6 * g];
            EXPECT_EQ(grp[2], 2) << g;
            EXPECT_GE(grp[3], 25100) << g;
            EXPECT_LE(grp[3], 25199) << g;
            // The fifth word counts up by one per group from the start of its record. For selector
            // 1 the groups run from 25140 to 25150.
            EXPECT_EQ(grp[4], start[r] + g) << g;
            EXPECT_TRUE(grp[5] == 1500 || grp[5] == 500) << g;
        }
        // The loop above does not look at the first two words of a group. This full comparison of
        // the first two groups covers them for one selector.
        if (r == 0) {
            EXPECT_EQ(std::vector<int32_t>(w.begin() + 6, w.begin() + 18),
                      (std::vector<int32_t>{5541, 5550, 2, 25100, 25170, 1500, 5541, 5550, 2, 25100,
                                            25171, 500}));
        }
    }
}

}  // namespace
}  // namespace qxtest
