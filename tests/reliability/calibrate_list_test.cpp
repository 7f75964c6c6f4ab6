// Lists longer than the 128 lines a call reads.
#include <gtest/gtest.h>

#include "cal_scenarios.h"

namespace caltest {
namespace {

// A record added to a list of 130 lines goes behind the lines a call reads: the next call
// for the same keys does not find it, names the same file for other keys, and the list
// grows by a line on every call. Disabled until the calibration list keeps a record it adds
// among the lines it reads (see the reliability report).
TEST(CalibrateLongList, DISABLED_RecordAddedToAListOf130LinesIsFoundAgain) {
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
}

}  // namespace
}  // namespace caltest
