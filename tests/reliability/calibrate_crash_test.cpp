// calibrate in processes that are killed (SIGKILL, TerminateProcess) at random points of
// their calls, one at a time a few hundred times, and eight at once on one directory. After
// every kill each list parses, every record names its own complete copy, which exists, no two
// records share a file, and the next call succeeds.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "cal_scenarios.h"
#include "process_support.h"

namespace qxtest {
namespace {

// A helper process making `count` calls for keys (key1, key2, 0, key4), (.., key4 + 1), ...
Process StartCalls(const Scratch& dir, int16_t key1, int32_t key2, int32_t key4, int count) {
    const std::vector<std::string> args{dir.src().string(),   dir.cal().string(),   "abcde",
                                        std::to_string(key1), std::to_string(key2), "0",
                                        std::to_string(key4), std::to_string(count)};
    return startProcess(CALIBRATE_HELPER, args);
}

// Waits for the process; true when the kill ended it, false when it exited (with code 0).
bool Reap(Process p) {
    long status = 0;
    const Ended how = reap(p, &status);
    EXPECT_NE(how, Ended::kOtherwise) << "status " << status;
    return how == Ended::kKilled;
}

// On top of the consistency every call keeps: every record's copy exists.
void ExpectEveryRecordHasItsCopy(const Scratch& dir) {
    for (const std::string& name : filesIn(dir.cal())) {
        if (!isListName(name)) continue;
        for (const Line& l : parseList(readText(dir.cal() / name)))
            EXPECT_TRUE(fs::exists(dir.cal() / l.name)) << name << " records " << l.name;
    }
}

// The working files in the calibration directory (names starting with '~').
std::set<std::string> WorkingFiles(const Scratch& dir) {
    std::set<std::string> working;
    for (const std::string& name : visibleFiles(dir.cal()))
        if (name[0] == '~') working.insert(name);
    return working;
}

// How many records of list `list` have key2 and a key4 from first to first + count - 1.
int RecordsOf(const Scratch& dir, const char* list, int32_t key2, int32_t first, int count) {
    int n = 0;
    for (const Line& l : parseList(readText(dir.cal() / list)))
        n += l.key2 == uint32_t(key2) && l.key4 >= uint32_t(first) &&
             l.key4 < uint32_t(first + count);
    return n;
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
    // Kills after the run's first call was recorded, and kills that left a new working file:
    // the kills hit the calls themselves, not only the start of the process.
    int kills = 0, afterACall = 0, whileWriting = 0;
    for (int i = 0; i < kIterations; ++i) {
        SCOPED_TRACE("iteration " + std::to_string(i));
        const std::set<std::string> workingBefore = WorkingFiles(dir);
        const Process p = StartCalls(dir, 7, 1 + i % 4, i * kCalls, kCalls);
        ASSERT_NE(p, kNoProcess);
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % (span + 1)));
        killProcess(p);
        const bool killed = Reap(p);
        kills += killed;
        if (killed) {
            afterACall += RecordsOf(dir, "abcde007.ini", 1 + i % 4, i * kCalls, kCalls) > 0;
            const std::set<std::string> workingAfter = WorkingFiles(dir);
            whileWriting += !std::includes(workingBefore.begin(), workingBefore.end(),
                                           workingAfter.begin(), workingAfter.end());
        }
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
    std::printf(
        "calibrate: %d of %d runs killed, %d after a recorded call, %d while writing a file; "
        "%d working files left\n",
        kills, kIterations, afterACall, whileWriting, int(WorkingFiles(dir).size()));
    // Most runs must have been killed, and some of them inside a call, or the loop tested
    // little.
    EXPECT_GT(kills, kIterations / 4);
    EXPECT_GT(whileWriting, 0) << "no kill came while a call was writing";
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
        std::vector<Process> processes;
        for (int p = 0; p < kProcesses; ++p) {
            // Two lists, four processes each; together they want more names than there are.
            processes.push_back(StartCalls(dir, p < 4 ? 7 : 8, 10 + p, round * kCalls, kCalls));
            ASSERT_NE(processes.back(), kNoProcess);
        }
        // Two of them are killed part-way.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % (span.count() + 1)));
        killProcess(processes[round % kProcesses]);
        killProcess(processes[(round + 5) % kProcesses]);
        for (Process p : processes) Reap(p);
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
}  // namespace qxtest
