// Lists longer than the 128 lines a call reads.
#include <gtest/gtest.h>

#include "cal_scenarios.h"

namespace qxtest {
namespace {

// A list of 130 lines: only the first 128 are read, so a record added behind them would
// never be found again and its name would be given to other keys too. A new record makes
// room among the lines read instead: the first record leaves the list.
TEST(CalibrateLongList, RecordAddedToAListOf130LinesIsFoundAgain) {
    const Bytes source = sweepSource();
    Scratch dir;
    writeFile(dir.src() / "Tab0.TBL", source);
    std::string text;
    for (int i = 0; i < 130; ++i)
        text += "7,100," + std::to_string(i) + ",0,zz" + std::to_string(i) + ".tbl\r\n";
    writeText(dir.cal() / "abcde007.ini", text);
    const Keys a{7, 1, 2, 3}, b{7, 2, 2, 3};
    const CallResult first = call(dir, a);
    ASSERT_EQ(first.code, CAL_OK);
    const CallResult other = call(dir, b);
    ASSERT_EQ(other.code, CAL_OK);
    EXPECT_NE(other.resultName, first.resultName) << "two key sets share one copy";
    const std::string before = readText(dir.cal() / "abcde007.ini");
    const CallResult again = call(dir, a);
    ASSERT_EQ(again.code, CAL_OK);
    EXPECT_EQ(readText(dir.cal() / "abcde007.ini"), before) << "the call did not reuse its record";
    EXPECT_EQ(readFile(dir.cal() / again.resultName), expectedCopy(source, valuesOf(a)));
    expectConsistent(dir.cal(), source);
    // The 126 newest of the old records that were read, then the two new ones.
    const std::vector<Line> lines = parseList(before);
    ASSERT_EQ(lines.size(), 128u);
    EXPECT_EQ(lines[0].key3, 2u);
    EXPECT_EQ(lines[125].key3, 127u);
    EXPECT_TRUE(sameKeys(lines[126], a) && lines[126].name == first.resultName);
    EXPECT_TRUE(sameKeys(lines[127], b) && lines[127].name == other.resultName);
}

}  // namespace
}  // namespace qxtest
