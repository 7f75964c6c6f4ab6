// Documents as clients send them, through ipptool against one server of the program's own: a
// format the printer does not print is refused at Validate-Job and Print-Job, a damaged or
// cut-off document ends its job as aborted with a reason and the next job prints, a PDF prints
// as Ghostscript renders it, and the job options that printed wrongly print right.
#include <arpa/inet.h>
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <regex>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "documents.h"
#include "harness.h"

namespace qxtest {
namespace {

constexpr milliseconds kIppTool(240000);
constexpr milliseconds kJobDone(120000);
constexpr int kGridCols = 6, kGridRows = 8;
constexpr double kMinLikeness = 0.9;
constexpr int kIppCanceled = 7, kIppAborted = 8, kIppCompleted = 9;

std::string gScratch, gDocs;
Server* gServer = nullptr;

class FormatsEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        gScratch = MakeScratch("qxformats");
        ASSERT_FALSE(gScratch.empty());
        gDocs = gScratch + "/docs";
        for (const char* d : {"docs", "out-bad", "out-pdf", "out-faults", "out-letter"}) {
            mkdir((gScratch + "/" + d).c_str(), 0755);
        }
        gServer = new Server(gScratch, "fmt");
        ASSERT_TRUE(gServer->Start()) << ReadFile(gServer->log());
        for (const char* p : {"bad", "pdf", "faults", "letter"}) {
            ASSERT_TRUE(gServer->AddPrinter(p, "file://" + gScratch + "/out-" + p));
        }
    }
    // After every test's damaged documents and PDFs, the server still ends when asked to, with
    // status 0 (it ended in "free(): corrupted unsorted chunks" after a damaged PNG, and its
    // exit waited for ever on the job starter).
    void TearDown() override {
        EXPECT_EQ(gServer->Command({"shutdown"}, gDocs + "/shutdown.log"), 0)
            << ReadFile(gDocs + "/shutdown.log");
        EXPECT_EQ(gServer->WaitForExit(milliseconds(120000)), 0) << ReadFile(gServer->log());
        delete gServer;
        gServer = nullptr;
        if (!::testing::UnitTest::GetInstance()->Failed()) RemoveTree(gScratch);
    }
};

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new FormatsEnvironment);

// ---- ipptool --------------------------------------------------------------------------------

std::string Operation(const std::string& name, const std::string& op) {
    return "{\n NAME \"" + name + "\"\n OPERATION " + op +
           "\n GROUP operation-attributes-tag\n"
           " ATTR charset attributes-charset utf-8\n"
           " ATTR naturalLanguage attributes-natural-language en\n"
           " ATTR uri printer-uri $uri\n"
           " ATTR name requesting-user-name test\n";
}

// A Print-Job of `file` as `format` named `job` (the file device's output name), with job
// attributes given as ipptool ATTR lines, answered with `status`.
std::string PrintJob(const std::string& job, const std::string& file, const std::string& format,
                     const std::string& status, const std::string& attrs = {}) {
    std::string t = Operation("Print-Job " + job, "Print-Job") + " ATTR name job-name " + job +
                    "\n ATTR mimeMediaType document-format " + format + "\n";
    if (!attrs.empty()) t += " GROUP job-attributes-tag\n" + attrs;
    t += " FILE " + file + "\n STATUS " + status + "\n";
    if (status == "successful-ok") t += " EXPECT job-id OF-TYPE integer\n";
    return t + "}\n";
}

// The job of the last Print-Job ends in `state` (an IPP job-state number) with a message.
std::string JobEnds(int state) {
    return Operation("the job ends in state " + std::to_string(state), "Get-Job-Attributes") +
           " ATTR integer job-id $job-id\n STATUS successful-ok\n DELAY 0.2\n"
           " EXPECT job-state WITH-VALUE >6 REPEAT-NO-MATCH REPEAT-LIMIT 500\n"
           " EXPECT job-state WITH-VALUE " +
           std::to_string(state) +
           "\n"
           " EXPECT job-state-message OF-TYPE text WITH-VALUE \"/./\"\n}\n";
}

