// The printer application as its clients see it: one server for the whole program, started in
// a scratch directory on a loopback port, with printers on file devices. CUPS's own ipptool
// test files, jobs of every accepted format decoded again, bad documents, the pages' login
// and form protection, a load of concurrent clients, and the state kept across a restart.
// (Documents the printer does not print, or damaged ones: formats_test.cpp.)
#include <arpa/inet.h>
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <png.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "documents.h"
#include "harness.h"
#include "qxcore/print.h"

namespace qxtest {
namespace {

constexpr milliseconds kIppTool(300000);
constexpr milliseconds kJobDone(120000);
constexpr milliseconds kLoadDone(240000);
constexpr milliseconds kDeviceClosed(10000);  // a job's last bytes after it is reported done
constexpr long kRssSlackKiB = 24 * 1024;      // allocator arenas and caches the load leaves
constexpr int kGridCols = 6, kGridRows = 8;
constexpr double kMinLikeness = 0.7;
constexpr int kIppAborted = 8, kIppCompleted = 9;
constexpr int kDraft = 3;  // print-quality: the load's small jobs at the lowest resolution

std::string gScratch;
Server* gServer = nullptr;

class ServerEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        gScratch = MakeScratch("qxprinter");
        ASSERT_FALSE(gScratch.empty());
        for (const char* d :
             {"out-jobs", "out-web", "out-load", "out-bad", "docs", "tables", "profiles"}) {
            mkdir((gScratch + "/" + d).c_str(), 0755);
        }
        // The calibration page's table directory holds the installed tone-table file.
        WriteFile(gScratch + "/tables/qxtone40.tbl", ReadFile(QX_EXAMPLE_TABLE));
        gServer = new Server(gScratch, "srv");
        gServer->WithOption("profile-directory=" + gScratch + "/profiles");
        ASSERT_TRUE(gServer->Start()) << ReadFile(gServer->log());
        ASSERT_TRUE(gServer->AddPrinter("ipp", "file:///dev/null"));
        ASSERT_TRUE(gServer->AddPrinter("jobs", "file://" + gScratch + "/out-jobs"));
        ASSERT_TRUE(gServer->AddPrinter("web", "file://" + gScratch + "/out-web"));
        ASSERT_TRUE(gServer->AddPrinter("load", "file://" + gScratch + "/out-load"));
        ASSERT_TRUE(gServer->AddPrinter("bad", "file://" + gScratch + "/out-bad"));
    }
    void TearDown() override {
        delete gServer;
        gServer = nullptr;
        if (!::testing::UnitTest::GetInstance()->Failed()) RemoveTree(gScratch);
    }
};

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

http_t* Connect() {
    return httpConnect2("127.0.0.1", gServer->port(), nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1,
                        30000, nullptr);
}

// Print-Job of a file; the job id, 0 when refused.
int Submit(http_t* http, const std::string& printer, const std::string& file,
           const std::string& format, const std::string& name,
           const std::map<std::string, std::string>& keywords = {}, int quality = 0) {
    ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
    const std::string uri = gServer->Uri(printer);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "test");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 format.c_str());
    for (const auto& [k, v] : keywords) {
        ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, k.c_str(), nullptr, v.c_str());
    }
    if (quality) ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_ENUM, "print-quality", quality);
    ipp_t* response =
        cupsDoFileRequest(http, request, ("/ipp/print/" + printer).c_str(), file.c_str());
    int id = 0;
    if (response && ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING) {
        if (ipp_attribute_t* a = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER)) {
            id = ippGetInteger(a, 0);
        }
    }
    ippDelete(response);
    return id;
}

struct JobState {
    int state = 0;
    std::string message, reasons;
};

JobState GetJob(http_t* http, const std::string& printer, int id) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const std::string uri = gServer->Uri(printer);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    ipp_t* response = cupsDoRequest(http, request, ("/ipp/print/" + printer).c_str());
    JobState s;
    if (ipp_attribute_t* a = ippFindAttribute(response, "job-state", IPP_TAG_ENUM)) {
        s.state = ippGetInteger(a, 0);
    }
    if (ipp_attribute_t* a = ippFindAttribute(response, "job-state-message", IPP_TAG_TEXT)) {
        s.message = ippGetString(a, 0, nullptr);
    }
    if (ipp_attribute_t* a = ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD)) {
        for (int i = 0; i < ippGetCount(a); ++i)
            s.reasons += std::string(ippGetString(a, i, nullptr)) + " ";
    }
    ippDelete(response);
    return s;
}

JobState WaitForJob(http_t* http, const std::string& printer, int id) {
    const auto end = std::chrono::steady_clock::now() + kJobDone;
    JobState s;
    while (std::chrono::steady_clock::now() < end) {
        s = GetJob(http, printer, id);
        if (s.state >= IPP_JSTATE_CANCELED) return s;
        std::this_thread::sleep_for(milliseconds(100));
    }
    return s;
}

// The printer's answer to a Get-Printer-Attributes asking for `name` alone (ippDelete it).
ipp_t* PrinterAttribute(http_t* http, const std::string& printer, const char* name) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    const std::string uri = gServer->Uri(printer);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 name);
    return cupsDoRequest(http, request, ("/ipp/print/" + printer).c_str());
}

int PrinterInteger(http_t* http, const std::string& printer, const char* name) {
    ipp_t* response = PrinterAttribute(http, printer, name);
    int v = -1;
    if (ipp_attribute_t* a = ippFindAttribute(response, name, IPP_TAG_ZERO))
        v = ippGetInteger(a, 0);
    ippDelete(response);
    return v;
}

std::vector<std::string> PrinterStrings(http_t* http, const std::string& printer,
                                        const char* name) {
    ipp_t* response = PrinterAttribute(http, printer, name);
    std::vector<std::string> out;
    if (ipp_attribute_t* a = ippFindAttribute(response, name, IPP_TAG_ZERO)) {
        for (int i = 0; i < ippGetCount(a); ++i) {
            char buf[256];
            if (ippGetValueTag(a) == IPP_TAG_RESOLUTION) {
                ipp_res_t units;
                int y = 0;
                int x = ippGetResolution(a, i, &y, &units);
                std::snprintf(buf, sizeof buf, "%d", x);
                out.push_back(buf);
            } else if (const char* s = ippGetString(a, i, nullptr)) {
                out.push_back(s);
            }
        }
    }
    ippDelete(response);
    return out;
}

long ResidentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// ---- CUPS's ipptool test files --------------------------------------------------------------

std::string IppToolDir() { return "/usr/share/cups/ipptool"; }

