// calibrate in processes that are killed (SIGKILL) at random points of their calls, one at a
// time a few hundred times, and eight at once on one directory. After every kill each list
// parses, every record names its own complete copy, which exists, no two records share a
// file, and the next call succeeds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <thread>

#include "cal_scenarios.h"
#include "process_support.h"

namespace caltest {
namespace {

// A helper process making `count` calls for keys (key1, key2, 0, key4), (.., key4 + 1), ...
pid_t StartCalls(const Scratch& dir, int16_t key1, int32_t key2, int32_t key4, int count) {
    const std::vector<std::string> args{dir.src().string(),   dir.cal().string(),   "abcde",
                                        std::to_string(key1), std::to_string(key2), "0",
                                        std::to_string(key4), std::to_string(count)};
    return startProcess(CALIBRATE_HELPER, args);
}

// Waits for the process; true when SIGKILL ended it, false when it exited (with code 0).
bool Reap(pid_t pid) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
        return true;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return false;
}

// On top of the consistency every call keeps: every record's copy exists.
void ExpectEveryRecordHasItsCopy(const Scratch& dir) {
    for (const std::string& name : filesIn(dir.cal())) {
        if (!isListName(name)) continue;
        for (const Line& l : parseList(readText(dir.cal() / name)))
            EXPECT_TRUE(fs::exists(dir.cal() / l.name)) << name << " records " << l.name;
    }
}

// How long an unkilled run of `count` calls takes, to spread the kills over it.
std::chrono::microseconds RunLength(const Bytes& source, int count) {
    Scratch dir;
    writeFile(dir.src() / "Tab0.TBL", source);
    const auto start = std::chrono::steady_clock::now();
    Reap(StartCalls(dir, 7, 1, 0, count));
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

TEST(CalibrateKilled, KilledAtRandomPointsLeavesListsAndCopiesWhole) {
    const Bytes source = sweepSource();
    constexpr int kIterations = 300;
    constexpr int kCalls = 6;
    // The kills are spread over the length of a run, which adapts: shorter after a run that
    // ended before its kill, a little longer after one that was killed.
    std::int64_t span = RunLength(source, kCalls).count();
    std::mt19937 rng(20261218);
    Scratch dir;
    writeFile(dir.src() / "Tab0.TBL", source);
    // Another list holds names, and this one fills up, so kills also hit evictions.
    writeFullList(dir, source, 8, 300, 12);
    int kills = 0;
    for (int i = 0; i < kIterations; ++i) {
        SCOPED_TRACE("iteration " + std::to_string(i));
        const pid_t pid = StartCalls(dir, 7, 1 + i % 4, i * kCalls, kCalls);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % (span + 1)));
        kill(pid, SIGKILL);
        const bool killed = Reap(pid);
        kills += killed;
        span = killed ? span + span / 16 + 1 : span * 3 / 4;
        expectConsistent(dir.cal(), source);
        ExpectEveryRecordHasItsCopy(dir);
        const Keys next{7, 50 + i % 3, 1, i};
        const CallResult r = call(dir, next);
        ASSERT_EQ(r.code, CAL_OK);
        EXPECT_EQ(readFile(dir.cal() / r.resultName), expectedCopy(source, valuesOf(next)));
        if (HasFailure()) return;
    }
    // Working files of killed calls stay behind until a call writes the same name again.
    int working = 0;
    for (const std::string& name : visibleFiles(dir.cal())) working += name[0] == '~';
    std::printf("calibrate: %d of %d runs killed, %d working files left\n", kills, kIterations,
                working);
    // Most runs must have been killed, or the loop tested little.
    EXPECT_GT(kills, kIterations / 4);
}

TEST(CalibrateKilled, EightProcessesOnOneDirectorySomeKilled) {
    const Bytes source = sweepSource();
    constexpr int kProcesses = 8;
    constexpr int kCalls = 10;
    const auto span = RunLength(source, kCalls);
    std::mt19937 rng(8);
    Scratch dir;
    writeFile(dir.src() / "Tab0.TBL", source);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<pid_t> pids;
        for (int p = 0; p < kProcesses; ++p) {
            // Two lists, four processes each; together they want more names than there are.
            pids.push_back(StartCalls(dir, p < 4 ? 7 : 8, 10 + p, round * kCalls, kCalls));
            ASSERT_GT(pids.back(), 0);
        }
        // Two of them are killed part-way.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % (span.count() + 1)));
        kill(pids[round % kProcesses], SIGKILL);
        kill(pids[(round + 5) % kProcesses], SIGKILL);
        for (pid_t pid : pids) Reap(pid);
        expectConsistent(dir.cal(), source);
        ExpectEveryRecordHasItsCopy(dir);
        // Every recorded key set is found again under its name.
        for (const std::string& name : filesIn(dir.cal())) {
            if (!isListName(name)) continue;
            for (const Line& l : parseList(readText(dir.cal() / name))) {
                const Keys k{int16_t(l.key1), int32_t(l.key2), int32_t(l.key3), int32_t(l.key4)};
                const CallResult r = call(dir, k);
                EXPECT_EQ(r.code, CAL_OK);
                EXPECT_EQ(r.resultName, l.name);
            }
        }
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace caltest
