// Several processes calibrating into one directory, and a process stopped at each file
// operation of a call, through the helper program calibrate_helper.
#include <gtest/gtest.h>

#include "cal_scenarios.h"
#include "process_support.h"

namespace qxtest {
namespace {

// Starts the helper with `args`.
Process startHelper(const std::vector<std::string>& args) {
    return startProcess(CALIBRATE_HELPER, args);
}

std::vector<std::string> helperArgs(const Scratch& dir, const Keys& k, int count) {
    return {dir.src().string(),     dir.cal().string(),     "abcde",
            std::to_string(k.key1), std::to_string(k.key2), std::to_string(k.key3),
            std::to_string(k.key4), std::to_string(count)};
}

constexpr int kStoppedExit = 86;

// A process ends just before its n-th file operation, for n = 1, 2, ... until the call
// completes: the lists and every recorded copy stay whole, the directory lock is free
// again, and the next calls make good copies.
TEST(Processes, StoppedAtAnyFileOperationLeaveListsAndCopiesWhole) {
    const Bytes source = sweepSource();
    for (const Scenario& s : scenarios()) {
        int stops = 0;
        for (int n = 1;; ++n) {
            SCOPED_TRACE(std::string(s.name) + " stopped at " + std::to_string(n));
            Scratch dir;
            writeFile(dir.src() / "Tab0.TBL", source);
            s.setup(dir, source);
            std::vector<std::string> args = helperArgs(dir, s.request, 1);
            args.push_back(std::to_string(n));
            ListSnapshot before = snapshotLists(dir.cal());
            int code = waitExitCode(startHelper(args));
            if (code == 0) break;
            ASSERT_EQ(code, kStoppedExit);
            ++stops;
            checkAfterCall(dir, source, s, before, CallResult{CAL_ERR_FILE, "Tab0.TBL", {}});
            if (HasFailure()) return;
        }
        EXPECT_GT(stops, 3) << s.name;
    }
}

TEST(Processes, SeveralProcessesCalibratingIntoOneDirectoryKeepItConsistent) {
    const Bytes source = sweepSource();
    Scratch dir;
    writeFile(dir.src() / "Tab0.TBL", source);
    std::vector<Process> helpers;
    // Four processes share one list and two another; together they want more names than
    // the alphabet has, so names are evicted and some calls find none free.
    for (int p = 0; p < 6; ++p) {
        Keys k{int16_t(p < 4 ? 7 : 8), 20 + p, 0, 0};
        helpers.push_back(startHelper(helperArgs(dir, k, 15)));
    }
    for (Process p : helpers) EXPECT_EQ(waitExitCode(p), 0);
    expectConsistent(dir.cal(), source);
    size_t recorded = parseList(readText(dir.cal() / "abcde007.ini")).size();
    EXPECT_GE(recorded, 1u);
    for (const std::string& name : visibleFiles(dir.cal())) {
        EXPECT_EQ(name.find('~'), std::string::npos) << name << " left behind";
    }
}

}  // namespace
}  // namespace qxtest