int IppTool(const std::string& printer, const std::string& test, const std::string& cwd,
            const std::vector<std::string>& extra, const std::string& log) {
    std::vector<std::string> argv = {"ipptool", "-t", "-T", "30", "-I"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(gServer->Uri(printer));
    argv.push_back(test);
    return Run(argv, log, kIppTool, cwd);
}

// CUPS's test files in a directory of their own, beside the documents they name (their
// PostScript tests skip themselves: the printer does not take PostScript).
std::string IppToolWork(const std::string& dir) {
    for (const char* t :
         {"get-printer-attributes.test", "ipp-everywhere.test", "ipp-2.0.test", "ipp-1.1.test"}) {
        WriteFile(dir + "/" + t, ReadFile(IppToolDir() + "/" + t));
    }
    for (const auto& [name, size] :
         {std::pair{"document-a4", kA4}, std::pair{"document-letter", kLetter}}) {
        MakeDocument(dir, std::string(name) + ".pdf", size, "pdfwrite", 72);
        WriteFile(dir + "/" + name + ".ps", TestPagePostScript(size.widthPt, size.heightPt));
    }
    return MakeDocument(dir, "ipptool.jpg", k4x6, "jpeg", 100);
}

// ipptool's report: every failed test and what it expected, as "NAME: EXPECTED ..." lines.
std::vector<std::string> Failures(const std::string& log) {
    std::vector<std::string> out;
    std::istringstream in(ReadFile(log));
    std::string line, current;
    bool failed = false;
    while (std::getline(in, line)) {
        if (line.find("[FAIL]") != std::string::npos) {
            current = line.substr(0, line.find("[FAIL]"));
            while (!current.empty() && current.back() == ' ') current.pop_back();
            while (!current.empty() && current.front() == ' ') current.erase(current.begin());
            failed = true;
        } else if (line.find("[PASS]") != std::string::npos ||
                   line.find("[SKIP]") != std::string::npos) {
            failed = false;
        } else if (failed && line.find("EXPECTED:") != std::string::npos) {
            out.push_back(current + ": " + line.substr(line.find("EXPECTED:")));
        }
    }
    return out;
}

// The printer has been up for a second: ipptool wants printer-up-time above 0.
void WaitUpTime(const std::string& printer) {
    http_t* http = Connect();
    for (int i = 0; http && i < 40 && PrinterInteger(http, printer, "printer-up-time") < 1; ++i) {
        std::this_thread::sleep_for(milliseconds(100));
    }
    if (http) httpClose(http);
}

// What a client (libcups, which calls a loopback server "localhost") reads of the printer: its
// addresses under the address the server listens on, no certification it does not have, a
// JPEG size limit, icons of its own, and labels for the media types a client has no name of
// its own for.
TEST(IppTool, AClientReadsTheServersAddressesAndTheMediaLabels) {
    http_t* http = Connect();
    ASSERT_NE(http, nullptr);
    const std::string host = "127.0.0.1:" + std::to_string(gServer->port()) + "/";
    for (const char* name :
         {"printer-uri-supported", "printer-more-info", "printer-icons", "printer-strings-uri"}) {
        const auto uris = PrinterStrings(http, "ipp", name);
        ASSERT_FALSE(uris.empty()) << name;
        for (const auto& uri : uris) {
            EXPECT_NE(uri.find("://" + host), std::string::npos) << name << " " << uri;
        }
    }
    ipp_t* response = PrinterAttribute(http, "ipp", "all");
    EXPECT_EQ(ippFindAttribute(response, "mopria-certified", IPP_TAG_ZERO), nullptr);
    ipp_attribute_t* jpeg = ippFindAttribute(response, "jpeg-k-octets-supported", IPP_TAG_RANGE);
    ASSERT_NE(jpeg, nullptr);
    int upper = 0;
    ippGetRange(jpeg, 0, &upper);
    EXPECT_GT(upper, 0);
    ippDelete(response);

    // Icons of the application's own at the sizes PAPPL gives, not PAPPL's.
    const auto icons = PrinterStrings(http, "ipp", "printer-icons");
    ASSERT_EQ(icons.size(), 3u);
    const std::string pappl = ReadFile(QX_PAPPL_LIBRARY);
    const unsigned kSizes[] = {48, 128, 512};
    for (std::size_t i = 0; i < icons.size(); ++i) {
        const HttpResponse icon =
            Http(gServer->port(), "GET", icons[i].substr(icons[i].find(host) + host.size() - 1));
        ASSERT_GT(icon.body.size(), 24u) << icons[i];
        EXPECT_EQ(icon.body.substr(1, 3), "PNG") << icons[i];
        const auto* ihdr = reinterpret_cast<const unsigned char*>(icon.body.data() + 16);
        const unsigned width = ihdr[0] << 24 | ihdr[1] << 16 | ihdr[2] << 8 | ihdr[3];
        EXPECT_EQ(width, kSizes[i]) << icons[i];
        EXPECT_FALSE(pappl.empty()) << QX_PAPPL_LIBRARY;
        EXPECT_EQ(pappl.find(icon.body), std::string::npos) << icons[i];
    }

    const std::string strings = PrinterStrings(http, "ipp", "printer-strings-uri").front();
    httpClose(http);
    const HttpResponse labels =
        Http(gServer->port(), "GET", strings.substr(strings.find(host) + host.size() - 1));
    EXPECT_EQ(labels.status, 200);
    for (const char* type : {"photographic-2", "photographic-3", "photographic-4",
                             "stationery-coated-2", "stationery-coated-3", "stationery-coated-4"}) {
        EXPECT_NE(labels.body.find("\"media-type." + std::string(type) + "\" = \""),
                  std::string::npos)
            << type << "\n"
            << labels.body;
    }
}

TEST(IppTool, GetPrinterAttributesAndIpp20Pass) {
    WaitUpTime("ipp");
    const std::string dir = MakeScratch("ipptool");
    const std::string jpeg = IppToolWork(dir);
    ASSERT_FALSE(jpeg.empty());
    for (const char* test : {"get-printer-attributes.test", "ipp-2.0.test"}) {
        const std::string log = gScratch + "/" + test + ".log";
        EXPECT_EQ(IppTool("ipp", dir + "/" + test, dir, {"-f", jpeg}, log), 0) << test << ":\n"
                                                                               << ReadFile(log);
    }
    if (!HasFailure()) RemoveTree(dir);
}

// ipp-everywhere.test asks for the PWG sample files of every resolution and raster type the
// printer advertises; the PWG's sample files are not installed here, so equivalents are made
// with Ghostscript from the test page, under the names and at the sizes the test file uses.
// Its tests of other resolutions, of cmyk_8 and srgb_16 skip themselves: the printer
// advertises neither. Nothing fails.
TEST(IppTool, IppEverywherePassesWithTheSampleFiles) {
    http_t* http = Connect();
    ASSERT_NE(http, nullptr);
    const auto resolutions =
        PrinterStrings(http, "ipp", "pwg-raster-document-resolution-supported");
    const auto types = PrinterStrings(http, "ipp", "pwg-raster-document-type-supported");
    httpClose(http);
    ASSERT_FALSE(resolutions.empty());
    ASSERT_FALSE(types.empty());

    const std::string dir = MakeScratch("ippeve");
    const std::string jpeg = IppToolWork(dir);
    struct Sample {
        const char* base;
        PageSize size;
        int pages;
    };
    const Sample samples[] = {{"color.jpg-4x6", k4x6, 1}, {"gray.jpg-4x6", k4x6, 1},
                              {"document-a4", kA4, 2},    {"document-letter", kLetter, 2},
                              {"onepage-a4", kA4, 1},     {"onepage-letter", kLetter, 1}};
    std::vector<std::thread> makers;
    std::atomic<int> failures{0};
    for (const auto& dpi : resolutions) {
        for (const auto& type : types) {
            std::string kind = type;  // "sgray_8" -> "sgray-8"
            std::replace(kind.begin(), kind.end(), '_', '-');
            const std::string sub = dir + "/pwg-raster-samples-" + dpi + "dpi/" + kind;
            qxtest::Run({"mkdir", "-p", sub}, {}, milliseconds(5000));
            makers.emplace_back([&, sub, kind, type, dpi] {
                for (const auto& s : samples) {
                    const std::string name =
                        std::string(s.base) + "-" + kind + "-" + dpi + "dpi.pwg";
                    if (MakeDocument(sub, name, s.size, "pwgraster", std::stoi(dpi), type, s.pages)
                            .empty()) {
                        ++failures;
                    }
                }
            });
        }
    }
    for (auto& t : makers) t.join();
    ASSERT_EQ(failures, 0);
    // ipptool reads every file the test names before it runs; those of resolutions and types
    // the printer does not advertise are never sent (their tests skip), so they stay empty.
    std::istringstream lines(ReadFile(dir + "/ipp-everywhere.test"));
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find("FILE pwg-raster-samples-");
        if (at == std::string::npos) continue;
        const std::string file = dir + "/" + line.substr(at + 5);
        if (access(file.c_str(), F_OK) == 0) continue;
        qxtest::Run({"mkdir", "-p", file.substr(0, file.rfind('/'))}, {}, milliseconds(5000));
        WriteFile(file, {});
    }
    const std::string log = gScratch + "/ipp-everywhere.log";
    WaitUpTime("ipp");
    IppTool("ipp", dir + "/ipp-everywhere.test", dir, {"-f", jpeg}, log);
    const std::string passes = ReadFile(log);
    // Every sample file was printed, and nothing failed.
    for (const auto& dpi : resolutions) {
        EXPECT_NE(passes.find("Print color.jpg-4x6 @ " + dpi + "dpi, srgb-8 "), std::string::npos)
            << passes;
    }
    EXPECT_EQ(Failures(log), std::vector<std::string>{});
    EXPECT_NE(passes.find(", 0 failed,"), std::string::npos) << passes;
    if (!HasFailure()) RemoveTree(dir);
}

// ---- jobs of every accepted format ----------------------------------------------------------

struct FormatCase {
    const char* name;
    const char* device;  // Ghostscript's ("urf": written with libcups)
    const char* type;    // PWG raster type
    const char* mime;
    int dpi;
};

