// The printer application behind a real cupsd: a driverless queue (lpadmin -m everywhere)
// pointing at qxprinter prints a PDF; CUPS turns it into raster with its own filters and
// sends it over IPP, and the printer's file device gets a job that decodes with no malformed
// command.
#include <cups/ipp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "cups_support.h"
#include "documents.h"
#include "harness.h"

namespace qxtest {
namespace {

constexpr milliseconds kJobLimit(180000);

TEST(Cups, DriverlessQueuePrintsAPdfThroughThePrinterApplication) {
    const std::string scratch = MakeScratch("qxcups");
    const std::string out = scratch + "/out";
    mkdir(out.c_str(), 0755);
    Server app(scratch, "cups");
    ASSERT_TRUE(app.Start()) << ReadFile(app.log());
    ASSERT_TRUE(app.AddPrinter("qx", "file://" + out));

    qxtest::cups::CupsServer cups({});
    ASSERT_TRUE(cups.running()) << cups.error();
    auto added = cups.Client(
        {"lpadmin", "-p", "qxdriverless", "-E", "-m", "everywhere", "-v", app.Uri("qx")}, 120);
    ASSERT_EQ(added.status, 0) << added.err << cups.log();

    const std::string pdf = MakeDocument(scratch, "page.pdf", kA4, "pdfwrite", 72);
    ASSERT_FALSE(pdf.empty());
    chmod(scratch.c_str(), 0755);
    chmod(pdf.c_str(), 0644);
    auto lp = cups.Client({"lp", "-d", "qxdriverless", pdf});
    ASSERT_EQ(lp.status, 0) << lp.err;
    const int job = qxtest::cups::JobIdFromLp(lp.out);
    ASSERT_GT(job, 0) << lp.out;
    ASSERT_TRUE(qxtest::cups::WaitForJobs(cups, {job}, static_cast<int>(kJobLimit.count() / 1000)))
        << cups.log();
    EXPECT_EQ(qxtest::cups::JobState(cups, job), IPP_JSTATE_COMPLETED) << cups.log();

    // The printer application has printed it by the time CUPS calls it done.
    std::vector<std::string> files;
    for (int i = 0; i < 100 && files.empty(); ++i) {
        files = ListDir(out);
        std::this_thread::sleep_for(milliseconds(100));
    }
    ASSERT_EQ(files.size(), 1u) << ReadFile(app.log());
    const std::string preview = scratch + "/preview.png", log = scratch + "/decode.log";
    EXPECT_EQ(DecodeJob(out + "/" + files[0], preview, log), 0) << ReadFile(log);
    const std::string reference = MakeDocument(scratch, "page.ref.png", kA4, "pnggray", 30);
    EXPECT_GT(Correlation(DarknessGrid(preview, 6, 8), DarknessGrid(reference, 6, 8)), 0.7);
    app.Stop();
    if (!HasFailure()) RemoveTree(scratch);
}

}  // namespace
}  // namespace qxtest
