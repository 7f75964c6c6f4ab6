// The other Drv items: constants and the items chosen by one or two options.
#include <gtest/gtest.h>

#include <functional>

#include "drv_tables.h"

namespace qxt {
namespace {

struct Row {
  int item;
  std::function<void(Ctx&)> set;
  Answer expected;
};

// Each row starts from a new context, so options set for one cannot leak into the next. A mismatch
// does not stop the loop, and the row index tells apart rows that ask for the same item.
void RunRows(const std::vector<Row>& rows) {
  for (size_t k = 0; k < rows.size(); ++k) {
    const Row& r = rows[k];
    Ctx c = Ctx::Drv();
    if (r.set) r.set(c);
    EXPECT_EQ(Ask(Db::Drv, r.item, c), r.expected) << "item " << r.item << ", row " << k;
  }
}

TEST(DrvItems, Constants) {
  RunRows({
      {4101, nullptr, Ok(I32({21590, 58420}))},
      {4102, nullptr, Ok(I32({9000, 12000}))},
      {4107, nullptr, Ok(I32({4, 5, 81, 7, 8, 6}))},
      {4128, nullptr, Ok(I32({0, 28, 5, 1, 5, 28}))},
      {4131, nullptr, Ok(I32({4, 1, 5, 1, 81, 0, 7, 7, 8, 4, 18, 0, 17, 2}))},
      {4132, nullptr, Ok(I32({42000, 59400}))},
      {4133, nullptr, Ok(I32({1}))},
      {4139, nullptr, Ok(I32({21001, 21002, 21003, 21011, 21013}))},
      {4140, nullptr, Ok(I32({21031, 21041, 21042, 21067, 21051, 21052, 21053, 21054}))},
      {4145, nullptr, Ok(I32({17810}))},
      {4151, nullptr, Ok(I32({1}))},
      {4153, nullptr, Ok(I32({147}))},
      {4157, nullptr, Ok(I32({130}))},
      {4163, nullptr, Ok(I32({-2}))},
      {4169, nullptr, Ok(I32({16402, 16645}))},
      {4172, nullptr, Ok(I32({1}))},
      {4175, nullptr, Ok(I32({1}))},
      {4178, nullptr, Ok(I32({0, 1, 2}))},
      {4179, nullptr, Ok(I32({600}))},
  });
}

// Items 4129 and 4130 are looked up in both directions: option 0 at 1 goes by option 5, and option
// 0 at 0 goes by option 28. For 4130, media 263 gives 20 and 27, and both of these lead back to
// 263. Item 4159 gives 32 as its fourth value when option 9 is 0 and option 19 is 1, and 14 when
// either differs.
TEST(DrvItems, ChosenByOptions) {
  // Turns option pairs into a setter that runs later, inside RunRows. An initializer_list does not
  // own its elements, so they are copied into a vector that the returned function holds by value.
  auto o = [](std::initializer_list<std::pair<int, int>> kv) {
    std::vector<std::pair<int, int>> v(kv);
    return [v](Ctx& c) {
      for (auto [k, x] : v) c.i(k, x);
    };
  };
  // Code 1 means that the tree has no branch for the given options. Option values are compared in
  // full: 65537 has 1 in its low sixteen bits but does not open the gate of option 4 = 1. Item
  // 4134 needs option 7 at 7; then option 52 at 5 settles the answer, and with 0 or 3 there the
  // media in option 5 does.
  RunRows({
      // Items under the gate of option 4 = 1.
      {4103, o({{4, 1}, {9, 0}}), Ok(I32({24}))},
      {4103, o({{4, 1}, {9, 1}}), Ok(I32({8}))},
      {4103, o({{4, 0}, {9, 0}}), Rc(1)},
      {4103, o({{4, 65537}}), Rc(1)},
      {4154, o({{4, 1}}), Ok(I32({1}))},
      {4154, o({{4, 2}}), Rc(1)},
      // Items 4105 and 4161 on the switch of option 9.
      {4105, o({{9, 0}, {19, 1}}), Ok(I32({1, 1, 1, 1, 1, 1, 0, 0, -1}))},
      {4105, o({{9, 0}, {19, 0}, {18, 3}}), Ok(I32({1, 1, 1, 1, 1, 1, 1, 0, -1}))},
      {4105, o({{9, 0}, {19, 2}, {18, 0}}), Ok(I32({1, 1, 1, 1, 1, 1, 1, 1, -1}))},
      {4105, o({{9, 1}}), Ok(I32({0, 0, 0, 0, 1, 0, 0, 0, -1}))},
      {4105, o({{9, 7}, {19, 1}}), Ok(I32({0, 0, 0, 0, 1, 0, 0, 0, -1}))},
      {4161, o({{9, 0}, {19, 1}}), Ok(I32({16, 3, 17, 1, 18, 1}))},
      {4161, o({{9, 1}}), Ok(I32({17, 2}))},
      {4161, o({{9, -1}, {19, 1}}), Ok(I32({17, 2}))},
      {4161, o({{9, 0}, {19, 0}, {18, 3}}), Rc(1)},
      {4161, o({{9, 0}, {19, 2}}), Rc(1)},
      // Media-dependent flags.
      {4106, o({{5, 1}}), Ok(I32({1}))},
      {4106, o({{5, 2}}), Ok(I32({0}))},
      {4106, o({{5, 281}}), Ok(I32({0}))},
      {4171, o({{5, 1}}), Ok(I32({1}))},
      {4171, o({{5, 263}}), Ok(I32({0}))},
      {4136, o({{5, 258}}), Ok(I32({1}))},
      {4136, o({{5, 273}}), Ok(I32({1}))},
      {4136, o({{5, 1}}), Ok(I32({0}))},
      {4136, o({{5, 263}}), Ok(I32({0}))},
      // Cross-reference items.
      {4129, o({{0, 1}, {5, 279}}), Ok(I32({1, 275}))},
      {4129, o({{0, 0}, {28, 275}}), Ok(I32({1, 279}))},
      {4129, o({{0, 1}, {5, 263}}), Rc(1)},
      {4129, o({{0, 0}, {28, 9}}), Rc(1)},
      {4129, o({{0, 2}, {5, 279}, {28, 275}}), Rc(1)},
      {4130, o({{0, 1}, {5, 263}}), Ok(I32({20, 27}))},
      {4130, o({{0, 1}, {5, 279}}), Ok(I32({275}))},
      {4130, o({{0, 0}, {28, 20}}), Ok(I32({263}))},
      {4130, o({{0, 0}, {28, 27}}), Ok(I32({263}))},
      {4130, o({{0, 0}, {28, 275}}), Ok(I32({279}))},
      {4130, o({{0, 1}, {5, 1}}), Rc(1)},
      {4130, o({{0, 0}, {28, 9}}), Rc(1)},
      // Margin-mode dependent items.
      {4134, o({{7, 7}, {52, 5}, {5, 1}}), Ok(I32({21013}))},
      {4134, o({{7, 7}, {52, 0}, {5, 273}}), Ok(I32({21013}))},
      {4134, o({{7, 7}, {52, 0}, {5, 263}}), Ok(I32({21013}))},
      {4134, o({{7, 7}, {52, 0}, {5, 1}}), Ok(I32({21011}))},
      {4134, o({{7, 7}, {52, 3}, {5, 281}}), Ok(I32({21011}))},
      {4134, o({{7, 0}, {52, 5}}), Rc(1)},
      {4134, o({{7, 8}, {52, 0}, {5, 1}}), Rc(1)},
      {4138, o({{52, 5}}), Ok(I32({1}))},
      {4138, o({{52, 0}}), Ok(I32({0}))},
      {4138, o({{52, 4}}), Ok(I32({0}))},
      {4141, o({{52, 5}}), Ok(I32({21003}))},
      {4141, o({{52, 0}}), Ok(I32({21001, 21002}))},
      {4142, o({{52, 5}}), Ok(I32({21067}))},
      {4142, o({{52, 1}}), Ok(I32({21041, 21042}))},
      {4143, o({{20, 1}}), Ok(I32({21051, 21052}))},
      {4143, o({{20, 2}}), Ok(I32({21053, 21054}))},
      {4143, o({{20, 0}}), Rc(1)},
      {4143, o({{20, 3}}), Rc(1)},
      // Groups with one value chosen by options 9, 19 and 82.
      {4158, o({{9, 0}, {82, 1}}),
       Ok(I32({0, 17402, 2102, 3, 1, 17403, 2103, 3, 2, 17404, 2104, 2, 3, 17401, 2101, 0}))},
      {4158, o({{9, 0}, {82, 0}}),
       Ok(I32({0, 17402, 2102, 0, 1, 17403, 2103, 0, 2, 17404, 2104, 2, 3, 17401, 2101, 0}))},
      {4158, o({{9, 1}, {82, 1}}),
       Ok(I32({0, 17402, 2102, 0, 1, 17403, 2103, 0, 2, 17404, 2104, 2, 3, 17401, 2101, 0}))},
      {4159, o({{9, 0}, {19, 1}}),
       Ok(I32({1, 15601, 1, 32, 2, 15602, 2, 18, 3, 15605, 3, 22}))},
      {4159, o({{9, 0}, {19, 0}}),
       Ok(I32({1, 15601, 1, 14, 2, 15602, 2, 18, 3, 15605, 3, 22}))},
      {4159, o({{9, 1}, {19, 1}}),
       Ok(I32({1, 15601, 1, 14, 2, 15602, 2, 18, 3, 15605, 3, 22}))},
  });
}

// A context made with ints(n) offers options 0 to n - 1. A read beyond that gives -3, while a
// value without a branch gives 1, so the code tells a missing option from an unmatched one.
TEST(DrvItems, WalkOrderOfTheOptionNineTree) {
  // Option 9 = 0 and option 19 other than 1 lead to a switch on option 18.
  Ctx no18 = Ctx::Drv().ints(18);
  EXPECT_EQ(Ask(Db::Drv, 4161, no18), Rc(-3));
  // The gate of option 4 is read before the leaves of item 4103.
  Ctx no4 = Ctx::Drv().ints(4);
  EXPECT_EQ(Ask(Db::Drv, 4103, no4), Rc(-3));
}

// Item 4166 has two blocks of equal length. Media 1 and the five in the first loop get one; media
// 281 and the codes in the second loop get the other. These include 0 and 999, so the second block
// also serves as the fallback.
TEST(DrvItems, ParameterBlockVariants) {
  Ctx a = Ctx::Drv().i(5, 1);
  Answer va = Ask(Db::Drv, 4166, a);
  ASSERT_EQ(va.rc, 0);
  ASSERT_EQ(va.bytes.size(), 533u);
  EXPECT_EQ(Bytes(va.bytes.begin(), va.bytes.begin() + 10), Hex("15 02 0A 28 80 04 01 02 03 05"));
  for (int media : {262, 263, 275, 278, 383}) {
    Ctx c = Ctx::Drv().i(5, media);
    EXPECT_EQ(Ask(Db::Drv, 4166, c), va) << media;
  }
  Ctx b = Ctx::Drv().i(5, 281);
  Answer vb = Ask(Db::Drv, 4166, b);
  ASSERT_EQ(vb.rc, 0);
  ASSERT_EQ(vb.bytes.size(), 533u);
  EXPECT_EQ(Bytes(vb.bytes.begin(), vb.bytes.begin() + 10), Hex("15 02 0A 28 80 04 01 02 03 05"));
  // The first ten bytes agree in both blocks and cannot tell them apart; the count of 25 differing
  // positions does. Both lengths are asserted before this, which keeps the index within range.
  int differ = 0;
  for (size_t k = 0; k < 533; ++k) differ += va.bytes[k] != vb.bytes[k];
  EXPECT_EQ(differ, 25);
  for (int media : {2, 271, 273, 276, 277, 284, 285, 0, 999}) {
    Ctx c = Ctx::Drv().i(5, media);
    EXPECT_EQ(Ask(Db::Drv, 4166, c), vb) << media;
  }
}

}  // namespace
}  // namespace qxt