class Formats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Formats, PrintsAJobThatDecodesAndLooksLikeTheDocument) {
    const FormatCase& c = GetParam();
    const std::string dir = gScratch + "/docs";
    const std::string doc =
        std::string(c.device) == "urf"
            ? MakeAppleRaster(dir, c.name, kA4, c.dpi)
            : MakeDocument(dir, c.name, kA4, c.device, c.dpi, c.type ? c.type : "");
    ASSERT_FALSE(doc.empty()) << ReadFile(dir + "/gs.log");
    const std::string reference =
        MakeDocument(dir, std::string(c.name) + ".ref.png", kA4, "pnggray", 30);
    ASSERT_FALSE(reference.empty());

    http_t* http = Connect();
    ASSERT_NE(http, nullptr);
    const int id = Submit(http, "jobs", doc, c.mime, c.name);
    ASSERT_GT(id, 0);
    const JobState s = WaitForJob(http, "jobs", id);
    httpClose(http);
    ASSERT_EQ(s.state, kIppCompleted) << s.message << " " << s.reasons;

    const std::string job = gScratch + "/out-jobs/" + c.name + ".prn";
    const std::string preview = dir + "/" + c.name + ".preview.png";
    const std::string log = dir + "/" + c.name + ".decode.log";
    ASSERT_EQ(DecodeJob(job, preview, log), 0) << ReadFile(log);
    const auto printed = DarknessGrid(preview, kGridCols, kGridRows);
    const auto wanted = DarknessGrid(reference, kGridCols, kGridRows);
    EXPECT_GT(Correlation(printed, wanted), kMinLikeness);
}

INSTANTIATE_TEST_SUITE_P(
    EveryFormat, Formats,
    ::testing::Values(FormatCase{"pwg-srgb", "pwgraster", "srgb_8", "image/pwg-raster", 300},
                      FormatCase{"pwg-sgray", "pwgraster", "sgray_8", "image/pwg-raster", 300},
                      FormatCase{"apple-raster", "urf", nullptr, "image/urf", 300},
                      FormatCase{"jpeg", "jpeg", nullptr, "image/jpeg", 100},
                      FormatCase{"png", "png16m", nullptr, "image/png", 100}),
    [](const auto& param) {
        std::string n = param.param.name;
        std::replace(n.begin(), n.end(), '-', '_');
        return n;
    });

// ---- devices --------------------------------------------------------------------------------

// A whole job: it begins and ends with the printer's reset, ESC @.
bool WholeJob(const std::string& data) {
    return data.size() > 4 && data.compare(0, 2, "\x1b@") == 0 &&
           data.compare(data.size() - 2, 2, "\x1b@") == 0;
}

// A printer on a network socket device (the printer's port: a listener of the test's own)
// receives each job whole over one connection, and it decodes without a malformed command.
TEST(Devices, ASocketDeviceReceivesTheWholeJobOverOneConnection) {
    Listener port(kJobDone);
    ASSERT_GT(port.port(), 0);
    ASSERT_TRUE(gServer->AddPrinter("net", "socket://127.0.0.1:" + std::to_string(port.port())));
    const std::string dir = gScratch + "/docs";
    const std::string doc = MakeDocument(dir, "socket.jpg", k4x6, "jpeg", 100);
    ASSERT_FALSE(doc.empty());

    http_t* http = Connect();
    ASSERT_NE(http, nullptr);
    const int id = Submit(http, "net", doc, "image/jpeg", "socket");
    ASSERT_GT(id, 0);
    const JobState s = WaitForJob(http, "net", id);
    httpClose(http);
    ASSERT_EQ(s.state, kIppCompleted) << s.message << " " << s.reasons;

    std::vector<std::string> jobs;
    for (auto& r : port.Received(kDeviceClosed)) {
        if (!r.empty()) jobs.push_back(std::move(r));
    }
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(WholeJob(jobs[0])) << jobs[0].size() << " bytes";
    const std::string job = dir + "/socket.prn", log = dir + "/socket.decode.log";
    WriteFile(job, jobs[0]);
    EXPECT_EQ(DecodeJob(job, dir + "/socket.preview.png", log), 0) << ReadFile(log);
}

// A USB printer cannot be tested without one: the application takes the usb: scheme for a
// printer's device (PAPPL offers it, built with libusb) and refuses a scheme it has no device
// for.
TEST(Devices, TheUsbSchemeIsOfferedAndAnUnknownOneRefused) {
    EXPECT_TRUE(gServer->AddPrinter("usb", "usb://QX/Inkjet?serial=0"));
    EXPECT_FALSE(gServer->AddPrinter("unknown", "nosuch://127.0.0.1"));
}

// ---- the pages: login and form protection ---------------------------------------------------

struct Session {
    std::string auth;   // the administrator's "Authorization: Basic ..." once logged in
    std::string token;  // the form token of the last page
};

HttpResponse Get(const std::string& path, Session& s) {
    std::vector<std::string> extra;
    if (!s.auth.empty()) extra.push_back(s.auth);
    HttpResponse r = Http(gServer->port(), "GET", path, {}, {}, extra);
    if (auto t = FormValue(r.body, "session"); !t.empty()) s.token = t;
    return r;
}

HttpResponse Post(const std::string& path, Session& s, const std::string& form) {
    std::vector<std::string> extra;
    if (!s.auth.empty()) extra.push_back(s.auth);
    HttpResponse r =
        Http(gServer->port(), "POST", path, form, "application/x-www-form-urlencoded", extra);
    if (auto t = FormValue(r.body, "session"); !t.empty()) s.token = t;
    return r;
}

// The administrator, with the page's form token.
Session LogIn(const std::string& path) {
    Session s;
    s.auth = BasicAuthorization("admin", Server::kPassword);
    Get(path, s);
    return s;
}

std::string Reference(const std::string& function) {
    const std::string out = gScratch + "/ref-" + function + ".prn";
    EXPECT_EQ(Run({QxToolPath(), "maintenance", function, "-o", out}, gScratch + "/ref.log",
                  milliseconds(30000)),
              0);
    return ReadFile(out);
}

// Where the "web" printer's calibrations and stored values are kept.
std::string CalibrationDir() { return gScratch + "/spool/calibration/web"; }
std::string StoreFile() { return gScratch + "/spool/printer-data/web.printer"; }

TEST(Pages, MaintenanceSendsTheBlockOnlyWithLoginAndTheFormToken) {
    const std::string path = "/web/maintenance", out = gScratch + "/out-web";
    // Without login: the page asks for it before it shows anything to choose, and a press
    // (even with a form token of the page) sends nothing.
    Session anonymous;
    EXPECT_EQ(Get(path, anonymous).status, 401);
    EXPECT_TRUE(anonymous.token.empty());
    anonymous.token = LogIn(path).token;
    HttpResponse refused =
        Post(path, anonymous, "session=" + anonymous.token + "&action=nozzle-check");
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body.find("Sent:"), std::string::npos);
    EXPECT_TRUE(ListDir(out).empty());

    Session admin = LogIn(path);
    ASSERT_FALSE(admin.token.empty());
    // Logged in but with a forged token: refused.
    HttpResponse forged = Post(path, admin, "session=0123456789abcdef&action=cleaning");
    EXPECT_EQ(forged.status, 400);
    EXPECT_TRUE(ListDir(out).empty());
    // Logged in with the page's token: the block goes to the device.
    HttpResponse sent = Post(path, admin, "session=" + admin.token + "&action=nozzle-check");
    EXPECT_NE(sent.body.find("Sent: nozzle-check"), std::string::npos) << sent.body;
    const auto files = ListDir(out);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ReadFile(out + "/" + files[0]), Reference("nozzle-check"));
    RemoveTree(out + "/" + files[0]);
}

