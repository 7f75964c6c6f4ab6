// The driver in a real cupsd of the test's own: queues added with lpadmin from the generated
// PPD on file: devices, jobs printed with lp and options, the output decoded and compared
// with the job the print library makes for those settings; a job cancelled while it prints.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

#include "cups_support.h"
#include "ppdnames.h"
#include "qxcore/decode.h"
#include "qxcore/maintenance.h"
#include "qxcore/print.h"

namespace {

using namespace qxtest::cups;

// Applies to each wait separately, and in the cancel test also to the polling before the cancel.
constexpr int kJobSeconds = 60;

class ServerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new CupsServer({QX_RASTERTOQX, QX_COMMANDTOQX});
        files_ = new ScratchDir;
    }
    static void TearDownTestSuite() {
        delete server_;
        delete files_;
    }
    // The assertion sits here because a fatal failure in SetUp skips the test body, so no test
    // talks to a server that did not start.
    void SetUp() override { ASSERT_TRUE(server_->running()) << server_->error(); }

    static std::string AddQueue(const std::string& name, const std::string& ppd = QX_PPD_PATH) {
        const std::string uri = "file://" + server_->outputDir() + "/" + name + ".prn";
        Ran r = server_->Client({"lpadmin", "-p", name, "-E", "-v", uri, "-P", ppd, "-o",
                                 "printer-error-policy=abort-job"});
        EXPECT_EQ(r.status, 0) << r.err;
        return server_->outputDir() + "/" + name + ".prn";
    }
    static int Submit(const std::string& queue, const std::vector<std::string>& options,
                      const std::string& file) {
        std::vector<std::string> argv = {"lp", "-d", queue};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(file);
        Ran r = server_->Client(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        return JobIdFromLp(r.out);
    }

    // Each job printed on a queue of its own, all at once: (queue, lp options, file); waits
    // until every job has ended. The jobs' ids and output files, in order.
    struct Printed {
        std::vector<int> jobs;
        std::vector<std::string> outputs;
        bool ended = false;
    };
    struct Job {
        std::string queue;
        std::vector<std::string> options;
        std::string file;
    };
    static Printed PrintEach(const std::vector<Job>& each) {
        Printed p;
        for (const auto& j : each) {
            p.outputs.push_back(AddQueue(j.queue));
            p.jobs.push_back(Submit(j.queue, j.options, j.file));
            EXPECT_GT(p.jobs.back(), 0) << j.queue;
        }
        p.ended = WaitForJobs(*server_, p.jobs, kJobSeconds);
        EXPECT_TRUE(p.ended) << States(p.jobs) << server_->log();
        return p;
    }

    // Text for failure messages, as job:state pairs with IPP's numbers: "7:9" is job 7 completed,
    // and a 5 is still processing.
    static std::string States(const std::vector<int>& jobs) {
        std::string out = "job states:";
        for (int j : jobs)
            out += " " + std::to_string(j) + ":" + std::to_string(JobState(*server_, j));
        return out + "\n";
    }

  public:
    static std::string Files() { return files_->path(); }

  protected:
    static CupsServer* server_;
    static ScratchDir* files_;
};
CupsServer* ServerTest::server_ = nullptr;
ScratchDir* ServerTest::files_ = nullptr;

std::string ServerTestFiles() { return ServerTest::Files(); }

// Writes PostScript and has Ghostscript turn it into a PDF. The size is in points, so "288 432" is
// 4 x 6 inches. The PDF is named by page count alone: a second call in the same directory with the
// same count overwrites the first, whatever its size.
std::string MakePdf(const std::string& dir, int pages, const char* size) {
    std::string ps = "%!PS\n";
    for (int p = 0; p < pages; ++p) {
        // Must come before the page's drawing, because setpagedevice starts a blank page and
        // resets the graphics state, colour included.
        ps += std::string("<< /PageSize [") + size + "] >> setpagedevice\n";
        // The bar grows by 50 points a page, from 100 on the first to 200 on the third, so no two
        // pages look alike.
        ps += "0.2 0.4 0.8 setrgbcolor 20 20 200 " + std::to_string(100 + 50 * p) + " rectfill\n";
        ps += "0 0 0 setrgbcolor /Helvetica findfont 30 scalefont setfont 30 300 moveto (Page " +
              std::to_string(p + 1) + ") show showpage\n";
    }
    WriteText(dir + "/in.ps", ps);
    const std::string pdf = dir + "/in-" + std::to_string(pages) + ".pdf";
    Ran r = RunProgram({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                        "-sOutputFile=" + pdf, dir + "/in.ps"});
    EXPECT_EQ(r.status, 0) << r.err;
    return pdf;
}

