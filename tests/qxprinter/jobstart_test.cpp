// Job starts on a machine too busy to run a new thread at once: every thread the server creates
// waits a while before it runs (late_threads, preloaded into the server), longer than PAPPL's
// job thread used to be waited for. Jobs submitted together are each started once and printed
// whole, one after another.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "documents.h"
#include "harness.h"

namespace qxtest {
namespace {

constexpr int kJobs = 3;
constexpr const char* kThreadDelay = "QX_THREAD_DELAY_MS=2500";
constexpr milliseconds kPrinted(120000);

bool WholeJob(const std::string& data) {
    return data.size() > 4 && data.compare(0, 2, "\x1b@") == 0 &&
           data.compare(data.size() - 2, 2, "\x1b@") == 0;
}

int WholeJobs(const std::string& dir) {
    int whole = 0;
    for (const auto& f : ListDir(dir)) whole += WholeJob(ReadFile(dir + "/" + f)) ? 1 : 0;
    return whole;
}

TEST(JobStarts, JobsSubmittedTogetherStartOnceEachWhenThreadsRunLate) {
    const std::string scratch = MakeScratch("jobstart");
    ASSERT_FALSE(scratch.empty());
    const std::string out = scratch + "/out";
    mkdir(out.c_str(), 0755);
    Server server(scratch, "late");
    ASSERT_TRUE(server.Start({std::string("LD_PRELOAD=") + QX_LATE_THREADS, kThreadDelay}))
        << ReadFile(server.log());
    ASSERT_TRUE(server.AddPrinter("late", "file://" + out));

    const std::string doc = MakeDocument(scratch, "late-0.jpg", k4x6, "jpeg", 72);
    ASSERT_FALSE(doc.empty());
    std::vector<std::thread> clients;
    std::vector<int> submitted(kJobs, -1);
    for (int i = 0; i < kJobs; ++i) {
        const std::string copy = scratch + "/late-" + std::to_string(i) + ".jpg";
        if (i > 0) WriteFile(copy, ReadFile(doc));
        clients.emplace_back([&, i, copy] {
            submitted[i] = server.Command({"submit", "-d", "late", "-o", "print-quality=3", copy},
                                          scratch + "/submit-" + std::to_string(i) + ".log");
        });
    }
    for (auto& t : clients) t.join();
    for (int i = 0; i < kJobs; ++i) {
        EXPECT_EQ(submitted[i], 0) << ReadFile(scratch + "/submit-" + std::to_string(i) + ".log");
    }

    const auto end = std::chrono::steady_clock::now() + kPrinted;
    while (WholeJobs(out) < kJobs && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(milliseconds(200));
    }
    EXPECT_EQ(ListDir(out).size(), static_cast<std::size_t>(kJobs));
    EXPECT_EQ(WholeJobs(out), kJobs);
    const std::string log = ReadFile(server.log());
    EXPECT_EQ(log.find("started a second time"), std::string::npos) << log;
    server.Stop();
    if (!HasFailure()) RemoveTree(scratch);
}

}  // namespace
}  // namespace qxtest