TEST(Pages, StoredValuesAreWrittenToThePrinterDataStore) {
    const std::string path = "/web/stored";
    Session admin = LogIn(path);
    HttpResponse r =
        Post(path, admin,
             "session=" + admin.token + "&quiet=on&quiet-start=22%3A00&quiet-end=07%3A30&ecp=0");
    EXPECT_NE(r.body.find("Saved."), std::string::npos) << r.body;
    const std::string store = ReadFile(StoreFile());
    // 22:00 is minute 1320 (0x528), 07:30 minute 450 (0x1C2), in the high half.
    EXPECT_NE(store.find("ZelUI_SilentModeTime=0x01C20528"), std::string::npos) << store;
    EXPECT_NE(store.find("ZelUI_SilentModeEnable=0x00000001"), std::string::npos) << store;
    EXPECT_NE(store.find("ZelUI_CustomECPMode=0x00000000"), std::string::npos) << store;
    // The page shows them in its own terms, not as the store's hexadecimal.
    for (const char* shown : {"<td>ZelUI_SilentModeTime</td><td>from 22:00 to 07:30</td>",
                              "<td>ZelUI_SilentModeEnable</td><td>on</td>",
                              "<td>ZelUI_CustomECPMode</td><td>Nibble</td>"}) {
        EXPECT_NE(r.body.find(shown), std::string::npos) << shown << "\n" << r.body;
    }
    // A time that is no time of day changes nothing.
    r = Post(path, admin,
             "session=" + admin.token + "&quiet-start=25%3A00&quiet-end=07%3A30&ecp=1");
    EXPECT_NE(r.body.find("HH:MM"), std::string::npos);
    EXPECT_EQ(ReadFile(StoreFile()), store);
}

// The values of a <select name="NAME">'s options, in page order.
std::vector<std::string> OptionValues(const std::string& html, const std::string& name) {
    std::vector<std::string> values;
    const auto start = html.find("<select name=\"" + name + "\"");
    const auto end = html.find("</select>", start);
    if (start == std::string::npos || end == std::string::npos) return values;
    const std::string select = html.substr(start, end - start);
    const std::string key = "<option value=\"";
    for (auto p = select.find(key); p != std::string::npos; p = select.find(key, p)) {
        p += key.size();
        values.push_back(select.substr(p, select.find('"', p) - p));
    }
    return values;
}

// The calibration page calibrates the table file of the table directory for the media chosen
// (a media other than the default, so that a page that ignores the choice shows), and keeps the
// list and the copy that QXCalibration makes for those keys: the same bytes qxtool calibrate
// makes from the keys the list records.
TEST(Pages, CalibrationKeepsTheCopyForTheMediaChosenAndShowsTheTableToUse) {
    const std::string path = "/web/calibration", tables = gScratch + "/tables";
    Session admin = LogIn(path);
    ASSERT_FALSE(admin.token.empty());
    const HttpResponse page = Get(path, admin);
    EXPECT_NE(page.body.find("<option>qxtone40.tbl</option>"), std::string::npos) << page.body;
    const auto media = OptionValues(page.body, "media");
    ASSERT_GE(media.size(), 2u) << page.body;
    const std::string chosen = media.back();

    const HttpResponse r = Post(path, admin,
                                "session=" + admin.token + "&table=qxtone40.tbl&media=" + chosen +
                                    "&adjust0=3&adjust1=0&adjust2=-3&adjust3=0");
    EXPECT_NE(r.body.find("data-error=\"0\">Calibration done (0); the table file to use is "
                          "qxtone41.tbl."),
              std::string::npos)
        << r.body;
    // The form shows again what was calibrated.
    for (const std::string& shown :
         {"<option value=\"" + chosen + "\" selected>",
          std::string("<option selected>qxtone40.tbl"),
          std::string("name=\"adjust0\"><option value=\"0\">as made</option><option "
                      "value=\"-3\">lighter</option><option value=\"3\" selected>")}) {
        EXPECT_NE(r.body.find(shown), std::string::npos) << shown;
    }
    const auto stored = ListDir(CalibrationDir());
    ASSERT_EQ(stored.size(), 3u);  // the list, the copy and the directory's lock file
    const auto list = std::find_if(stored.begin(), stored.end(), [](const std::string& f) {
        return f.size() > 4 && f.compare(f.size() - 4, 4, ".ini") == 0;
    });
    ASSERT_NE(list, stored.end());
    std::istringstream line(ReadFile(CalibrationDir() + "/" + *list));
    std::string key1, key2, key3, key4, name;
    ASSERT_TRUE(std::getline(line, key1, ',') && std::getline(line, key2, ',') &&
                std::getline(line, key3, ',') && std::getline(line, key4, ',') &&
                std::getline(line, name));
    if (!name.empty() && name.back() == '\r') name.pop_back();  // the list's lines end in CR LF
    EXPECT_EQ(key1, chosen);
    EXPECT_EQ(name, "qxtone41.tbl");

    const std::string reference = gScratch + "/calibration-reference";
    mkdir(reference.c_str(), 0755);
    ASSERT_EQ(qxtest::Run({QxToolPath(),
                           "calibrate",
                           "--source",
                           "qxtone40.tbl",
                           "--source-dir",
                           tables,
                           "--calibration-dir",
                           reference,
                           "--prefix",
                           "QXCAL",
                           "--key1",
                           key1,
                           "--key2",
                           key2,
                           "--key3",
                           key3,
                           "--key4",
                           key4,
                           "--adjust",
                           "3,0,-3,0"},
                          gScratch + "/calibrate.log", milliseconds(30000)),
              0)
        << ReadFile(gScratch + "/calibrate.log");
    ASSERT_EQ(ListDir(reference), stored);
    for (const auto& f : stored) {
        EXPECT_EQ(ReadFile(CalibrationDir() + "/" + f), ReadFile(reference + "/" + f)) << f;
    }
}

// The value of the <select name="NAME">'s option that shows `label`, "" when none does.
std::string OptionValueOf(const std::string& html, const std::string& name,
                          const std::string& label) {
    const auto start = html.find("<select name=\"" + name + "\"");
    const auto end = html.find("</select>", start);
    if (start == std::string::npos || end == std::string::npos) return "";
    const std::string select = html.substr(start, end - start);
    const auto at = select.find(">" + label + "</option>");
    const auto value = select.rfind("value=\"", at);
    if (at == std::string::npos || value == std::string::npos) return "";
    return select.substr(value + 7, select.find('"', value + 7) - value - 7);
}

// A job's four planes as `qxtool decode` rebuilds them (K, Y, M, C), and the ink of each.
struct Planes {
    std::array<std::string, 4> png;  // the plane pictures' bytes
    std::array<double, 4> ink{};     // their mean darkness
};
Planes PlanesOf(const std::string& job, const std::string& dir) {
    mkdir(dir.c_str(), 0755);
    EXPECT_EQ(
        Run({QxToolPath(), "decode", job, "--planes", dir}, dir + ".log", milliseconds(60000)), 0)
        << ReadFile(dir + ".log");
    Planes p;
    static const char* const kNames[] = {"K", "Y", "M", "C"};
    for (int i = 0; i < 4; ++i) {
        const std::string file = dir + "/sheet-1-" + kNames[i] + ".png";
        p.png[i] = ReadFile(file);
        const auto grid = DarknessGrid(file, 1, 1);
        p.ink[i] = grid.empty() ? -1 : grid[0];
    }
    return p;
}

// Every tint of red and green over a middle blue, as a PNG: each ink in all its middle tones,
// where the tone curves differ (at no ink and full ink they agree) and colours can go through a
// profile otherwise.
std::string Tints() {
    constexpr int kSide = 256;
    std::vector<png_byte> rgb;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) rgb.insert(rgb.end(), {png_byte(x), png_byte(y), 128});
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = image.height = kSide;
    image.format = PNG_FORMAT_RGB;
    const std::string doc = gScratch + "/docs/tints.png";
    return png_image_write_to_file(&image, doc.c_str(), 0, rgb.data(), 0, nullptr) ? doc : "";
}

// Prints a PNG on a printer of the file device out-PRINTER as job `name`: the job's state
// message and its planes.
std::pair<std::string, Planes> PrintPlanes(const std::string& printer, const std::string& doc,
                                           const std::string& name) {
    http_t* http = Connect();
    EXPECT_NE(http, nullptr);
    const int id = Submit(http, printer, doc, "image/png", name);
    EXPECT_GT(id, 0);
    const JobState s = WaitForJob(http, printer, id);
    httpClose(http);
    EXPECT_EQ(s.state, kIppCompleted) << s.message << " " << s.reasons;
    const std::string job = gScratch + "/out-" + printer + "/" + name + ".prn";
    return {s.message, PlanesOf(job, gScratch + "/docs/" + name + "-planes")};
}