// Runs the tests on a printer; ipptool's report, "" when every test passed.
std::string IppTool(const std::string& printer, const std::string& name, const std::string& tests) {
    const std::string file = gDocs + "/" + name + ".test", log = gDocs + "/" + name + ".log";
    WriteFile(file, tests);
    const int status =
        Run({"ipptool", "-t", "-T", "30", gServer->Uri(printer), file}, log, kIppTool, gDocs);
    return status == 0 ? std::string() : ReadFile(log);
}

// `qxtool decode` of a printed job: its listing, "" when the stream is malformed.
std::string Decode(const std::string& job, const std::string& preview) {
    const std::string log = job + ".decode.log";
    if (DecodeJob(job, preview, log) != 0) return {};
    return ReadFile(log);
}

// The planes' lines with data of the listing's first sheet: K, Y, M, C.
std::vector<int> InkLines(const std::string& listing) {
    std::smatch m;
    static const std::regex kSheet(R"(lines with data K (\d+) Y (\d+) M (\d+) C (\d+))");
    if (!std::regex_search(listing, m, kSheet)) return {};
    return {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
}

// ---- documents --------------------------------------------------------------------------------

std::string Write(const std::string& name, const std::string& bytes) {
    WriteFile(gDocs + "/" + name, bytes);
    return gDocs + "/" + name;
}

std::string RandomBytes(std::size_t n) {
    std::string s(n, '\0');
    unsigned v = 12345;
    for (char& c : s) {
        v = v * 1103515245u + 12345u;
        c = static_cast<char>(v >> 16);
    }
    return s;
}

std::uint32_t Crc(const std::string& data) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

std::string Be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

std::string Chunk(const std::string& type, const std::string& data) {
    return Be32(static_cast<std::uint32_t>(data.size())) + type + data + Be32(Crc(type + data));
}

// 83 bytes that claim a picture of 100000 x 100000 pixels.
std::string HugePng() {
    const std::string ihdr = Be32(100000) + Be32(100000) + std::string("\x08\x02\x00\x00\x00", 5);
    const std::string idat("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);
    std::string png = "\x89PNG\r\n\x1a\n" + Chunk("IHDR", ihdr) + Chunk("IDAT", idat) +
                      Chunk("tEXt", std::string("c\0xx", 4)) + Chunk("IEND", "");
    return png;
}

std::string Half(const std::string& path) {
    const std::string data = ReadFile(path);
    return data.substr(0, data.size() / 2);
}

// Ghostscript renders a document (PostScript or PDF) with a device and its options; the
// output's path, "" on failure.
std::string Render(const std::string& document, const std::string& out,
                   const std::vector<std::string>& device) {
    std::vector<std::string> argv = {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE"};
    argv.insert(argv.end(), device.begin(), device.end());
    argv.push_back("-sOutputFile=" + out);
    argv.push_back(document);
    return Run(argv, gDocs + "/gs.log", milliseconds(60000)) == 0 ? out : std::string();
}

// A page of noise in PWG raster, large enough that half of it ends within the page.
std::string NoisePwg() {
    const std::string ps = Write("noise.ps",
                                 "%!PS\n<< /PageSize [144 144] >> setpagedevice\n"
                                 "0 1 143 { /y exch def 0 1 143 { /x exch def\n"
                                 " x y mul 7 mod 7 div x 144 div y 144 div setrgbcolor\n"
                                 " x y 1 1 rectfill } for } for showpage\n");
    return ReadFile(
        Render(ps, gDocs + "/noise.pwg",
               {"-sDEVICE=pwgraster", "-r300", "-dcupsColorSpace=19", "-dcupsBitsPerColor=8"}));
}

// ---- unsupported and damaged documents --------------------------------------------------------

struct BadDocument {
    const char* name;
    const char* format;
    std::function<std::string()> make;  // the document's path
    const char* validate;               // Validate-Job's status
    const char* print;                  // Print-Job's status
};

void PrintTo(const BadDocument& d, std::ostream* out) { *out << d.name; }

class BadDocuments : public ::testing::TestWithParam<BadDocument> {};

constexpr const char* kOk = "successful-ok";
constexpr const char* kRefused = "client-error-document-format-not-supported";

TEST_P(BadDocuments, AreRefusedOrAbortTheirJobAndTheNextJobPrints) {
    const BadDocument& d = GetParam();
    const std::string doc = d.make();
    ASSERT_FALSE(doc.empty());
    const std::string good =
        MakeDocument(gDocs, std::string(d.name) + "-next.jpg", k4x6, "jpeg", 72);
    ASSERT_FALSE(good.empty());

    std::string tests = Operation("Validate-Job", "Validate-Job") +
                        " ATTR mimeMediaType document-format " + d.format + "\n STATUS " +
                        d.validate + "\n}\n";
    tests += PrintJob(d.name, doc, d.format, d.print);
    if (std::string(d.print) == kOk) {
        tests += JobEnds(kIppAborted);
    } else {
        // The same document in a Send-Document is refused the same way; its job is cancelled.
        tests += Operation("Create-Job", "Create-Job") + " ATTR name job-name " + d.name +
                 "-sent\n STATUS successful-ok\n EXPECT job-id OF-TYPE integer\n}\n";
        tests += Operation("Send-Document", "Send-Document") +
                 " ATTR integer job-id $job-id\n ATTR boolean last-document true\n"
                 " ATTR mimeMediaType document-format " +
                 d.format + "\n FILE " + doc + "\n STATUS " + d.print + "\n}\n";
        tests += Operation("Cancel-Job", "Cancel-Job") +
                 " ATTR integer job-id $job-id\n STATUS successful-ok\n}\n";
    }
    tests +=
        PrintJob(std::string(d.name) + "-next", good, "image/jpeg", kOk) + JobEnds(kIppCompleted);
    EXPECT_EQ(IppTool("bad", d.name, tests), "");
}

INSTANTIATE_TEST_SUITE_P(
    Documents, BadDocuments,
    ::testing::Values(
        BadDocument{"text", "text/plain", [] { return Write("text.txt", "Hello.\n"); }, kRefused,
                    kRefused},
        BadDocument{"postscript", "application/postscript",
                    [] { return Write("page.ps", TestPagePostScript(288, 432)); }, kRefused,
                    kRefused},
        BadDocument{"unknown_octets", "application/octet-stream",
                    [] { return Write("unknown.bin", RandomBytes(5000)); }, kOk, kRefused},
        BadDocument{"random_png", "image/png",
                    [] { return Write("random.png", RandomBytes(5000)); }, kOk, kOk},
        BadDocument{"huge_png", "image/png", [] { return Write("huge.png", HugePng()); }, kOk, kOk},
        BadDocument{"truncated_jpeg", "image/jpeg",
                    [] {
                        return Write("truncated.jpg",
                                     Half(MakeDocument(gDocs, "whole.jpg", k4x6, "jpeg", 100)));
                    },
                    kOk, kOk},
        BadDocument{"sizeless_jpeg", "image/jpeg",
                    [] {
                        // The frame header says the picture has no lines and no columns.
                        std::string p =
                            ReadFile(MakeDocument(gDocs, "sized.jpg", k4x6, "jpeg", 100));
                        const auto sof = p.find("\xFF\xC0");
                        if (sof == std::string::npos) return std::string();
                        for (std::size_t i = 5; i < 9; ++i) p[sof + i] = '\0';
                        return Write("sizeless.jpg", p);
                    },
                    kOk, kOk},
        BadDocument{"noisy_pwg_header", "image/pwg-raster",
                    [] {
                        // The page header's sizes overwritten with noise.
                        std::string r = NoisePwg();
                        for (std::size_t i = 4 + 256; i < 4 + 1796 && i < r.size(); i += 3) {
                            r[i] = '\xA5';
                        }
                        return Write("noisy.pwg", r);
                    },
                    kOk, kOk},
        BadDocument{"damaged_pdf", "application/pdf",
                    [] { return Write("damaged.pdf", "%PDF-1.4\n" + RandomBytes(3000)); }, kOk,
                    kOk},
        BadDocument{"postscript_as_pdf", "application/pdf",
                    [] { return Write("not.pdf", TestPagePostScript(288, 432)); }, kOk, kOk}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- documents cut off in the middle of their data --------------------------------------------
// (A PWG raster that ends within a page is one of them: PAPPL reads streamed raster from the
// client's connection, and waits for the rest of a page until the connection ends.)

int ConnectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// A Print-Job whose connection ends halfway through the document's data.
void SendHalf(const std::string& printer, const std::string& job, const std::string& format,
              const std::string& document, bool chunked) {
    ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
    const std::string uri = gServer->Uri(printer);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "test");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, job.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 format.c_str());
    std::string body(ippLength(request), '\0');
    ipp_uchar_t* at = reinterpret_cast<ipp_uchar_t*>(body.data());
    ippSetState(request, IPP_STATE_IDLE);
    ippWriteIO(
        &at,
        [](void* ctx, ipp_uchar_t* buffer, size_t size) -> ssize_t {
            auto** p = static_cast<ipp_uchar_t**>(ctx);
            std::memcpy(*p, buffer, size);
            *p += size;
            return static_cast<ssize_t>(size);
        },
        1, nullptr, request);
    ippDelete(request);
    const std::string whole = body + document;
    std::string head = "POST /ipp/print/" + printer + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                       "Content-Type: application/ipp\r\n";
    std::string sent;
    if (chunked) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", whole.size());
        sent = head + "Transfer-Encoding: chunked\r\n\r\n" + size +
               whole.substr(0, body.size() + document.size() / 2);
    } else {
        sent = head + "Content-Length: " + std::to_string(whole.size()) + "\r\n\r\n" +
               whole.substr(0, body.size() + document.size() / 2);
    }
    const int fd = ConnectLoopback(gServer->port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, sent.data(), sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent.size()));
    shutdown(fd, SHUT_WR);
    std::this_thread::sleep_for(milliseconds(200));  // the server reads what came first
    close(fd);
}

// The state and message of the printer's last job of a name, waiting for its end.
std::pair<int, std::string> EndOf(const std::string& printer, const std::string& name) {
    http_t* http = httpConnect2("127.0.0.1", gServer->port(), nullptr, AF_INET,
                                HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
    std::pair<int, std::string> end{0, ""};
    const auto limit = std::chrono::steady_clock::now() + kJobDone;
    while (http && std::chrono::steady_clock::now() < limit) {
        ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
        const std::string uri = gServer->Uri(printer);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
        static const char* const kWanted[] = {"job-name", "job-state", "job-state-message"};
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3,
                      nullptr, kWanted);
        ipp_t* response = cupsDoRequest(http, request, ("/ipp/print/" + printer).c_str());
        end = {0, ""};
        std::string current;
        int state = 0;
        std::string message;
        for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
            const char* n = ippGetName(a);
            if (!n) {  // the next job
                if (current == name && end.first == 0) end = {state, message};
                current.clear();
                state = 0;
                message.clear();
                continue;
            }
            if (!std::strcmp(n, "job-name")) current = ippGetString(a, 0, nullptr);
            if (!std::strcmp(n, "job-state")) state = ippGetInteger(a, 0);
            if (!std::strcmp(n, "job-state-message")) message = ippGetString(a, 0, nullptr);
        }
        if (current == name && end.first == 0) end = {state, message};
        ippDelete(response);
        if (end.first >= kIppCanceled) break;
        std::this_thread::sleep_for(milliseconds(100));
    }
    if (http) httpClose(http);
    return end;
}