// Red rises from left to right, green from top to bottom, and blue jumps from 40 to 220 at the
// middle, which gives both smooth tones and a hard edge. At x = 599 red is 599 * 255 / 600 = 254,
// within a byte.
std::string MakePng(const std::string& dir) {
    Picture p;
    p.width = 600;
    p.height = 400;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            p.rgb.push_back(static_cast<std::uint8_t>(x * 255 / p.width));
            p.rgb.push_back(static_cast<std::uint8_t>(y * 255 / p.height));
            p.rgb.push_back(x < p.width / 2 ? 40 : 220);
        }
    }
    WritePng(dir + "/in.png", p);
    return dir + "/in.png";
}

// A media that prints the 4 x 6 sheet without margins, and a quality of it other than its
// default.
qxprint::Settings BorderlessSettings() {
    for (const auto& m : qxprint::Choices(qxprint::ChoiceKind::Media)) {
        qxprint::Settings s;
        s.paper = kSmallPaper;
        s.media = m.code;
        s.borderless = true;
        try {
            // Throws when this media cannot print the sheet borderless, and the outer catch moves
            // on to the next media.
            const int def = qxprint::Describe(*qxprint::MakePlan(s)).quality;
            for (const auto& q : qxprint::Choices(qxprint::ChoiceKind::Quality)) {
                // The default quality is skipped because a job that lost its quality option would
                // print with it and look correct.
                if (q.code == def) continue;
                s.quality = q.code;
                try {
                    qxprint::MakePlan(s);
                    return s;
                } catch (const qxprint::Error&) {
                }
            }
        } catch (const qxprint::Error&) {
        }
    }
    ADD_FAILURE() << "no media prints 4 x 6 borderless at two qualities";
    return {};
}

// The colour setting other than the default that plain A4 offers.
qxprint::Settings ColourSettings() {
    qxprint::Settings s;
    const int def = qxprint::Describe(*qxprint::MakePlan(s)).colour;
    for (const auto& c : qxprint::Choices(qxprint::ChoiceKind::Colour)) {
        // Skipped for the same reason as the default quality: the option must change the job for
        // the test to notice its loss.
        if (c.code == def) continue;
        s.colour = c.code;
        try {
            qxprint::MakePlan(s);
            return s;
        } catch (const qxprint::Error&) {
        }
    }
    ADD_FAILURE() << "only one colour setting";
    return {};
}

TEST_F(ServerTest, PdfAndPngWithOptions) {
    const std::string pdf = MakePdf(files_->path(), 3, "288 432");
    const std::string png = MakePng(files_->path());

    qxprint::Settings small;
    small.paper = kSmallPaper;
    const qxprint::Settings borderless = BorderlessSettings();
    const qxprint::Settings colour = ColourSettings();
    qxprint::Settings gray = colour;
    gray.monochrome = true;
    gray.quality = qxcups::QualityForChoice("draft");
    qxprint::Settings smallDraft = small;
    smallDraft.quality = gray.quality;
    // The default sheet on photo paper: what a borderless size by the name the PPD gave it
    // before prints, as cupsd has the page rendered at the default size's margins.
    qxprint::Settings photoSheet;
    photoSheet.media = qxcups::MediaForChoice("photographic");
    const struct {
        const char* queue;
        std::string file;
        std::vector<std::string> options;
        qxprint::Settings settings;
        std::size_t pages;
    } cases[] = {
        {"pdf-small", pdf, {"-o", "media=4x6"}, small, 3},
        {"pdf-two",
         pdf,
         {"-o", "media=4x6", "-o", std::string(qxcups::kQuality) + "=draft", "-n", "2"},
         smallDraft,
         6},
        {"png-borderless",
         png,
         {"-o", "PageSize=" + qxcups::PageSizeName(kSmallPaper, true), "-o",
          std::string(qxcups::kMediaType) + "=" + qxcups::MediaChoice(*borderless.media), "-o",
          std::string(qxcups::kQuality) + "=" + qxcups::QualityChoice(*borderless.quality)},
         borderless,
         1},
        {"png-old-borderless-name",
         png,
         {"-o",
          "PageSize=" +
              qxcups::PageSizeName(qxprint::Describe(*qxprint::MakePlan({})).paper, false) +
              qxcups::kOldBorderlessSuffix,
          "-o", std::string(qxcups::kMediaType) + "=photographic"},
         photoSheet,
         1},
        {"png-colour",
         png,
         {"-o", "media=iso_a4_210x297mm", "-o",
          std::string(qxcups::kColourSetting) + "=" + qxcups::ColourChoice(*colour.colour)},
         colour,
         1},
        {"png-gray",
         png,
         {"-o", "PageSize=A4", "-o", "ColorModel=Gray", "-o",
          std::string(qxcups::kQuality) + "=draft", "-o",
          std::string(qxcups::kColourSetting) + "=" + qxcups::ColourChoice(*colour.colour)},
         gray,
         1},
    };
    std::vector<Job> each;
    for (const auto& c : cases) each.push_back({c.queue, c.options, c.file});
    const auto [jobs, outputs, ended] = PrintEach(each);
    ASSERT_TRUE(ended);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.queue);
        EXPECT_EQ(JobState(*server_, jobs[i]), IPP_JSTATE_COMPLETED) << server_->log();
        const std::vector<std::uint8_t> job = ReadFile(outputs[i]);
        const qxprint::PlanSummary plan = qxprint::Describe(*qxprint::MakePlan(c.settings));
        qxdecode::ParsedStream parsed = qxdecode::ParseStream(job);
        qxdecode::RebuildOptions o;
        o.ringSize = plan.ringSize;
        qxdecode::Rebuilt rebuilt = qxdecode::RebuildSheets(job, parsed, o);
        EXPECT_TRUE(parsed.problems.empty() && rebuilt.problems.empty());
        EXPECT_EQ(rebuilt.sheets.size(), c.pages);
        EXPECT_EQ(JobSetUp(job), ExpectedSetUp(c.settings));
        if (c.settings.monochrome && !rebuilt.sheets.empty()) {
            for (int p = 1; p < qxdecode::kPlanes; ++p) {
                long ink = 0;
                for (const auto& row : rebuilt.sheets[0].rows[p]) ink += !row.empty();
                EXPECT_EQ(ink, 0) << "plane " << qxdecode::PlaneName(p);
            }
        }
    }
}

