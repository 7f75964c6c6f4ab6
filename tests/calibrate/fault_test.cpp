// Failures at every allocation and every file operation of a call, several threads on one
// directory, and copies that two sets of keys must never share.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "cal_scenarios.h"
#include "qxcore/calibrate_testing.h"

namespace qxtest {
namespace {

// Makes the n-th allocation, then the n-th file operation, fail, for n = 1, 2, ... until a
// call no longer reaches the n-th: the list and every recorded copy stay whole each time.
TEST(FaultSweep, EveryFailurePointLeavesListsAndCopiesWhole) {
    const Bytes source = sweepSource();
    for (int32_t kind : {QX_FAULT_CALIBRATE_ALLOC, QX_FAULT_CALIBRATE_FILE}) {
        for (const Scenario& s : scenarios()) {
            int32_t points = 0;
            for (int32_t n = 1;; ++n) {
                SCOPED_TRACE(std::string(s.name) + " kind " + std::to_string(kind) + " n " +
                             std::to_string(n));
                Scratch dir;
                writeFile(dir.src() / "Tab0.TBL", source);
                s.setup(dir, source);
                ListSnapshot before = snapshotLists(dir.cal());
                qxCalibrateFaultInject(kind, n);
                CallResult r = call(dir, s.request);
                int32_t seen = qxCalibrateFaultInject(kind, 0);
                checkAfterCall(dir, source, s, before, r);
                if (seen < n) break;
                points = n;
                if (HasFailure()) return;
            }
            EXPECT_GT(points, 3) << s.name;
        }
    }
}

// The source in the calibration directory, its own character '1': whatever fails, the
// source file stays as it was, and a call that succeeds names its copy tab2.tbl.
TEST(FaultSweep, SourceInTheCalibrationDirectoryStaysWhole) {
    const Bytes source = standardSource();
    for (int32_t kind : {QX_FAULT_CALIBRATE_ALLOC, QX_FAULT_CALIBRATE_FILE}) {
        for (int32_t n = 1;; ++n) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " n " + std::to_string(n));
            Scratch dir;
            writeFile(dir.cal() / "tab1.tbl", source);
            qxCalibrateFaultInject(kind, n);
            CallResult r =
                calibrate(dir.cal(), dir.cal(), Keys{}, Values{3, -3, 3, -3}, "tab1.tbl");
            int32_t seen = qxCalibrateFaultInject(kind, 0);
            EXPECT_EQ(readFile(dir.cal() / "tab1.tbl"), source);
            if (r.code == CAL_OK) {
                EXPECT_EQ(r.resultName, "tab2.tbl");
            } else {
                EXPECT_TRUE(r.code == CAL_ERR_FILE || r.code == CAL_ERR_NO_MEMORY) << r.code;
            }
            if (seen < n || HasFailure()) break;
        }
    }
}

TEST(SharedNames, ASecondListNeverTakesACopyAnotherListRecords) {
    const Bytes source = sweepSource();
    Scratch dir;
    writeFile(dir.src() / "Tab0.TBL", source);
    ASSERT_EQ(call(dir, {8, 2, 0, 0}).resultName, "tab1.tbl");
    // Without the other list this call's first copy would be tab1.tbl.
    CallResult r = call(dir, {7, 1, 0, 0});
    ASSERT_EQ(r.code, CAL_OK);
    EXPECT_EQ(r.resultName, "tab2.tbl");
    ASSERT_EQ(call(dir, {8, 5, 0, 0}).resultName, "tab3.tbl");
    EXPECT_EQ(call(dir, {7, 4, 0, 0}).resultName, "tab4.tbl");
    // A file that no list records is an orphan and is taken.
    writeFile(dir.cal() / "tab5.tbl", Bytes{1, 2, 3});
    EXPECT_EQ(call(dir, {7, 6, 0, 0}).resultName, "tab5.tbl");
    expectConsistent(dir.cal(), source);
    EXPECT_EQ(readText(dir.cal() / "abcde008.ini"), "8,2,0,0,tab1.tbl\r\n8,5,0,0,tab3.tbl\r\n");
}