// A calibration made on the page reaches the paper: the printer's next job goes through the
// calibrated copy, which its state message names, and differs from the job before only in the
// plane of the ink calibrated, with less ink where the page says lighter, less still where it
// says lighter still. The second calibration of the same media makes the copy anew with its
// own adjustments (the library reuses a copy of the same keys whatever made it).
TEST(Pages, ACalibrationChangesThePlaneOfItsInkAlone) {
    const std::string media = std::to_string(qxprint::Describe(*qxprint::MakePlan({})).media);
    const std::string doc = Tints(), printer = "calibrated";
    ASSERT_FALSE(doc.empty());
    constexpr int kMagenta = 2;
    mkdir((gScratch + "/out-" + printer).c_str(), 0755);
    ASSERT_TRUE(gServer->AddPrinter(printer, "file://" + gScratch + "/out-" + printer));
    const auto [message, before] = PrintPlanes(printer, doc, "as-made");
    EXPECT_EQ(message, "Printing with the tone curves of qxtone40.tbl.");
    const std::string path = "/" + printer + "/calibration";
    Session admin = LogIn(path);
    std::vector<Planes> after;
    for (const std::string label : {"lighter", "lighter still"}) {
        // Magenta as the page labels it; the other inks as made.
        const HttpResponse page = Get(path, admin);
        const std::string value = OptionValueOf(page.body, "adjust2", label);
        ASSERT_FALSE(value.empty()) << page.body;
        const HttpResponse r =
            Post(path, admin,
                 "session=" + admin.token + "&table=qxtone40.tbl&media=" + media +
                     "&adjust0=0&adjust1=0&adjust2=" + value + "&adjust3=0");
        EXPECT_NE(r.body.find("Calibration done (0)"), std::string::npos) << r.body;
        const auto [calibrated, planes] =
            PrintPlanes(printer, doc, "adjust" + std::to_string(after.size()));
        EXPECT_EQ(calibrated, "Printing with the tone curves of qxtone41.tbl.");
        for (int p = 0; p < 4; ++p) {
            EXPECT_EQ(planes.png[p] == before.png[p], p != kMagenta) << label << " plane " << p;
        }
        after.push_back(planes);
    }
    EXPECT_GT(before.ink[kMagenta], after[0].ink[kMagenta] * 1.05)
        << before.ink[kMagenta] << " " << after[0].ink[kMagenta];
    EXPECT_GT(after[0].ink[kMagenta], after[1].ink[kMagenta] * 1.05)
        << after[0].ink[kMagenta] << " " << after[1].ink[kMagenta];
    // No copy set aside is left.
    for (const auto& f : ListDir(gScratch + "/spool/calibration/" + printer)) {
        EXPECT_EQ(f.find(".previous"), std::string::npos) << f;
    }
}

// Where the "colour" printer's choice of output profile is kept.
std::string ProfileChoice() { return gScratch + "/spool/calibration/colour/output-profile"; }

// The colour page offers the printer profiles of the profile directory (not a file that is
// none) and each media's own; the profile chosen there is the one the printer's jobs go
// through, as their state message says, and a name the page did not offer changes nothing.
TEST(Pages, TheOutputProfileChosenOnTheColourPageIsTheJobs) {
    const std::string profiles = gScratch + "/profiles";
    // A printer profile of one's own: another media's ink model (film), made by the library.
    std::optional<int> film;
    for (const auto& m : qxprint::Choices(qxprint::ChoiceKind::Media)) {
        qxprint::Settings s;
        s.media = m.code;
        try {
            if (qxprint::InkModelProfileName(*qxprint::MakePlan(s)) == "qxcore-film.icc")
                film = m.code;
        } catch (const qxprint::Error&) {
        }
    }
    ASSERT_TRUE(film);
    qxprint::Settings s;
    s.media = *film;
    qxprint::WriteInkModelProfile(*qxprint::MakePlan(s), profiles + "/own.icc");
    WriteFile(profiles + "/notes.icc", "not a profile");
    mkdir((gScratch + "/out-colour").c_str(), 0755);
    ASSERT_TRUE(gServer->AddPrinter("colour", "file://" + gScratch + "/out-colour"));
    const std::string doc = Tints();
    ASSERT_FALSE(doc.empty());
    const auto [plain, before] = PrintPlanes("colour", doc, "colour-before");
    EXPECT_EQ(plain.find("colours through"), std::string::npos) << plain;

    const std::string path = "/colour/colour";
    Session admin = LogIn(path);
    const HttpResponse page = Get(path, admin);
    EXPECT_EQ(OptionValues(page.body, "profile"), (std::vector<std::string>{"", "own.icc"}))
        << page.body;
    HttpResponse r = Post(path, admin, "session=" + admin.token + "&profile=own.icc");
    EXPECT_NE(r.body.find("data-error=\"0\">Output profile: own.icc."), std::string::npos)
        << r.body;
    EXPECT_NE(r.body.find("<option value=\"own.icc\" selected>"), std::string::npos);
    const auto [through, own] = PrintPlanes("colour", doc, "colour-own");
    EXPECT_EQ(through, "Printing with the tone curves of qxtone40.tbl; colours through own.icc.");
    EXPECT_FALSE(own.png == before.png);

    const std::string chosen = ReadFile(ProfileChoice());
    for (const char* refused : {"notes.icc", "..%2F..%2Ftables%2Fqxtone40.tbl", "missing.icc"}) {
        r = Post(path, admin, "session=" + admin.token + "&profile=" + refused);
        EXPECT_NE(r.body.find("data-error=\"1\""), std::string::npos) << refused;
        EXPECT_EQ(ReadFile(ProfileChoice()), chosen) << refused;
    }
    r = Post(path, admin, "session=" + admin.token + "&profile=");
    EXPECT_NE(r.body.find("Output profile: each media's own."), std::string::npos) << r.body;
    const auto [again, after] = PrintPlanes("colour", doc, "colour-after");
    EXPECT_EQ(again, plain);
    EXPECT_TRUE(after.png == before.png);
}

// Every page that changes something refuses a change without login and one with a forged form
// token, and changes nothing then.
struct Refusal {
    const char* name;
    const char* path;
    const char* form;  // after the form token
    std::string (*changed)();
};

void PrintTo(const Refusal& c, std::ostream* out) { *out << c.path; }

class PageRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(PageRefusals, AChangeWithoutLoginOrWithAForgedTokenChangesNothing) {
    const Refusal& c = GetParam();
    const std::string before = c.changed();
    Session admin = LogIn(c.path);
    ASSERT_FALSE(admin.token.empty());
    Session anonymous;
    const HttpResponse login = Post(c.path, anonymous, "session=" + admin.token + c.form);
    EXPECT_EQ(login.status, 401);
    EXPECT_EQ(login.body.find("id=\"result\""), std::string::npos) << login.body;
    EXPECT_EQ(c.changed(), before);

    EXPECT_EQ(Post(c.path, admin, std::string("session=0123456789abcdef") + c.form).status, 400);
    EXPECT_EQ(c.changed(), before);
}

// What a calibration or a save would change: the listing and contents of the calibration
// directory, the printer's stored values.
std::string CalibrationState() {
    std::string state;
    for (const auto& f : ListDir(CalibrationDir())) {
        state += f + "\n" + ReadFile(CalibrationDir() + "/" + f);
    }
    return state;
}

INSTANTIATE_TEST_SUITE_P(
    ChangingPages, PageRefusals,
    ::testing::Values(
        Refusal{"calibration", "/web/calibration",
                "&table=qxtone40.tbl&media=281&adjust0=-3&adjust1=3&adjust2=0&adjust3=0",
                CalibrationState},
        Refusal{"stored", "/web/stored", "&quiet=on&quiet-start=01%3A00&quiet-end=02%3A00&ecp=1",
                [] { return ReadFile(StoreFile()); }},
        Refusal{"colour", "/web/colour", "&profile=",
                [] { return ReadFile(gScratch + "/spool/calibration/web/output-profile"); }}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Pages, StatusPageShowsThePrinterWithoutLogin) {
    Session s;
    HttpResponse r = Get("/web/qxstatus", s);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("id=\"state\""), std::string::npos);
    EXPECT_NE(r.body.find("A4"), std::string::npos);
}

// ---- load: concurrent ipptool clients of mixed formats, with cancels ------------------------