// The sheets of a job, which must read back without a problem.
std::vector<qxdecode::Sheet> Sheets(const std::vector<std::uint8_t>& job, int ringSize) {
    qxdecode::ParsedStream parsed = qxdecode::ParseStream(job);
    qxdecode::RebuildOptions o;
    o.ringSize = ringSize;
    qxdecode::Rebuilt rebuilt = qxdecode::RebuildSheets(job, parsed, o);
    EXPECT_TRUE(parsed.problems.empty() && rebuilt.problems.empty());
    return rebuilt.sheets;
}

// However a client asks for copies, each page comes the number of times asked, in the order
// asked: of a PDF (pdftopdf makes collated copies itself, the printer the uncollated ones) and
// of a CUPS raster sent as the document (the filter makes them all).
TEST_F(ServerTest, CopiesInTheOrderAsked) {
    const std::string pdf = MakePdf(files_->path(), 3, "288 432");
    const std::vector<std::string> small = {"-o", "media=4x6", "-o",
                                            std::string(qxcups::kQuality) + "=draft"};
    const std::string raster = files_->path() + "/in.ras";
    {
        RunOptions o;
        o.stdoutFile = raster;
        std::vector<std::string> argv = {"cupsfilter", "-p", QX_PPD_PATH, "-m",
                                         "application/vnd.cups-raster"};
        argv.insert(argv.end(), small.begin(), small.end());
        argv.push_back(pdf);
        Ran r = RunProgram(argv, o);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const struct {
        const char* queue;
        const std::string& file;
        std::vector<std::string> options;
        std::vector<int> order;  // the document's page of each sheet
    } cases[] = {
        {"copies-collate", pdf, {"-n", "2", "-o", "Collate=True"}, {0, 1, 2, 0, 1, 2}},
        {"copies-collated-handling",
         pdf,
         {"-n", "2", "-o", "multiple-document-handling=separate-documents-collated-copies"},
         {0, 1, 2, 0, 1, 2}},
        {"copies-uncollated", pdf, {"-n", "2", "-o", "Collate=False"}, {0, 0, 1, 1, 2, 2}},
        {"copies-default", pdf, {"-o", "copies=3"}, {0, 0, 0, 1, 1, 1, 2, 2, 2}},
        {"copies-raster-collate", raster, {"-n", "2", "-o", "Collate=True"}, {0, 1, 2, 0, 1, 2}},
        {"copies-raster", raster, {"-n", "2"}, {0, 0, 1, 1, 2, 2}},
    };
    std::vector<Job> each;
    for (const auto& c : cases) {
        each.push_back({c.queue, small, c.file});
        each.back().options.insert(each.back().options.end(), c.options.begin(), c.options.end());
    }
    const auto [jobs, outputs, ended] = PrintEach(each);
    ASSERT_TRUE(ended);
    qxprint::Settings settings;
    settings.paper = kSmallPaper;
    settings.quality = qxcups::QualityForChoice("draft");
    const int ring = qxprint::Describe(*qxprint::MakePlan(settings)).ringSize;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.queue);
        EXPECT_EQ(JobState(*server_, jobs[i]), IPP_JSTATE_COMPLETED) << server_->log();
        const auto sheets = Sheets(ReadFile(outputs[i]), ring);
        ASSERT_EQ(sheets.size(), c.order.size());
        for (std::size_t a = 0; a < sheets.size(); ++a) {
            for (std::size_t b = a + 1; b < sheets.size(); ++b) {
                EXPECT_EQ(sheets[a].rows == sheets[b].rows, c.order[a] == c.order[b])
                    << "sheets " << a << ", " << b;
            }
        }
    }
}