TEST(SharedNames, EvictionKeepsClearOfOtherListsAndFailsWhenNothingCanGo) {
    const Bytes source = sweepSource();
    Scratch dir;
    writeFile(dir.src() / "Tab0.TBL", source);
    writeFullList(dir, source, 8, 300);
    std::set<std::string> before = filesIn(dir.cal());
    std::string otherList = readText(dir.cal() / "abcde008.ini");
    // Every name is recorded by the other list and this list has nothing to evict.
    CallResult r = call(dir, {7, 1, 0, 0});
    EXPECT_EQ(r.code, CAL_ERR_FILE);
    EXPECT_EQ(r.resultName, "Tab0.TBL");
    std::set<std::string> after = filesIn(dir.cal());
    after.erase(kLockName);
    before.erase(kLockName);
    EXPECT_EQ(after, before);
    EXPECT_EQ(readText(dir.cal() / "abcde008.ini"), otherList);
    expectConsistent(dir.cal(), source);
    // With a list of its own, the first of its records whose name no other list holds goes.
    fs::remove(dir.cal() / "abcde008.ini");
    writeFullList(dir, source, 7, 200);
    writeText(dir.cal() / "abcde009.ini", "9,1,0,0,tab1.tbl\r\n");
    Bytes shared = readFile(dir.cal() / "tab1.tbl");
    r = call(dir, {7, 1, 0, 9});
    ASSERT_EQ(r.code, CAL_OK);
    EXPECT_EQ(r.resultName, "tab2.tbl");
    EXPECT_EQ(readFile(dir.cal() / "tab1.tbl"), shared);
    EXPECT_EQ(readFile(dir.cal() / "tab2.tbl"), expectedCopy(source, valuesFor(1, 9)));
    std::vector<Line> lines = parseList(readText(dir.cal() / "abcde007.ini"));
    ASSERT_EQ(lines.size(), 35u);
    EXPECT_EQ(lines[0].name, "tab1.tbl");
    EXPECT_EQ(lines[1].name, "tab3.tbl");
    EXPECT_EQ(lines.back().name, "tab2.tbl");
}

// The eviction whose list rewrite fails: the evicted keys must not get the new keys' copy.
TEST(SharedNames, FailedRewriteAfterAnEvictionLeavesTheEvictedKeysTheirOwnCopy) {
    const Bytes source = sweepSource();
    for (int32_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        Scratch dir;
        writeFile(dir.src() / "Tab0.TBL", source);
        writeFullList(dir, source, 7, 200);
        qxCalibrateFaultInject(QX_FAULT_CALIBRATE_FILE, n);
        CallResult r = call(dir, {7, 1, 0, 4});
        int32_t seen = qxCalibrateFaultInject(QX_FAULT_CALIBRATE_FILE, 0);
        CallResult evicted = call(dir, {7, 200, 0, 0});
        ASSERT_EQ(evicted.code, CAL_OK);
        EXPECT_EQ(readFile(dir.cal() / evicted.resultName),
                  expectedCopy(source, valuesFor(200, 0)));
        if (seen < n) {
            EXPECT_EQ(r.code, CAL_OK);
            break;
        }
    }
}

TEST(Concurrency, ThreadsCalibratingIntoOneDirectoryKeepItConsistent) {
    const Bytes source = sweepSource();
    Scratch dir;
    writeFile(dir.src() / "Tab0.TBL", source);
    std::vector<std::thread> threads;
    std::vector<int> failures(6, 0);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 12; ++i) {
                Keys k{int16_t(t < 4 ? 7 : 8), 10 + t, 0, i};
                CallResult r = call(dir, k);
                if (r.code != CAL_OK && r.code != CAL_ERR_FILE) ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, std::vector<int>(6, 0));
    expectConsistent(dir.cal(), source);
    for (const std::string& name : visibleFiles(dir.cal()))
        EXPECT_EQ(name.find("~"), std::string::npos) << name;
}

}  // namespace
}  // namespace qxtest