struct CutDocument {
    const char* name;
    const char* format;
    const char* device;  // Ghostscript's, of the whole document
    bool chunked;
};

class CutDocuments : public ::testing::TestWithParam<CutDocument> {};

TEST_P(CutDocuments, EndTheirJobAborted) {
    const CutDocument& c = GetParam();
    const std::string doc = MakeDocument(gDocs, std::string(c.name) + ".src", kA4, c.device, 150,
                                         std::string(c.device) == "pwgraster" ? "srgb_8" : "");
    ASSERT_FALSE(doc.empty());
    SendHalf("bad", c.name, c.format, ReadFile(doc), c.chunked);
    const auto [state, message] = EndOf("bad", c.name);
    EXPECT_EQ(state, kIppAborted) << message;
    EXPECT_NE(message.find("cut off"), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Uploads, CutDocuments,
    ::testing::Values(CutDocument{"cut_jpeg", "image/jpeg", "jpeg", false},
                      CutDocument{"cut_pdf", "application/pdf", "pdfwrite", true},
                      CutDocument{"cut_pwg", "image/pwg-raster", "pwgraster", false}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- PDF --------------------------------------------------------------------------------------

struct PdfCase {
    const char* name;
    const char* format;
};

class Pdf : public ::testing::TestWithParam<PdfCase> {};

// Two pages of the test page as a PDF; the printed first sheet looks like Ghostscript's own
// rendering of the PDF, and both pages are printed.
TEST_P(Pdf, PrintsEveryPageAsGhostscriptRendersIt) {
    const PdfCase& c = GetParam();
    const std::string pdf =
        MakeDocument(gDocs, std::string(c.name) + ".pdf", kA4, "pdfwrite", 72, {}, 2);
    ASSERT_FALSE(pdf.empty());
    const std::string reference = Render(pdf, gDocs + "/" + c.name + ".ref.png",
                                         {"-sDEVICE=pnggray", "-r30", "-dLastPage=1"});
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(IppTool("pdf", c.name, PrintJob(c.name, pdf, c.format, kOk) + JobEnds(kIppCompleted)),
              "");
    const std::string preview = gDocs + "/" + c.name + ".preview.png";
    const std::string listing = Decode(gScratch + "/out-pdf/" + c.name + ".prn", preview);
    ASSERT_FALSE(listing.empty());
    EXPECT_NE(listing.find("sheet 2:"), std::string::npos) << listing.substr(listing.size() - 400);
    EXPECT_GT(Correlation(DarknessGrid(preview, kGridCols, kGridRows),
                          DarknessGrid(reference, kGridCols, kGridRows)),
              kMinLikeness);
}

INSTANTIATE_TEST_SUITE_P(Formats, Pdf,
                         ::testing::Values(PdfCase{"pdf", "application/pdf"},
                                           PdfCase{"pdf_as_octets", "application/octet-stream"}),
                         [](const auto& param) { return std::string(param.param.name); });

// The processes the server started that still run.
std::vector<pid_t> Children(pid_t parent) {
    std::vector<pid_t> out;
    for (const auto& task : ListDir("/proc/" + std::to_string(parent) + "/task")) {
        std::istringstream ids(
            ReadFile("/proc/" + std::to_string(parent) + "/task/" + task + "/children"));
        for (pid_t p; ids >> p;) out.push_back(p);
    }
    return out;
}

// A long PDF is cancelled while Ghostscript renders it: the job ends cancelled, Ghostscript
// with it, and the next job prints.
TEST(PdfCancel, EndsTheRenderingAndTheNextJobPrints) {
    const std::string pdf = MakeDocument(gDocs, "long.pdf", kA4, "pdfwrite", 72, {}, 200);
    ASSERT_FALSE(pdf.empty());
    http_t* http = httpConnect2("127.0.0.1", gServer->port(), nullptr, AF_INET,
                                HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
    ASSERT_NE(http, nullptr);
    ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
    const std::string uri = gServer->Uri("pdf");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "test");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "long");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 "application/pdf");
    ipp_t* response = cupsDoFileRequest(http, request, "/ipp/print/pdf", pdf.c_str());
    const int id = ippGetInteger(ippFindAttribute(response, "job-id", IPP_TAG_INTEGER), 0);
    ippDelete(response);
    ASSERT_GT(id, 0);

    // Ghostscript at work for the job.
    const auto limit = std::chrono::steady_clock::now() + kJobDone;
    while (Children(gServer->pid()).empty() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_FALSE(Children(gServer->pid()).empty());
    request = ippNewRequest(IPP_OP_CANCEL_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "test");
    response = cupsDoRequest(http, request, "/ipp/print/pdf");
    EXPECT_EQ(ippGetStatusCode(response), IPP_STATUS_OK);
    ippDelete(response);
    httpClose(http);

    EXPECT_EQ(EndOf("pdf", "long").first, kIppCanceled);
    EXPECT_TRUE(Children(gServer->pid()).empty());
    const std::string next = MakeDocument(gDocs, "after-cancel.jpg", k4x6, "jpeg", 72);
    EXPECT_EQ(IppTool("pdf", "after-cancel",
                      PrintJob("after-cancel", next, "image/jpeg", kOk) + JobEnds(kIppCompleted)),
              "");
}

// ---- print options that printed wrongly ---------------------------------------------------------

struct Fault {
    const char* name;
    const char* printer;
    std::function<std::string()> make;  // the document's path
    const char* format;
    const char* attrs;  // ipptool ATTR lines of the job
    // Checks the decoded job: its listing and its preview.
    std::function<void(const std::string& listing, const std::string& preview)> check;
};

void PrintTo(const Fault& f, std::ostream* out) { *out << f.name; }

class Faults : public ::testing::TestWithParam<Fault> {};

TEST_P(Faults, PrintRight) {
    const Fault& f = GetParam();
    const std::string doc = f.make();
    ASSERT_FALSE(doc.empty());
    EXPECT_EQ(IppTool(f.printer, f.name,
                      PrintJob(f.name, doc, f.format, kOk, f.attrs) + JobEnds(kIppCompleted)),
              "");
    const std::string preview = gDocs + "/" + f.name + ".preview.png";
    const std::string listing =
        Decode(gScratch + "/out-" + f.printer + "/" + f.name + ".prn", preview);
    ASSERT_FALSE(listing.empty());
    f.check(listing, preview);
}

// Black ink alone, and some of it.
void BlackOnly(const std::string& listing, const std::string&) {
    const auto ink = InkLines(listing);
    ASSERT_EQ(ink.size(), 4u) << listing;
    EXPECT_GT(ink[0], 0);
    EXPECT_EQ(ink[1] + ink[2] + ink[3], 0) << "Y " << ink[1] << " M " << ink[2] << " C " << ink[3];
}

// Three stripes down an A4 page, red, green and blue, as a PNG (it fills the sheet).
std::string Stripes() {
    const std::string ps = Write("stripes.ps",
                                 "%!PS\n<< /PageSize [595 842] >> setpagedevice\n"
                                 "1 0 0 setrgbcolor 0 0 199 842 rectfill\n"
                                 "0 1 0 setrgbcolor 198 0 199 842 rectfill\n"
                                 "0 0 1 setrgbcolor 397 0 198 842 rectfill showpage\n");
    return Render(ps, gDocs + "/stripes.png", {"-sDEVICE=png16m", "-r20"});
}

// A PDF of one square page in black, smaller than any sheet.
std::string SquarePdf() {
    const std::string ps = Write("square.ps",
                                 "%!PS\n<< /PageSize [200 200] >> setpagedevice\n"
                                 "0 setgray 0 0 200 200 rectfill showpage\n");
    return Render(ps, gDocs + "/square.pdf", {"-sDEVICE=pdfwrite"});
}

// How much of the printable area the square covers (its share of the preview's ink, as
// dark as its darkest cell), between `low` and `high`, and that it lies in the middle.
std::function<void(const std::string&, const std::string&)> Covers(double low, double high) {
    return [low, high](const std::string&, const std::string& preview) {
        constexpr int kCells = 9;
        const auto grid = DarknessGrid(preview, kCells, kCells);
        ASSERT_EQ(grid.size(), static_cast<std::size_t>(kCells * kCells));
        const double ink = *std::max_element(grid.begin(), grid.end());
        const double mean = std::accumulate(grid.begin(), grid.end(), 0.0) / grid.size();
        ASSERT_GT(ink, 0.5);
        EXPECT_GE(mean / ink, low);
        EXPECT_LE(mean / ink, high + 1e-9);               // a cell as dark as the darkest
        EXPECT_GT(grid[kCells * kCells / 2], ink * 0.9);  // the middle is inked
    };
}

std::string Resolution(const std::string& listing) {
    std::smatch m;
    static const std::regex kResolution(R"(resolution (\d+) x (\d+) dpi)");
    return std::regex_search(listing, m, kResolution) ? m[1].str() + "x" + m[2].str() : "";
}

INSTANTIATE_TEST_SUITE_P(
    Options, Faults,
    ::testing::Values(
        // Monochrome prints a colour picture's luminance: blue darkest, then red, green
        // lightest (the red channel alone would leave the red stripe white).
        Fault{"mono_png", "faults", Stripes, "image/png",
              " ATTR keyword print-color-mode monochrome\n",
              [](const std::string& listing, const std::string& preview) {
                  BlackOnly(listing, preview);
                  const auto d = DarknessGrid(preview, 3, 1);
                  ASSERT_EQ(d.size(), 3u);
                  EXPECT_GT(d[2], d[0] + 0.1) << "blue " << d[2] << " red " << d[0];
                  EXPECT_GT(d[0], d[1] + 0.1) << "red " << d[0] << " green " << d[1];
              }},
        Fault{"resolution_300", "faults",
              [] { return MakeDocument(gDocs, "res.jpg", k4x6, "jpeg", 100); }, "image/jpeg",
              " ATTR resolution printer-resolution 300dpi\n",
              [](const std::string& listing, const std::string&) {
                  EXPECT_EQ(Resolution(listing), "300x300");
              }},
        Fault{"resolution_600", "faults",
              [] { return MakeDocument(gDocs, "res6.jpg", k4x6, "jpeg", 100); }, "image/jpeg",
              " ATTR resolution printer-resolution 600dpi\n ATTR enum print-quality 3\n",
              [](const std::string& listing, const std::string&) {
                  EXPECT_EQ(Resolution(listing), "600x600");
              }},
        // A PDF page placed by print-scaling, as a picture is: at its own size in the
        // middle, fitted across the A4 area (it is square), or filling all of it.
        Fault{"pdf_scaling_none", "faults", SquarePdf, "application/pdf",
              " ATTR keyword print-scaling none\n", Covers(0.05, 0.13)},
        Fault{"pdf_scaling_fit", "faults", SquarePdf, "application/pdf",
              " ATTR keyword print-scaling fit\n", Covers(0.6, 0.8)},
        Fault{"pdf_scaling_fill", "faults", SquarePdf, "application/pdf",
              " ATTR keyword print-scaling fill\n", Covers(0.95, 1.0)},
        // A grey raster's anti-aliased edges and grey ramp in black ink alone.
        Fault{"sgray_raster", "faults",
              [] { return MakeDocument(gDocs, "grey.pwg", kA4, "pwgraster", 300, "sgray_8"); },
              "image/pwg-raster", "", BlackOnly},
        // The printer's paper set with the sub-command: a job without media prints on it.
        Fault{"letter_by_modify", "letter",
              [] {
                  if (gServer->Command({"modify", "-d", "letter", "-o", "media=na_letter_8.5x11in"},
                                       gDocs + "/modify.log") != 0) {
                      return std::string();
                  }
                  return MakeDocument(gDocs, "plain.jpg", k4x6, "jpeg", 72);
              },
              "image/jpeg", "",
              [](const std::string& listing, const std::string&) {
                  std::smatch m;
                  static const std::regex kPaper(R"(paper (\d+) x (\d+),)");
                  ASSERT_TRUE(std::regex_search(listing, m, kPaper)) << listing.substr(0, 2000);
                  const std::string r = Resolution(listing);
                  const int dpi = std::stoi(r.substr(0, r.find('x')));
                  EXPECT_EQ(std::stoi(m[1]), dpi * 17 / 2);  // 8.5 x 11 inches
                  EXPECT_EQ(std::stoi(m[2]), dpi * 11);
              }}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace qxtest