// The values of a printer attribute of a queue, as an IPP client reads them.
std::vector<int> PrinterEnums(const CupsServer& server, const std::string& queue,
                              const char* name) {
    http_t* http = httpConnect2("127.0.0.1", std::stoi(server.server().substr(10)), nullptr,
                                AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (!http) return {};
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    const std::string uri = "ipp://" + server.server() + "/printers/" + queue;
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 name);
    ipp_t* response = cupsDoRequest(http, request, "/");
    std::vector<int> values;
    if (ipp_attribute_t* a = response ? ippFindAttribute(response, name, IPP_TAG_ENUM) : nullptr) {
        for (int i = 0; i < ippGetCount(a); ++i) values.push_back(ippGetInteger(a, i));
    }
    ippDelete(response);
    httpClose(http);
    return values;
}

// Every attribute of a name that a queue's Get-Printer-Attributes answer holds, each as its
// values joined with ','.
std::vector<std::string> PrinterAttributes(const CupsServer& server, const std::string& queue,
                                           const char* name) {
    http_t* http = httpConnect2("127.0.0.1", std::stoi(server.server().substr(10)), nullptr,
                                AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (!http) return {};
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    const std::string uri = "ipp://" + server.server() + "/printers/" + queue;
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 name);
    ipp_t* response = cupsDoRequest(http, request, "/");
    std::vector<std::string> found;
    for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
        if (!ippGetName(a) || std::strcmp(ippGetName(a), name) != 0) continue;
        std::string values;
        for (int i = 0; i < ippGetCount(a); ++i) {
            const char* v = ippGetString(a, i, nullptr);
            values += (i ? "," : "") + std::string(v ? v : "");
        }
        found.push_back(values);
    }
    ippDelete(response);
    httpClose(http);
    return found;
}

// The queue shows the four inks as its markers, each attribute once however many jobs it has
// printed (cupsd adds another printer-supply-description each time a filter reports the
// marker names, the same ones too).
TEST_F(ServerTest, TheInksAreTheQueuesMarkersOnce) {
    const std::string png = MakePng(files_->path());
    const std::string queue = "markers";
    AddQueue(queue);
    for (int i = 0; i < 3; ++i) {
        const int job = Submit(queue, {"-o", "media=4x6"}, png);
        ASSERT_TRUE(WaitForJobs(*server_, {job}, kJobSeconds)) << server_->log();
        ASSERT_EQ(JobState(*server_, job), IPP_JSTATE_COMPLETED) << server_->log();
    }
    const std::vector<std::string> inks{"Black,Yellow,Magenta,Cyan"};
    EXPECT_EQ(PrinterAttributes(*server_, queue, "marker-names"), inks);
    EXPECT_EQ(PrinterAttributes(*server_, queue, "printer-supply-description"), inks);
    EXPECT_EQ(PrinterAttributes(*server_, queue, "marker-colors"),
              std::vector<std::string>{"#000000,#FFFF00,#FF00FF,#00FFFF"});
}

