// Every item number of every export: the items of this model answer something
// other than 3, every other in-range number answers 3, the numbers around the
// ranges answer 1.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "support.h"

namespace qxtest {
namespace {

using Ranges = std::initializer_list<std::pair<int, int>>;

// Both ends of a pair are included, so {33, 39} adds seven numbers and {4110, 4110} adds one. The
// set drops duplicates, so its size counts distinct items even if two ranges overlap.
std::set<int> Expand(Ranges r) {
    std::set<int> s;
    for (auto [a, b] : r)
        for (int k = a; k <= b; ++k) s.insert(k);
    return s;
}

// first and last are both in-range numbers and bound the full scan; items holds the numbers within
// them that must not answer 3.
struct DbKeys {
    Db db;
    int first, last;
    std::set<int> items;
};

std::vector<DbKeys> AllKeys() {
    return {
        {Db::Root, 1, 4095, Expand({{2, 31}, {33, 39}, {42, 44}})},
        // Drv: the key index entries plus the list, composite and colour items
        // that the driver items answer without a key.
        {Db::Drv, 4097, 8191,
         Expand({{4097, 4108},
                 {4110, 4110},
                 {4112, 4114},
                 {4116, 4119},
                 {4127, 4134},
                 {4136, 4136},
                 {4138, 4143},
                 {4145, 4147},
                 {4149, 4149},
                 {4151, 4155},
                 {4157, 4159},
                 {4161, 4163},
                 {4166, 4166},
                 {4168, 4169},
                 {4171, 4182},
                 {4109, 4109},
                 {4111, 4111},
                 {4115, 4115},
                 {4120, 4126}})},
        {Db::LM, 8193, 12287,
         Expand({{8193, 8194},
                 {8196, 8196},
                 {8199, 8199},
                 {8201, 8212},
                 {8214, 8223},
                 {8225, 8226},
                 {8235, 8235},
                 {8237, 8241},
                 {8243, 8247},
                 {8249, 8249},
                 {8251, 8251},
                 {8253, 8253}})},
        {Db::Mnt, 12289, 16383, Expand({{12289, 12292}, {12299, 12302}, {12304, 12304}})},
        {Db::PA, 16385, 20479, Expand({{16385, 16387}, {16390, 16392}})},
        {Db::SM, 24577, 28671, Expand({{24577, 24585}, {24588, 24596}, {24598, 24598}})},
    };
}

TEST(KeyIndex, CountsPerDatabase) {
    // Root 40, Drv 63 keys and the page format's figures and print-mode count (4181, 4182)
    // plus 4109, 4111, 4115 and 4120-4126, LM 42, Mnt 9, PA 6, SM 19.
    std::vector<size_t> counts;
    for (const auto& d : AllKeys()) counts.push_back(d.items.size());
    EXPECT_EQ(counts, (std::vector<size_t>{40, 63 + 2 + 10, 42, 9, 6, 19}));
}

TEST(KeyIndex, EveryItemPresentAndEveryOtherNumberUnknown) {
    for (const auto& d : AllKeys()) {
        Ctx ctx = Ctx::For(d.db);
        for (int item = d.first; item <= d.last; ++item) {
            uint32_t out = 0;
            uint8_t buf[4096];
            // Only 3 is compared, because an item that exists can still answer 1 when no case fits
            // its options, as 8204 does for "NO".
            int32_t rc = Call(d.db, static_cast<uint32_t>(item), ctx.get(), sizeof buf, buf, &out);
            if (d.items.count(item))
                EXPECT_NE(rc, 3) << "item " << item << " is missing";
            else
                EXPECT_EQ(rc, 3) << "item " << item << " should not exist";
        }
    }
}

TEST(KeyIndex, NumbersOutsideEachRangeHaveNoValue) {
    for (const auto& d : AllKeys()) {
        Ctx ctx = Ctx::For(d.db);
        // For Drv the first two are 4096 and 8192. The last three lie in the gap between PA and
        // SM. An unused number inside a range answers 3, so the 1 expected here tells the two
        // cases apart.
        for (int item : {d.first - 1, d.last + 1, 0, 20482, 20488, 20494}) {
            uint32_t out = 0;
            uint8_t buf[64];
            EXPECT_EQ(Call(d.db, static_cast<uint32_t>(item), ctx.get(), sizeof buf, buf, &out), 1)
                << "item " << item;
        }
    }
}

}  // namespace
}  // namespace qxtest