// The load's size, by default a short form; QX_LOAD_CLIENTS, QX_LOAD_JOBS and QX_LOAD_RUNS give
// the long one (scripts/qxprinter-soak).
int Setting(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

struct LoadDocument {
    std::string file, mime;
};

// One page of each format the printer takes, small: JPEG, PNG, PWG raster, Apple raster and
// PDF.
std::vector<LoadDocument> LoadDocuments(const std::string& dir) {
    return {{MakeDocument(dir, "load.jpg", k4x6, "jpeg", 72), "image/jpeg"},
            {MakeDocument(dir, "load.pdf", k4x6, "pdfwrite", 72), "application/pdf"},
            {MakeDocument(dir, "load.png", k4x6, "png16m", 72), "image/png"},
            {MakeDocument(dir, "load.pwg", k4x6, "pwgraster", 100, "srgb_8"), "image/pwg-raster"},
            {MakeAppleRaster(dir, "load.urf", k4x6, 100), "image/urf"}};
}

std::string IppRequest(const std::string& name, const std::string& operation,
                       const std::string& user, const std::string& body,
                       const std::string& expect) {
    return "{\n  NAME \"" + name + "\"\n  OPERATION " + operation +
           "\n  GROUP operation-attributes-tag\n"
           "  ATTR charset attributes-charset utf-8\n"
           "  ATTR naturalLanguage attributes-natural-language en\n"
           "  ATTR uri printer-uri $uri\n"
           "  ATTR name requesting-user-name " +
           user + "\n" + body + expect + "}\n";
}

// What one client sends: its jobs in turn over the formats; every fifth job is cancelled at
// once after its Print-Job (it may have printed already), and every fifth one after that is a
// Create-Job cancelled before its document is sent.
enum class Kind { Print, PrintThenCancel, CreateThenCancel };
Kind KindOf(int job) {
    return job % 5 == 3   ? Kind::PrintThenCancel
           : job % 5 == 4 ? Kind::CreateThenCancel
                          : Kind::Print;
}

std::string LoadJobName(const std::string& tag, int client, int job) {
    return tag + "-" + std::to_string(client) + "-" + std::to_string(job);
}

std::string ClientTest(const std::string& tag, int client, int jobs,
                       const std::vector<LoadDocument>& docs) {
    const std::string user = "client" + std::to_string(client);
    const std::string cancel =
        IppRequest("cancel", "Cancel-Job", user, "  ATTR integer job-id $job-id\n",
                   "  STATUS successful-ok\n  STATUS client-error-not-possible\n");
    std::string test;
    for (int j = 0; j < jobs; ++j) {
        const std::string name = LoadJobName(tag, client, j);
        const LoadDocument& d = docs[static_cast<std::size_t>(client + j) % docs.size()];
        if (KindOf(j) == Kind::CreateThenCancel) {
            test += IppRequest(name, "Create-Job", user, "  ATTR name job-name " + name + "\n",
                               "  STATUS successful-ok\n  DISPLAY job-id\n");
        } else {
            test += IppRequest(name, "Print-Job", user,
                               "  ATTR name job-name " + name +
                                   "\n  ATTR mimeMediaType document-format " + d.mime +
                                   "\n  GROUP job-attributes-tag\n  ATTR enum print-quality " +
                                   std::to_string(kDraft) + "\n  FILE " + d.file + "\n",
                               "  STATUS successful-ok\n  DISPLAY job-id\n");
        }
        if (KindOf(j) != Kind::Print) test += cancel;
    }
    return test;
}

// The job ids ipptool shows ("job-id (integer) = N") in a client's log.
std::vector<int> ShownJobIds(const std::string& log) {
    std::vector<int> ids;
    std::istringstream in(ReadFile(log));
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find("job-id (integer) = ");
        if (at != std::string::npos) ids.push_back(std::atoi(line.c_str() + at + 19));
    }
    return ids;
}

// Runs `clients` ipptool clients at once against the printer; their exit statuses (-1: did not
// end in time) and logs.
std::vector<int> RunClients(Server& server, const std::string& printer, const std::string& dir,
                            const std::string& tag, int clients, int jobs,
                            const std::vector<LoadDocument>& docs) {
    std::vector<Process> running;
    for (int c = 0; c < clients; ++c) {
        const std::string test = dir + "/" + tag + "-" + std::to_string(c) + ".test";
        WriteFile(test, ClientTest(tag, c, jobs, docs));
        running.emplace_back(
            std::vector<std::string>{"ipptool", "-T", "30", "-t", server.Uri(printer), test},
            dir + "/" + tag + "-" + std::to_string(c) + ".log", dir);
    }
    std::vector<int> status;
    for (auto& p : running) status.push_back(p.Wait(kIppTool));
    return status;
}

struct ListedJob {
    int id = 0, state = 0;
    std::string name, reasons, message;
};

// Get-Jobs: every job the printer still lists.
std::vector<ListedJob> ListJobs(int port, const std::string& printer, const std::string& uri) {
    std::vector<ListedJob> jobs;
    http_t* http =
        httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
    if (!http) return jobs;
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    static const char* const kWanted[] = {"job-id", "job-name", "job-state", "job-state-reasons",
                                          "job-state-message"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kWanted)), nullptr, kWanted);
    ipp_t* response = cupsDoRequest(http, request, ("/ipp/print/" + printer).c_str());
    ListedJob job;
    for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
        const char* name = ippGetName(a);
        if (!name) {  // the group's end
            if (job.id) jobs.push_back(job);
            job = {};
            continue;
        }
        const std::string n = name;
        if (n == "job-id") job.id = ippGetInteger(a, 0);
        if (n == "job-state") job.state = ippGetInteger(a, 0);
        if (n == "job-name") job.name = ippGetString(a, 0, nullptr);
        if (n == "job-state-message") job.message = ippGetString(a, 0, nullptr);
        if (n == "job-state-reasons") {
            for (int i = 0; i < ippGetCount(a); ++i)
                job.reasons += ippGetString(a, i, nullptr) + std::string(" ");
        }
    }
    if (job.id) jobs.push_back(job);
    ippDelete(response);
    httpClose(http);
    return jobs;
}

// The printer has no job waiting or printing, within `limit`.
bool Drained(int port, const std::string& printer, const std::string& uri, milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const auto jobs = ListJobs(port, printer, uri);
        if (std::none_of(jobs.begin(), jobs.end(),
                         [](const ListedJob& j) { return j.state < IPP_JSTATE_CANCELED; })) {
            return true;
        }
        std::this_thread::sleep_for(milliseconds(200));
    }
    return false;
}

// `qxtool decode` of an output: no malformed command, and exactly one sheet (two jobs'
// bytes in one output show as a second sheet or a malformed command).
bool DecodesAsOneSheet(const std::string& job, const std::string& log) {
    const bool clean = DecodeJob(job, job + ".preview.png", log) == 0;
    const std::string text = ReadFile(log);
    return clean && text.find("sheet 1:") != std::string::npos &&
           text.find("sheet 2:") == std::string::npos;
}

// A raster stream waits for the printer's device while another job holds it (its bytes fill a
// port that accepts nothing); cancelled while it waits, it is not printed, its Print-Job is
// answered with the job cancelled, and the job is listed once.
TEST(Load, ARasterStreamCancelledWhileItWaitsForTheDeviceIsNotPrinted) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    ASSERT_TRUE(
        gServer->AddPrinter("held", "socket://127.0.0.1:" + std::to_string(ntohs(a.sin_port))));
    const std::string dir = gScratch + "/docs", uri = gServer->Uri("held");
    const std::string big = MakeDocument(dir, "held-big.pdf", kA4, "pdfwrite", 72, {}, 20);
    const std::string pwg = MakeDocument(dir, "held.pwg", k4x6, "pwgraster", 100, "srgb_8");
    ASSERT_FALSE(big.empty());
    ASSERT_FALSE(pwg.empty());

    http_t* http = Connect();
    ASSERT_NE(http, nullptr);
    ASSERT_GT(Submit(http, "held", big, "application/pdf", "held-first", {}, 5), 0);
    int streamed = -1;
    std::thread stream([&] {
        http_t* own = Connect();
        streamed = own ? Submit(own, "held", pwg, "image/pwg-raster", "held-stream") : -1;
        if (own) httpClose(own);
    });
    int waiting = 0;
    for (int i = 0; i < 100 && !waiting; ++i) {
        for (const auto& j : ListJobs(gServer->port(), "held", uri)) {
            if (j.name == "held-stream" && j.state == IPP_JSTATE_HELD) waiting = j.id;
        }
        if (!waiting) std::this_thread::sleep_for(milliseconds(100));
    }
    EXPECT_GT(waiting, 0) << "the stream did not wait for the device";
    if (waiting) {
        ipp_t* request = ippNewRequest(IPP_OP_CANCEL_JOB);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", waiting);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                     "test");
        ipp_t* response = cupsDoRequest(http, request, "/ipp/print/held");
        EXPECT_EQ(ippGetStatusCode(response), IPP_STATUS_OK) << cupsLastErrorString();
        ippDelete(response);
    }
    close(fd);  // the port goes away: the first job ends, the device is free
    stream.join();
    httpClose(http);
    EXPECT_EQ(streamed, waiting);
    ASSERT_TRUE(Drained(gServer->port(), "held", uri, kLoadDone));
    int listed = 0;
    for (const auto& j : ListJobs(gServer->port(), "held", uri)) {
        if (j.name != "held-stream") continue;
        ++listed;
        EXPECT_EQ(j.state, IPP_JSTATE_CANCELED);
    }
    EXPECT_EQ(listed, 1);
}