// An IPP client finds each standard size under its own name and dimensions, as libcups's
// media lookup finds it in the queue's media-col-database: with the printer's margins, and
// those the database prints without margins also with zero margins, exactly (A4 is 210 x 297
// mm there, not the 210.02 x 297.01 of the database's dots).
TEST_F(ServerTest, StandardSizesAreOfferedExactlyWithAndWithoutMargins) {
    const std::string queue = "sizes";
    AddQueue(queue);
    // The destination's information is asked of the server its URI names: this test's.
    cupsSetServer(server_->server().c_str());
    http_t* http = CUPS_HTTP_DEFAULT;
    cups_dest_t* dest = cupsGetNamedDest(http, queue.c_str(), nullptr);
    ASSERT_NE(dest, nullptr) << cupsLastErrorString();
    cups_dinfo_t* info = cupsCopyDestInfo(http, dest);
    ASSERT_NE(info, nullptr) << cupsLastErrorString();
    const struct {
        const char* name;
        int width, length;
        bool borderless;
    } cases[] = {
        {"iso_a4_210x297mm", 21000, 29700, true},   {"na_letter_8.5x11in", 21590, 27940, true},
        {"na_index-4x6_4x6in", 10160, 15240, true}, {"iso_a5_148x210mm", 14800, 21000, false},
        {"jis_b5_182x257mm", 18200, 25700, false},  {"iso_dl_110x220mm", 11000, 22000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cups_size_t size{};
        ASSERT_TRUE(
            cupsGetDestMediaByName(http, dest, info, c.name, CUPS_MEDIA_FLAGS_EXACT, &size));
        EXPECT_EQ(size.width, c.width);
        EXPECT_EQ(size.length, c.length);
        EXPECT_GT(size.left, 0);
        EXPECT_GT(size.top, 0);
        const bool found = cupsGetDestMediaByName(
            http, dest, info, c.name, CUPS_MEDIA_FLAGS_BORDERLESS | CUPS_MEDIA_FLAGS_EXACT, &size);
        EXPECT_EQ(found, c.borderless);
        if (found) {
            EXPECT_EQ(size.width, c.width);
            EXPECT_EQ(size.length, c.length);
            EXPECT_EQ(std::vector<int>({size.left, size.bottom, size.right, size.top}),
                      std::vector<int>({0, 0, 0, 0}));
        }
    }
    cupsFreeDestInfo(info);
    cupsFreeDests(1, dest);
    cupsSetServer(nullptr);
}

// The standard IPP job attributes, as lp passes them to cupsd, reach the driver's settings:
// the queue offers IPP's three qualities, and each attribute prints as the settings it names.
TEST_F(ServerTest, IppOptionsReachTheDriver) {
    const std::string pdf = MakePdf(files_->path(), 2, "288 432");
    const std::string a4 = MakePdf(files_->path(), 1, "595 842");
    const std::vector<std::string> small = {"-o", "media=4x6"};
    const int plain = *qxcups::MediaForChoice("stationery");
    const int photo = *qxcups::MediaForChoice("photographic");
    const int draft = *qxcups::QualityForChoice("draft");
    qxprint::Settings borderless = SmallSheet(photo, std::nullopt);
    borderless.borderless = true;
    qxprint::Settings mono = SmallSheet(plain, std::nullopt);
    mono.monochrome = true;
    const struct {
        const char* queue;
        const std::string& file;
        std::vector<std::string> options;
        qxprint::Settings settings;
    } cases[] = {
        {"ipp-draft", pdf, {"-o", "media=4x6", "-o", "print-quality=3"}, SmallSheet(plain, draft)},
        {"ipp-high",
         pdf,
         {"-o", "media=4x6", "-o", "print-quality=5"},
         SmallSheet(plain, *qxcups::QualityForChoice("high"))},
        // Photo paper's draft: the coarsest quality it offers.
        {"ipp-photo-draft",
         pdf,
         {"-o", "media=4x6", "-o", "media-type=photographic", "-o", "print-quality=3"},
         SmallSheet(photo, *qxcups::QualityForChoice("fast"))},
        {"ipp-media-type",
         pdf,
         {"-o", "media=4x6", "-o", "media-type=photographic"},
         SmallSheet(photo, std::nullopt)},
        {"ipp-media-col",
         pdf,
         {"-o",
          "media-col={media-size={x-dimension=10160 y-dimension=15240} "
          "media-type=photographic}"},
         SmallSheet(photo, std::nullopt)},
        // Zero margins: the borderless size (4x6.Fullbleed) that CUPS offers for them.
        {"ipp-media-col-borderless",
         pdf,
         {"-o",
          "media-col={media-size={x-dimension=10160 y-dimension=15240} media-bottom-margin=0 "
          "media-left-margin=0 media-right-margin=0 media-top-margin=0 "
          "media-type=photographic}"},
         borderless},
        {"ipp-monochrome", pdf, {"-o", "media=4x6", "-o", "print-color-mode=monochrome"}, mono},
        // The printer prints one side: two-sided jobs print their pages one a sheet.
        {"ipp-sides",
         pdf,
         {"-o", "media=4x6", "-o", "sides=two-sided-long-edge"},
         SmallSheet(plain, std::nullopt)},
        {"ipp-scaling-none",
         a4,
         {"-o", "media=4x6", "-o", "print-scaling=none"},
         SmallSheet(plain, std::nullopt)},
        {"ipp-scaling-fit",
         a4,
         {"-o", "media=4x6", "-o", "print-scaling=fit"},
         SmallSheet(plain, std::nullopt)},
    };
    std::vector<Job> each;
    for (const auto& c : cases) each.push_back({c.queue, c.options, c.file});
    const auto [jobs, outputs, ended] = PrintEach(each);
    ASSERT_TRUE(ended);
    EXPECT_EQ(PrinterEnums(*server_, cases[0].queue, "print-quality-supported"),
              (std::vector<int>{IPP_QUALITY_DRAFT, IPP_QUALITY_NORMAL, IPP_QUALITY_HIGH}));
    std::vector<std::vector<qxdecode::Sheet>> printed;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.queue);
        EXPECT_EQ(JobState(*server_, jobs[i]), IPP_JSTATE_COMPLETED) << server_->log();
        const std::vector<std::uint8_t> job = ReadFile(outputs[i]);
        EXPECT_EQ(JobSetUp(job), ExpectedSetUp(c.settings));
        printed.push_back(Sheets(job, qxprint::Describe(*qxprint::MakePlan(c.settings)).ringSize));
        EXPECT_EQ(printed.back().size(), &c.file == &pdf ? 2u : 1u);
        if (c.settings.monochrome && !printed.back().empty()) {
            for (int p = 1; p < qxdecode::kPlanes; ++p) {
                long ink = 0;
                for (const auto& row : printed.back()[0].rows[p]) ink += !row.empty();
                EXPECT_EQ(ink, 0) << "plane " << qxdecode::PlaneName(p);
            }
        }
    }
    // An A4 page on the small sheet: cut to it, or made to fit.
    ASSERT_FALSE(printed[printed.size() - 1].empty() || printed[printed.size() - 2].empty());
    EXPECT_NE(printed[printed.size() - 1][0].rows, printed[printed.size() - 2][0].rows);
}

