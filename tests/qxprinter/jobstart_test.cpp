// Job starts on a machine too busy to run a new thread at once: every thread the server creates
// waits a while before it runs (late_threads, preloaded into the server), longer than PAPPL's
// job thread used to be waited for. Jobs submitted together are each started once and printed
// whole, one after another.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "documents.h"
#include "harness.h"

namespace qxtest {
namespace {

constexpr int kJobs = 3;
constexpr const char* kThreadDelay = "QX_THREAD_DELAY_MS=2500";
constexpr milliseconds kPrinted(120000);
constexpr milliseconds kClients(120000);  // a deadlocked server answers none of them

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

// Uploads failing at once on several printers while the server saves its state (each failure
// is a change it saves) end their jobs aborted, and the server goes on answering: PAPPL's end of
// a failed upload took the system's lock while holding a printer's, which the state save takes
// the other way round.
constexpr int kPrinters = 4, kClientsPerPrinter = 3, kUploads = 15;

std::string UploadTest(const std::string& file) {
    std::string test;
    for (int i = 0; i < kUploads; ++i) {
        test += "{\n  NAME \"upload " + std::to_string(i) +
                "\"\n  OPERATION Print-Job\n  GROUP operation-attributes-tag\n"
                "  ATTR charset attributes-charset utf-8\n"
                "  ATTR naturalLanguage attributes-natural-language en\n"
                "  ATTR uri printer-uri $uri\n  ATTR name requesting-user-name test\n"
                "  ATTR mimeMediaType document-format image/jpeg\n  FILE " +
                file + "\n  STATUS server-error-internal-error\n}\n";
    }
    return test;
}

TEST(Uploads, FailedUploadsOnSeveralPrintersAbortTheirJobsWhileTheStateIsSaved) {
    const std::string scratch = MakeScratch("uploads");
    ASSERT_FALSE(scratch.empty());
    Server server(scratch, "full");
    ASSERT_TRUE(server.Start({std::string("LD_PRELOAD=") + QX_FAILING_SPOOL}))
        << ReadFile(server.log());
    for (int p = 0; p < kPrinters; ++p) {
        ASSERT_TRUE(server.AddPrinter("full" + std::to_string(p), "file:///dev/null"));
    }
    const std::string doc = MakeDocument(scratch, "full.jpg", k4x6, "jpeg", 72);
    ASSERT_FALSE(doc.empty());
    const std::string test = scratch + "/uploads.test";
    WriteFile(test, UploadTest(doc));

    std::vector<Process> clients;
    for (int p = 0; p < kPrinters; ++p) {
        for (int c = 0; c < kClientsPerPrinter; ++c) {
            clients.emplace_back(
                std::vector<std::string>{"ipptool", "-T", "30", "-t",
                                         server.Uri("full" + std::to_string(p)), test},
                scratch + "/client-" + std::to_string(p) + "-" + std::to_string(c) + ".log");
        }
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
        EXPECT_EQ(clients[i].Wait(kClients), 0)
            << ReadFile(scratch + "/client-" + std::to_string(i / kClientsPerPrinter) + "-" +
                        std::to_string(i % kClientsPerPrinter) + ".log");
    }
    // Each printer lists every job once, aborted.
    const std::string jobs = scratch + "/jobs.test";
    WriteFile(jobs,
              "{\n  NAME \"jobs\"\n  OPERATION Get-Jobs\n  GROUP operation-attributes-tag\n"
              "  ATTR charset attributes-charset utf-8\n"
              "  ATTR naturalLanguage attributes-natural-language en\n"
              "  ATTR uri printer-uri $uri\n  ATTR keyword which-jobs all\n"
              "  ATTR keyword requested-attributes job-state\n  STATUS successful-ok\n"
              "  DISPLAY job-state\n}\n");
    for (int p = 0; p < kPrinters; ++p) {
        const std::string log = scratch + "/jobs-" + std::to_string(p) + ".log";
        EXPECT_EQ(
            qxtest::Run({"ipptool", "-T", "30", "-t", server.Uri("full" + std::to_string(p)), jobs},
                        log, kClients),
            0)
            << ReadFile(log);
        std::istringstream in(ReadFile(log));
        int aborted = 0, other = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.find("job-state (enum) = ") == std::string::npos) continue;
            ++(line.find("= aborted") != std::string::npos ? aborted : other);
        }
        EXPECT_EQ(aborted, kClientsPerPrinter * kUploads) << ReadFile(log);
        EXPECT_EQ(other, 0) << ReadFile(log);
    }
    server.Stop();
    if (!HasFailure()) RemoveTree(scratch);
}

}  // namespace
}  // namespace qxtest