// A PWG raster stream waits for the device while another job holds it (a PDF whose bytes fill
// a port that accepts nothing) only as long as the server's stream-wait (2 s here, 10 minutes
// by default): then the client is told the printer is busy and the job ends aborted, saying
// why, and the queue goes on once the device is free.
TEST(Load, ARasterStreamThatWaitsPastTheLimitIsAbortedSayingWhy) {
    const std::string scratch = MakeScratch("stream-wait");
    Server server(scratch, "wait");
    server.WithOption("stream-wait=2");
    ASSERT_TRUE(server.Start()) << ReadFile(server.log());
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    ASSERT_TRUE(
        server.AddPrinter("held", "socket://127.0.0.1:" + std::to_string(ntohs(a.sin_port))));
    const std::string uri = server.Uri("held");
    const std::string big = MakeDocument(scratch, "big.pdf", kA4, "pdfwrite", 72, {}, 20);
    const std::string pwg = MakeDocument(scratch, "stream.pwg", k4x6, "pwgraster", 100, "srgb_8");
    ASSERT_FALSE(big.empty());
    ASSERT_FALSE(pwg.empty());

    auto submit = [&](const std::string& file, const std::string& format, const std::string& name,
                      int quality) {
        http_t* http = httpConnect2("127.0.0.1", server.port(), nullptr, AF_INET,
                                    HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
        if (!http) return -1;
        ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                     "test");
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                     format.c_str());
        if (quality) ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_ENUM, "print-quality", quality);
        ipp_t* response = cupsDoFileRequest(http, request, "/ipp/print/held", file.c_str());
        const int status = response ? ippGetStatusCode(response) : -1;
        ippDelete(response);
        httpClose(http);
        return status;
    };
    EXPECT_EQ(submit(big, "application/pdf", "first", 5), IPP_STATUS_OK);
    // The first job holds the device: it is printing.
    bool printing = false;
    for (int i = 0; i < 300 && !printing; ++i) {
        for (const auto& j : ListJobs(server.port(), "held", uri))
            printing = printing || (j.name == "first" && j.state == IPP_JSTATE_PROCESSING);
        if (!printing) std::this_thread::sleep_for(milliseconds(100));
    }
    ASSERT_TRUE(printing);
    EXPECT_EQ(submit(pwg, "image/pwg-raster", "stream", 0), IPP_STATUS_ERROR_BUSY);
    int listed = 0;
    for (const auto& j : ListJobs(server.port(), "held", uri)) {
        if (j.name != "stream") continue;
        ++listed;
        EXPECT_EQ(j.state, IPP_JSTATE_ABORTED);
        EXPECT_EQ(j.message, "Aborted: the printer stayed busy with other jobs for 2 seconds.");
    }
    EXPECT_EQ(listed, 1);
    close(fd);  // the port goes away: the first job ends, the device is free
    EXPECT_TRUE(Drained(server.port(), "held", uri, kLoadDone));
    server.Stop();
    if (!HasFailure()) RemoveTree(scratch);
}

TEST(Load, MixedClientsWithCancelsPrintEachJobOnceWholeAndMemoryReturns) {
    const int clients = Setting("QX_LOAD_CLIENTS", 8), jobs = Setting("QX_LOAD_JOBS", 5),
              runs = Setting("QX_LOAD_RUNS", 1);
    const std::string dir = gScratch + "/docs", out = gScratch + "/out-load";
    const auto docs = LoadDocuments(dir);
    for (const auto& d : docs) ASSERT_FALSE(d.file.empty()) << ReadFile(dir + "/gs.log");
    const std::string uri = gServer->Uri("load");

    // A first round brings the server to its working size.
    RunClients(*gServer, "load", dir, "warm", clients, 1, docs);
    ASSERT_TRUE(Drained(gServer->port(), "load", uri, kLoadDone));
    const long before = ResidentKiB(gServer->pid());

    std::set<int> ids;
    for (int run = 0; run < runs; ++run) {
        const std::string tag = "mix" + std::to_string(run);
        const auto status = RunClients(*gServer, "load", dir, tag, clients, jobs, docs);
        for (int c = 0; c < clients; ++c) {
            const std::string log = dir + "/" + tag + "-" + std::to_string(c) + ".log";
            // Every request answered as expected: no job refused as busy, none hung.
            EXPECT_EQ(status[static_cast<std::size_t>(c)], 0) << ReadFile(log);
            for (int id : ShownJobIds(log))
                EXPECT_TRUE(ids.insert(id).second) << "job id " << id << " twice";
        }
        ASSERT_TRUE(Drained(gServer->port(), "load", uri, kLoadDone))
            << "run " << run << ": jobs still waiting after the time limit";

        std::map<std::string, ListedJob> listed;
        for (const auto& j : ListJobs(gServer->port(), "load", uri)) listed[j.name] = j;
        int printed = 0;
        for (int c = 0; c < clients; ++c) {
            for (int j = 0; j < jobs; ++j) {
                const std::string name = LoadJobName(tag, c, j);
                const std::string output = out + "/" + name + ".prn";
                const auto it = listed.find(name);
                // Jobs beyond the history PAPPL keeps are no longer listed; their outputs are.
                if (it != listed.end()) {
                    EXPECT_NE(it->second.state, kIppAborted) << name << ": " << it->second.reasons;
                    if (KindOf(j) == Kind::Print) {
                        EXPECT_EQ(it->second.state, kIppCompleted) << name;
                    }
                    if (KindOf(j) == Kind::CreateThenCancel) {
                        EXPECT_EQ(it->second.state, IPP_JSTATE_CANCELED) << name;
                    }
                }
                const bool done = KindOf(j) == Kind::Print ||
                                  (KindOf(j) == Kind::PrintThenCancel && it != listed.end() &&
                                   it->second.state == kIppCompleted);
                if (!done) continue;
                ++printed;
                // The device's last bytes may land just after the job is reported completed.
                const auto settle = std::chrono::steady_clock::now() + kDeviceClosed;
                while (!WholeJob(ReadFile(output)) && std::chrono::steady_clock::now() < settle)
                    std::this_thread::sleep_for(milliseconds(100));
                EXPECT_TRUE(WholeJob(ReadFile(output))) << output;
                const std::string log = output + ".decode.log";
                EXPECT_TRUE(DecodesAsOneSheet(output, log)) << output << "\n" << ReadFile(log);
            }
        }
        std::printf("load run %d: %d clients x %d jobs, %d printed and decoded, resident %ld KiB\n",
                    run, clients, jobs, printed, ResidentKiB(gServer->pid()));
        std::fflush(stdout);
    }
    const long after = ResidentKiB(gServer->pid());
    RecordProperty("rss_before_kib", std::to_string(before));
    RecordProperty("rss_after_kib", std::to_string(after));
    std::printf("resident size: %ld KiB after the first round, %ld KiB after the load\n", before,
                after);
    // QX_LOAD_SETTLE_S: the size again once PAPPL has let go of the ended jobs beyond its
    // history (a minute after they ended).
    if (const int settle = Setting("QX_LOAD_SETTLE_S", 0)) {
        std::this_thread::sleep_for(std::chrono::seconds(settle));
        ListJobs(gServer->port(), "load", uri);  // a request: the main loop runs its clean-up
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::printf("resident size %d s later: %ld KiB, %zu jobs kept\n", settle,
                    ResidentKiB(gServer->pid()), ListJobs(gServer->port(), "load", uri).size());
    }
    EXPECT_LE(after, before + kRssSlackKiB);
    EXPECT_EQ(ReadFile(gServer->log()).find("Currently printing another job"), std::string::npos);
}