// The ink of each plane of a job's first sheet (K, Y, M, C), as a preview shows its dots.
std::array<double, 4> InkOf(const std::vector<qxdecode::Sheet>& sheets,
                            const qxprint::PlanSummary& plan) {
    std::array<double, 4> ink{};
    if (sheets.empty()) return ink;
    for (int p = 0; p < qxdecode::kPlanes; ++p) {
        const int bits = plan.planes[p].bits;
        for (const auto& row : sheets[0].rows[p]) {
            const int width = static_cast<int>(row.size()) * 8 / bits;
            for (std::uint8_t v : qxdecode::UnpackRow(row, bits, width))
                ink[p] += qxprint::PreviewDotInk(v, bits);
        }
    }
    return ink;
}

// The generated PPD with the values of some of its attributes replaced, written for a queue;
// its path.
std::string PpdWith(const std::string& queue, const std::map<std::string, std::string>& values) {
    const auto generated = ReadFile(QX_PPD_PATH);
    std::string ppd(generated.begin(), generated.end());
    for (const auto& [keyword, value] : values) {
        const auto at = ppd.find("*" + keyword + ": \"");
        EXPECT_NE(at, std::string::npos) << keyword;
        if (at == std::string::npos) continue;
        ppd.replace(at, ppd.find('\n', at) - at, "*" + keyword + ": \"" + value + "\"");
    }
    const std::string path = ServerTestFiles() + "/" + queue + ".ppd";
    WriteText(path, ppd);
    return path;
}

// A calibration of a queue's tone tables (qxtool calibrate into the queue's directory below the
// calibration directory its PPD names) reaches the paper: the next job goes through the
// calibrated copy, which an INFO: line names, and differs from the job before only in the
// plane of the ink calibrated.
TEST_F(ServerTest, ACalibrationChangesThePlaneOfItsInkAlone) {
    const std::string tables = files_->path() + "/tables", calibration = files_->path() + "/cal";
    const std::string queue = "calibrated";
    for (const std::string& d : {tables, calibration, calibration + "/" + queue})
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
    WriteFile(tables + "/qxtone40.tbl", ReadFile(QX_EXAMPLE_TABLE));
    // The queue's PPD names the test's directories in place of the installed ones.
    const std::string output =
        AddQueue(queue, PpdWith(queue, {{qxcups::kToneTableDirAttr, tables},
                                        {qxcups::kCalibrationDirAttr, calibration}}));

    const qxprint::Settings small = SmallSheet(std::nullopt, std::nullopt);
    const qxprint::PlanSummary plan = qxprint::Describe(*qxprint::MakePlan(small));
    const std::string png = MakePng(files_->path());
    auto print = [&] {
        const int job = Submit(queue, {"-o", "media=4x6"}, png);
        EXPECT_TRUE(WaitForJobs(*server_, {job}, kJobSeconds)) << server_->log();
        EXPECT_EQ(JobState(*server_, job), IPP_JSTATE_COMPLETED) << server_->log();
        return Sheets(ReadFile(output), plan.ringSize);
    };
    const auto before = print();
    EXPECT_NE(server_->log(200).find("tone curves of " + tables + "/qxtone40.tbl"),
              std::string::npos)
        << server_->log();

    // Magenta with the curve of -3, the other inks as they are.
    const qxprint::CalibrationKeys keys = qxprint::CalibrationKeysFor(plan.media);
    Ran r = RunProgram({QXTOOL_PATH,
                        "calibrate",
                        "--source",
                        "qxtone40.tbl",
                        "--source-dir",
                        tables,
                        "--calibration-dir",
                        calibration + "/" + queue,
                        "--prefix",
                        qxprint::kCalibrationListPrefix,
                        "--key1",
                        std::to_string(keys.key1),
                        "--key2",
                        std::to_string(keys.key2),
                        "--key3",
                        std::to_string(keys.key3),
                        "--key4",
                        std::to_string(keys.key4),
                        "--adjust",
                        "0,0,-3,0"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto after = print();
    EXPECT_NE(
        server_->log(200).find("tone curves of " + calibration + "/" + queue + "/qxtone41.tbl"),
        std::string::npos)
        << server_->log();

    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(after.size(), 1u);
    constexpr int kMagenta = 2;
    for (int p = 0; p < qxdecode::kPlanes; ++p) {
        EXPECT_EQ(after[0].rows[p] == before[0].rows[p], p != kMagenta)
            << "plane " << qxdecode::PlaneName(p);
    }
    const auto was = InkOf(before, plan), now = InkOf(after, plan);
    EXPECT_GT(std::abs(now[kMagenta] - was[kMagenta]), was[kMagenta] / 20)
        << was[kMagenta] << " " << now[kMagenta];
}

// A queue's PPD may name a printer profile of one's own (here another media's ink model, as
// the print library writes it): its jobs go through it in place of the media's own, as an
// INFO: line says, and differ from the same job on a queue without it; a file that is no
// printer profile stops the job with an ERROR: line naming it.
TEST_F(ServerTest, TheOutputProfileThePpdNamesIsTheJobs) {
    const qxprint::Settings small = SmallSheet(std::nullopt, std::nullopt);
    const qxprint::PlanSummary plan = qxprint::Describe(*qxprint::MakePlan(small));
    const std::string mine = qxprint::InkModelProfileName(*qxprint::MakePlan(small));
    std::optional<qxprint::Settings> other;
    for (const auto& m : qxprint::Choices(qxprint::ChoiceKind::Media)) {
        qxprint::Settings s;
        s.media = m.code;
        try {
            if (!other && qxprint::InkModelProfileName(*qxprint::MakePlan(s)) != mine) other = s;
        } catch (const qxprint::Error&) {
        }
    }
    ASSERT_TRUE(other);
    const std::string profile = files_->path() + "/own.icc", notes = files_->path() + "/notes.icc";
    qxprint::WriteInkModelProfile(*qxprint::MakePlan(*other), profile);
    WriteText(notes, "not a profile");
    const std::string png = MakePng(files_->path());
    std::vector<std::string> outputs;
    std::vector<int> ids;
    for (const auto& [queue, value] : {std::pair{"profile-none", std::string()},
                                       {"profile-own", profile},
                                       {"profile-bad", notes}}) {
        outputs.push_back(AddQueue(queue, PpdWith(queue, {{qxcups::kOutputProfileAttr, value}})));
        ids.push_back(Submit(queue, {"-o", "media=4x6"}, png));
    }
    ASSERT_TRUE(WaitForJobs(*server_, ids, kJobSeconds)) << States(ids) << server_->log();
    EXPECT_EQ(JobState(*server_, ids[0]), IPP_JSTATE_COMPLETED) << server_->log();
    EXPECT_EQ(JobState(*server_, ids[1]), IPP_JSTATE_COMPLETED) << server_->log();
    EXPECT_NE(JobState(*server_, ids[2]), IPP_JSTATE_COMPLETED);
    const std::string log = server_->log(400);
    EXPECT_NE(log.find("colours through " + profile), std::string::npos) << log;
    EXPECT_NE(log.find("[Job " + std::to_string(ids[2]) + "] " + notes), std::string::npos) << log;
    const auto without = Sheets(ReadFile(outputs[0]), plan.ringSize);
    const auto with = Sheets(ReadFile(outputs[1]), plan.ringSize);
    ASSERT_EQ(without.size(), 1u);
    ASSERT_EQ(with.size(), 1u);
    EXPECT_NE(with[0].rows, without[0].rows);
}

// Settings the media does not offer together print with the nearest that it does, and the job
// says which in its state message, as a person sees it in CUPS.
TEST_F(ServerTest, RefusedSettingsPrintTheNearestAndSaySo) {
    const std::string pdf = MakePdf(files_->path(), 1, "288 432");
    const int plain = *qxcups::MediaForChoice("stationery");
    const int coated = *qxcups::MediaForChoice("stationery-coated");
    const struct {
        const char* queue;
        std::vector<std::string> options;
        qxprint::Settings settings;
        const char* message;
    } cases[] = {
        {"refused-quality",
         {"-o", "media=4x6", "-o", std::string(qxcups::kQuality) + "=fast"},
         SmallSheet(plain, qxcups::QualityForChoice("normal"), false),
         "fast quality is not offered for 4X6 on plain paper; printing normal quality"},
        {"refused-borderless",
         {"-o", "PageSize=" + qxcups::PageSizeName(kSmallPaper, true), "-o",
          std::string(qxcups::kMediaType) + "=stationery-coated"},
         SmallSheet(coated, std::nullopt, false),
         "borderless is not offered for 4X6 on special paper 1; printing with margins"},
    };
    std::vector<Job> each;
    for (const auto& c : cases) each.push_back({c.queue, c.options, pdf});
    const auto [jobs, outputs, ended] = PrintEach(each);
    ASSERT_TRUE(ended);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.queue);
        EXPECT_EQ(JobState(*server_, jobs[i]), IPP_JSTATE_COMPLETED) << server_->log();
        EXPECT_EQ(JobSetUp(ReadFile(outputs[i])), ExpectedSetUp(c.settings));
        EXPECT_NE(JobMessage(*server_, jobs[i]).find(c.message), std::string::npos)
            << JobMessage(*server_, jobs[i]);
    }
}