// ---- state across a crash: SIGKILL at random moments under load -----------------------------

// PAPPL's job files in a spool directory (p<printer>j<job>-<name>.<extension>).
std::vector<std::string> JobFiles(const std::string& spool) {
    std::vector<std::string> files;
    for (const auto& f : ListDir(spool)) {
        int printer = 0, job = 0;
        if (std::sscanf(f.c_str(), "p%5dj%9d-", &printer, &job) == 2) files.push_back(f);
    }
    return files;
}

std::string PrinterKeyword(int port, const std::string& uri, const std::string& printer,
                           const char* name) {
    http_t* http =
        httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
    if (!http) return {};
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 name);
    ipp_t* response = cupsDoRequest(http, request, ("/ipp/print/" + printer).c_str());
    const char* v = ippGetString(ippFindAttribute(response, name, IPP_TAG_ZERO), 0, nullptr);
    std::string value = v ? v : "";
    ippDelete(response);
    httpClose(http);
    return value;
}

// The server is killed (SIGKILL) at a random moment while clients submit, cancel and print, and
// started again, QX_KILL_RUNS times (scripts/qxprinter-soak runs it 100 times). After each
// restart: both printers and a printer's setting are there, the state file loaded whole, the
// queue drains by itself (a job that was printing ends aborted by the system), no spool file
// is left, and no job id handed out before is handed out again.
TEST(Crash, StateSurvivesAKillAtAnyMomentAndTheQueueGoesOn) {
    const int kills = Setting("QX_KILL_RUNS", 3);
    const std::string scratch = MakeScratch("qxprinter-kill");
    ASSERT_FALSE(scratch.empty());
    mkdir((scratch + "/out").c_str(), 0755);
    Server server(scratch, "kill");
    ASSERT_TRUE(server.Start()) << ReadFile(server.log());
    const std::vector<std::string> printers = {"crash-a", "crash-b"};
    for (const auto& p : printers) ASSERT_TRUE(server.AddPrinter(p, "file://" + scratch + "/out"));
    ASSERT_EQ(
        server.Command({"modify", "-d", "crash-b", "-o", "print-color-mode-default=monochrome"},
                       scratch + "/modify.log"),
        0)
        << ReadFile(scratch + "/modify.log");
    const auto docs = LoadDocuments(gScratch + "/docs");
    for (const auto& d : docs) ASSERT_FALSE(d.file.empty());

    const unsigned seed = static_cast<unsigned>(
        Setting("QX_KILL_SEED", static_cast<int>(std::time(nullptr) & 0x7fffffff)));
    std::mt19937 random(seed);
    std::printf("kill test seed %u\n", seed);
    std::uniform_int_distribution<int> moment(0, 2000);        // ms into the load
    std::map<std::string, std::set<int>> handedOut;            // per printer
    std::set<std::pair<std::string, int>> aborted, completed;  // printer, job id
    std::map<std::string, std::set<int>> history;              // listed after the last restart
    constexpr std::size_t kKeptJobs = 100;
    for (int k = 0; k < kills && !HasFailure(); ++k) {
        const std::string tag = "kill" + std::to_string(k);
        std::vector<Process> clients;
        for (int c = 0; c < 4; ++c) {
            const std::string& printer = printers[static_cast<std::size_t>(c) % printers.size()];
            const std::string test = scratch + "/" + tag + "-" + std::to_string(c) + ".test";
            WriteFile(test, ClientTest(tag, c, 6, docs));
            clients.emplace_back(
                std::vector<std::string>{"ipptool", "-T", "30", "-t", server.Uri(printer), test},
                scratch + "/" + tag + "-" + std::to_string(c) + ".log", scratch);
        }
        const int at = moment(random);
        std::this_thread::sleep_for(milliseconds(at));
        server.Kill();
        for (auto& c : clients) c.Wait(kIppTool);
        for (int c = 0; c < 4; ++c) {
            const std::string& printer = printers[static_cast<std::size_t>(c) % printers.size()];
            for (int id : ShownJobIds(scratch + "/" + tag + "-" + std::to_string(c) + ".log")) {
                EXPECT_TRUE(handedOut[printer].insert(id).second)
                    << printer << ": job id " << id << " handed out again (kill " << k << " at "
                    << at << " ms)";
            }
        }

        const std::size_t logStart = ReadFile(server.log()).size();
        ASSERT_TRUE(server.Start()) << ReadFile(server.log());
        const std::string log = ReadFile(server.log()).substr(logStart);
        EXPECT_EQ(log.find("Bad "), std::string::npos) << log;
        EXPECT_EQ(log.find("Unknown "), std::string::npos) << log;
        for (const auto& p : printers) {
            const std::string uri = server.Uri(p);
            EXPECT_FALSE(PrinterKeyword(server.port(), uri, p, "printer-state-reasons").empty())
                << p << " is gone after kill " << k << " at " << at << " ms";
            EXPECT_TRUE(Drained(server.port(), p, uri, kLoadDone))
                << p << ": the queue did not go on after kill " << k;
            // The history kept before the kill is kept after it (while it is shorter than the
            // 100 ended jobs PAPPL keeps, none is dropped).
            const auto listed = ListJobs(server.port(), p, uri);
            std::set<int> now;
            for (const auto& j : listed) now.insert(j.id);
            if (listed.size() < kKeptJobs) {
                for (int id : history[p]) {
                    EXPECT_TRUE(now.count(id)) << p << " job " << id << " lost by kill " << k;
                }
            }
            history[p] = now;
            for (const auto& j : listed) {
                if (j.state == kIppCompleted) completed.insert({p, j.id});
                if (j.state == kIppAborted) {
                    aborted.insert({p, j.id});
                    EXPECT_NE(j.reasons.find("aborted-by-system"), std::string::npos)
                        << p << " job " << j.id << ": " << j.reasons;
                }
                handedOut[p].insert(j.id);
            }
        }
        EXPECT_EQ(PrinterKeyword(server.port(), server.Uri("crash-b"), "crash-b",
                                 "print-color-mode-default"),
                  "monochrome")
            << "after kill " << k;
        EXPECT_TRUE(JobFiles(scratch + "/spool").empty())
            << "spool files left after kill " << k << ": " << JobFiles(scratch + "/spool")[0];
    }
    std::printf("%d kills; job ids handed out: %zu and %zu; jobs seen completed %zu, aborted %zu\n",
                kills, handedOut["crash-a"].size(), handedOut["crash-b"].size(), completed.size(),
                aborted.size());
    server.Stop();
    if (!HasFailure()) RemoveTree(scratch);
}

// ---- state across a restart (last: it restarts the shared server) ---------------------------

TEST(ZRestart, PrintersAndTheirDefaultsComeBack) {
    http_t* http = Connect();
    ASSERT_NE(http, nullptr);
    // Setting a default is the administrator's.
    const std::string login = BasicAuthorization("admin", Server::kPassword);
    httpSetAuthString(http, "Basic", login.substr(login.rfind(' ') + 1).c_str());
    ipp_t* request = ippNewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
    const std::string uri = gServer->Uri("jobs");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "root");
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-color-mode-default", nullptr,
                 "monochrome");
    ippDelete(cupsDoRequest(http, request, "/ipp/print/jobs"));
    httpClose(http);

    gServer->Stop();
    ASSERT_TRUE(gServer->Start()) << ReadFile(gServer->log());
    const std::string list = gScratch + "/printers.txt";
    ASSERT_EQ(gServer->Command({"printers"}, list), 0);
    for (const char* p : {"ipp", "jobs", "web", "load", "bad"}) {
        EXPECT_NE(ReadFile(list).find(p), std::string::npos) << p;
    }
    http = Connect();
    ASSERT_NE(http, nullptr);
    const auto mode = PrinterStrings(http, "jobs", "print-color-mode-default");
    httpClose(http);
    ASSERT_EQ(mode.size(), 1u);
    EXPECT_EQ(mode[0], "monochrome");
}

}  // namespace
}  // namespace qxtest