// A CUPS command file, as the web page's "Clean Print Heads" sends it, reaches the printer as
// the maintenance block.
TEST_F(ServerTest, CleanCommandThroughTheCommandFilter) {
    const std::string output = AddQueue("clean");
    WriteText(files_->path() + "/clean.cmd", "#CUPS-COMMAND\nClean all\n");
    // Naming the format spares cupsd from guessing the file's type, so the job is sure to be
    // treated as a command file.
    const int job = Submit("clean", {"-o", "document-format=application/vnd.cups-command"},
                           files_->path() + "/clean.cmd");
    ASSERT_GT(job, 0);
    ASSERT_TRUE(WaitForJobs(*server_, {job}, kJobSeconds)) << States({job}) << server_->log();
    EXPECT_EQ(JobState(*server_, job), IPP_JSTATE_COMPLETED);
    // The whole output must equal the block, so a stray byte before or after it fails too.
    EXPECT_EQ(ReadFile(output), qxprint::MaintenanceBlock({*qxprint::MaintenanceCode("cleaning")}));
}

TEST_F(ServerTest, CancelWhilePrintingLeavesTheQueueWorking) {
    const std::string output = AddQueue("cancel");
    const std::string big = MakePdf(files_->path(), 12, "595 842");
    const int job = Submit("cancel", {"-o", "PageSize=A4"}, big);
    ASSERT_GT(job, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kJobSeconds);
    while (JobState(*server_, job) < IPP_JSTATE_PROCESSING &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(JobState(*server_, job), IPP_JSTATE_PROCESSING);
    // Some pages in, while the filters are at work.
    while (ReadFile(output).size() < 100000 && JobState(*server_, job) == IPP_JSTATE_PROCESSING &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Ran c = server_->Client({"cancel", std::to_string(job)});
    EXPECT_EQ(c.status, 0) << c.err;
    ASSERT_TRUE(WaitForJobs(*server_, {job}, kJobSeconds));
    EXPECT_EQ(JobState(*server_, job), IPP_JSTATE_CANCELED);
    // The job is cancelled at once; its filters end the page and the job after it, and the
    // queue is idle once they have.
    bool idle = false;
    while (!idle && std::chrono::steady_clock::now() < deadline) {
        idle = server_->Client({"lpstat", "-p", "cancel"}).out.find("is idle") != std::string::npos;
        if (!idle) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(idle);
    // What reached the device is whole commands, and the job was ended: the page being printed
    // was finished and the job's end commands followed.
    const std::vector<std::uint8_t> partial = ReadFile(output);
    const qxdecode::ParsedStream parsed = qxdecode::ParseStream(partial);
    EXPECT_TRUE(parsed.problems.empty());
    ASSERT_FALSE(parsed.commands.empty());
    EXPECT_EQ(parsed.commands.back().kind, qxdecode::CommandKind::Reset);

    EXPECT_EQ(kill(server_->pid(), 0), 0);
    Ran state = server_->Client({"lpstat", "-p", "cancel"});
    EXPECT_NE(state.out.find("enabled"), std::string::npos) << state.out;
    const int next = Submit("cancel", {"-o", "media=4x6"}, MakePdf(files_->path(), 1, "288 432"));
    ASSERT_TRUE(WaitForJobs(*server_, {next}, kJobSeconds));
    EXPECT_EQ(JobState(*server_, next), IPP_JSTATE_COMPLETED);
    qxprint::Settings small;
    small.paper = kSmallPaper;
    EXPECT_EQ(JobSetUp(ReadFile(output)), ExpectedSetUp(small));
}

}  // namespace
