// rastertoqx and commandtoqx as CUPS runs them: raster pages of every colour space the PPD
// asks for, copies, damaged streams, cancelling, and a PDF through cups-filters' own filters
// and ours by cupsfilter, compared page by page with Ghostscript's rendering.
#include <cups/ppd.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "cups_support.h"
#include "ppdnames.h"
#include "qxcore/decode.h"
#include "qxcore/maintenance.h"
#include "qxcore/modelbase_items.h"
#include "qxcore/print.h"

namespace {

using namespace qxtest::cups;

constexpr double kInch = 72.0;
constexpr int kSmallWidthPt = 288, kSmallLengthPt = 432;
// Difference of the blurred pictures (mean CIEDE2000) under which a page's preview, a soft proof
// in the media's ink model, matches Ghostscript's rendering of it soft-proofed by Little CMS
// on the media's output profile. Halftoning and the separation leave up to about 2.5 on these
// pages; another page differs by 40 and more.
constexpr double kSamePage = 4;
// The page's resolution divided by this is the factor for Reduce, for instance 300 / 50 = 6. It
// must not exceed the resolution, or the factor would be 0.
constexpr int kReduceTo = 50;  // dots per inch of the compared pictures
// Two pixels each way make a window of 5 by 5, a tenth of an inch at 50 dots per inch, which
// smooths out halftone dots but leaves the large shapes.
constexpr int kBlurRadius = 2;

// One raster page of the fixtures: the sheet at `dpi`, filled by `pixel` (x, y -> samples); or,
// with a width, a raster of that many pixels across and down whose top-left corner lies
// `left` and `top` points inside the sheet (as Ghostscript rasterises the printable area).
struct RasterPage {
    cups_cspace_t space = CUPS_CSPACE_RGB;
    unsigned bits = 8;
    unsigned dpi = 150;
    std::function<void(unsigned x, unsigned y, std::uint8_t* samples)> fill;
    unsigned width = 0, height = 0;
    float left = 0, top = 0;
};

unsigned Channels(cups_cspace_t s) {
    switch (s) {
        case CUPS_CSPACE_W:
        case CUPS_CSPACE_SW:
        case CUPS_CSPACE_K:
            return 1;
        case CUPS_CSPACE_CMYK:
            return 4;
        // RGB and sRGB arrive here, and so does any space not listed above, so a new fixture with
        // another channel count needs its own case.
        default:
            return 3;
    }
}

cups_page_header2_t HeaderFor(const RasterPage& p) {
    cups_page_header2_t h;
    std::memset(&h, 0, sizeof h);
    h.PageSize[0] = kSmallWidthPt;
    h.PageSize[1] = kSmallLengthPt;
    h.HWResolution[0] = h.HWResolution[1] = p.dpi;
    h.cupsWidth = kSmallWidthPt * p.dpi / 72;
    h.cupsHeight = kSmallLengthPt * p.dpi / 72;
    if (p.width) {
        h.cupsWidth = p.width;
        h.cupsHeight = p.height;
        const float right = p.left + static_cast<float>(p.width * kInch / p.dpi);
        const float bottom = kSmallLengthPt - p.top - static_cast<float>(p.height * kInch / p.dpi);
        const float box[4] = {p.left, bottom, right, kSmallLengthPt - p.top};
        std::memcpy(h.cupsImagingBBox, box, sizeof box);
    }
    h.cupsColorSpace = p.space;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsBitsPerColor = p.bits;
    h.cupsBitsPerPixel = p.bits * Channels(p.space);
    h.cupsBytesPerLine = (h.cupsWidth * h.cupsBitsPerPixel + 7) / 8;
    h.cupsNumColors = Channels(p.space);
    std::strcpy(h.cupsPageSizeName, "4x6");
    return h;
}

void WriteRaster(const std::string& path, const std::vector<RasterPage>& pages,
                 cups_mode_t mode = CUPS_RASTER_WRITE_COMPRESSED) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The ASSERT macros return from this function alone. The calling test goes on after a failure
    // here, though it is marked as failed.
    ASSERT_GE(fd, 0);
    cups_raster_t* r = cupsRasterOpen(fd, mode);
    for (const auto& p : pages) {
        cups_page_header2_t h = HeaderFor(p);
        ASSERT_TRUE(cupsRasterWriteHeader2(r, &h));
        std::vector<std::uint8_t> row(h.cupsBytesPerLine);
        const unsigned n = Channels(p.space);
        for (unsigned y = 0; y < h.cupsHeight; ++y) {
            for (unsigned x = 0; x < h.cupsWidth; ++x) {
                std::uint8_t s[4];
                p.fill(x, y, s);
                for (unsigned c = 0; c < n; ++c) {
                    if (p.bits == 16) {
                        // 257 is 0x0101, so the value is repeated in both bytes: 255 becomes 65535
                        // and 128 becomes 0x8080. Full scale maps to full scale, and the byte
                        // order makes no difference.
                        const std::uint16_t v = static_cast<std::uint16_t>(s[c] * 257);
                        std::memcpy(&row[(x * n + c) * 2], &v, 2);
                    } else {
                        row[x * n + c] = s[c];
                    }
                }
            }
            ASSERT_EQ(cupsRasterWritePixels(r, row.data(), h.cupsBytesPerLine), h.cupsBytesPerLine);
        }
    }
    // Closing the raster stream releases its own state but not the descriptor it was opened on,
    // which is closed separately and after it.
    cupsRasterClose(r);
    close(fd);
}

// A dark bar across the top third of the sheet, white elsewhere, in each colour space.
RasterPage BarPage(cups_cspace_t space, unsigned bits = 8) {
    RasterPage p;
    p.space = space;
    p.bits = bits;
    // The captures are copies, because the function lives on in pages copied from p. The
    // resolution is fixed at this point: setting another dpi on the returned page would not move
    // the end of the bar.
    p.fill = [space, dpi = p.dpi](unsigned, unsigned y, std::uint8_t* s) {
        // At 150 dpi the sheet has 900 rows, and rows 0 to 299 are dark.
        const bool ink = y < kSmallLengthPt * dpi / 72 / 3;
        switch (space) {
            // K and CMYK samples count ink, so 255 is dark; the remaining spaces count light,
            // where dark is 0. Each case draws the same picture, which is why one expected row
            // count fits them all.
            case CUPS_CSPACE_K:
                s[0] = ink ? 255 : 0;
                break;
            case CUPS_CSPACE_CMYK:
                s[0] = s[1] = s[2] = 0;
                s[3] = ink ? 255 : 0;
                break;
            default:
                s[0] = s[1] = s[2] = ink ? 0 : 255;
        }
    };
    return p;
}

struct Decoded {
    qxdecode::ParsedStream parsed;
    qxdecode::Rebuilt rebuilt;
    std::vector<qxdecode::Problem> end;  // what the job lacks at its end
    std::size_t problems() const {
        return parsed.problems.size() + rebuilt.problems.size() + end.size();
    }
    std::string firstProblem() const {
        for (const auto* list : {&parsed.problems, &rebuilt.problems, &end}) {
            if (!list->empty()) return (*list)[0].what;
        }
        return "";
    }
};

Decoded Decode(const std::vector<std::uint8_t>& job, int ringSize) {
    Decoded d;
    d.parsed = qxdecode::ParseStream(job);
    qxdecode::RebuildOptions o;
    o.ringSize = ringSize;
    d.rebuilt = qxdecode::RebuildSheets(job, d.parsed, o);
    d.end = qxdecode::CheckJobEnd(job, d.parsed);
    return d;
}

qxprint::PlanSummary SmallPlan(std::optional<int> quality = std::nullopt) {
    qxprint::Settings s;
    s.paper = kSmallPaper;
    s.quality = quality;
    // Dereferences the plan without a check, so the quality passed must be one that can be printed
    // on this paper.
    return qxprint::Describe(*qxprint::MakePlan(s));
}

// The raster fixtures print in draft quality (300 dpi): a quarter of the work of the others.
const char kDraft[] = "PageSize=4x6 PrintQuality=draft";
// Has to describe the same settings as kDraft: the tests print with that option string and then
// decode and measure the result with this plan.
qxprint::PlanSummary DraftPlan() { return SmallPlan(qxcups::QualityForChoice("draft")); }

// Rows of the K plane that carry ink.
long InkedRows(const qxdecode::Sheet& sheet, int plane) {
    long n = 0;
    // A row counts once however much ink it has; the inner loop stops at its first byte that is
    // not zero.
    for (const auto& row : sheet.rows[plane]) {
        for (auto b : row) {
            if (b) {
                ++n;
                break;
            }
        }
    }
    return n;
}

class FilterTest : public ::testing::Test {
  protected:
    Ran Filter(const std::string& input, const std::string& copies = "1",
               const std::string& options = kDraft, const char* program = QX_RASTERTOQX) {
        RunOptions o;
        o.stdinFile = input;
        o.stdoutFile = dir_ / "job.prn";
        o.env["PPD"] = QX_PPD_PATH;
        o.env["TMPDIR"] = dir_.path();
        o.env["LSAN_OPTIONS"] = LeakOptions();
        o.timeoutSeconds = 60;
        return RunProgram({program, "7", "user", "title", copies, options}, o);
    }
    std::vector<std::uint8_t> Job() { return ReadFile(dir_ / "job.prn"); }
    // A document through cupsfilter with cups-filters' own filters and ours (-e: the PPD's),
    // the job into job.prn.
    Ran Cupsfilter(const std::string& document, const std::vector<std::string>& options) {
        if (!std::filesystem::exists(dir_ / "serverbin")) {
            MakeServerBin(dir_ / "serverbin", {QX_RASTERTOQX, QX_COMMANDTOQX});
            WriteText(dir_ / "cups-files.conf",
                      "ServerBin " + (dir_ / "serverbin") + "\nTempDir " + dir_.path() + "\n");
        }
        RunOptions o;
        o.stdoutFile = dir_ / "job.prn";
        o.timeoutSeconds = 120;
        std::vector<std::string> argv = {"cupsfilter", "-c",        dir_ / "cups-files.conf",
                                         "-p",         QX_PPD_PATH, "-e",
                                         "-m",         "printer/qx"};
        for (const auto& option : options) argv.insert(argv.end(), {"-o", option});
        argv.push_back(document);
        return RunProgram(argv, o);
    }
    ScratchDir dir_;
};

TEST_F(FilterTest, EveryColourSpaceOfThePpdPrintsTheBar) {
    const struct {
        const char* name;
        cups_cspace_t space;
        unsigned bits;
    } cases[] = {{"RGB 8", CUPS_CSPACE_RGB, 8},   {"RGB 16", CUPS_CSPACE_RGB, 16},
                 {"sRGB 8", CUPS_CSPACE_SRGB, 8}, {"W 8", CUPS_CSPACE_W, 8},
                 {"K 8", CUPS_CSPACE_K, 8},       {"CMYK 8", CUPS_CSPACE_CMYK, 8}};
    // One plan serves all cases, because the colour space of the raster is not part of the print
    // settings.
    const qxprint::PlanSummary plan = DraftPlan();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteRaster(dir_ / "in.ras", {BarPage(c.space, c.bits)});
        Ran r = Filter(dir_ / "in.ras");
        ASSERT_EQ(r.status, 0) << r.err;
        // PAGE: with a page number and a copy count is the line by which a filter reports printed
        // pages to CUPS.
        EXPECT_NE(r.err.find("PAGE: 1 1"), std::string::npos) << r.err;
        Decoded d = Decode(Job(), plan.ringSize);
        EXPECT_EQ(d.problems(), 0u) << d.firstProblem();
        ASSERT_EQ(d.rebuilt.sheets.size(), 1u);
        // The bar is a third of the sheet; the printable area starts a little below its top.
        const long k = InkedRows(d.rebuilt.sheets[0], 0);
        // On a sheet of 152.4 mm at 300 dpi a third is 600 rows. With a top margin of 3 mm, for
        // example, about 35 of them lie above the printable area, so 565 inked rows are expected,
        // give or take 30.
        const long third = std::lround(plan.sheetLengthMm / 3 / 25.4 * plan.ydpi);
        EXPECT_NEAR(static_cast<double>(k),
                    static_cast<double>(third - plan.marginTopMm / 25.4 * plan.ydpi), 0.05 * third);
    }
}

// Sheets are equal when their four planes are.
bool SameSheet(const qxdecode::Sheet& a, const qxdecode::Sheet& b) { return a.rows == b.rows; }

TEST_F(FilterTest, CopiesCollatedAndUncollated) {
    RasterPage blank = BarPage(CUPS_CSPACE_RGB);
    blank.fill = [](unsigned, unsigned, std::uint8_t* s) { s[0] = s[1] = s[2] = 255; };
    WriteRaster(dir_ / "in.ras", {BarPage(CUPS_CSPACE_RGB), blank});
    const qxprint::PlanSummary plan = DraftPlan();
    const struct {
        const char* options;
        int order[4];
    } cases[] = {{kDraft, {0, 0, 1, 1}},
                 {"PageSize=4x6 PrintQuality=draft Collate", {0, 1, 0, 1}},
                 {"PageSize=4x6 PrintQuality=draft Collate=False", {0, 0, 1, 1}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        Ran r = Filter(dir_ / "in.ras", "2", c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("PAGE: 4 1"), std::string::npos) << r.err;
        Decoded d = Decode(Job(), plan.ringSize);
        EXPECT_EQ(d.problems(), 0u) << d.firstProblem();
        ASSERT_EQ(d.rebuilt.sheets.size(), 4u);
        const auto& s = d.rebuilt.sheets;
        for (int i = 0; i < 4; ++i) {
            for (int j = i + 1; j < 4; ++j) {
                EXPECT_EQ(SameSheet(s[i], s[j]), c.order[i] == c.order[j])
                    << "sheets " << i << ", " << j;
            }
        }
    }
}

// The rows of a page reach the print library as the raster has them, wherever its lines fall
// in the blocks read: a raster of part of the sheet (placed by its imaging box) prints as the
// whole sheet with white around it, and a K raster as the W raster of the same tones, byte for
// byte, from a file or from a pipe written in pieces of any size, with or without compression.
TEST_F(FilterTest, EveryWayOfReadingAPagePrintsTheSameJob) {
    constexpr unsigned kLeft = 25, kTop = 15;  // pixels at 150 dpi: 12 and 7.2 points
    constexpr unsigned kWidth = 540, kHeight = 840;
    // A different value at every sample, so that a line or sample out of place shows.
    auto tone = [](unsigned x, unsigned y, unsigned c) {
        return static_cast<std::uint8_t>((x * 7 + y * 13 + c * 101 + (x * y >> 3)) & 0xFF);
    };
    auto sheet = [&](cups_cspace_t space) {
        RasterPage p;
        p.space = space;
        p.fill = [=](unsigned x, unsigned y, std::uint8_t* s) {
            const bool in = x >= kLeft && x < kLeft + kWidth && y >= kTop && y < kTop + kHeight;
            for (unsigned c = 0; c < 3; ++c) s[c] = in ? tone(x - kLeft, y - kTop, c) : 255;
        };
        return p;
    };
    auto placed = [&](cups_cspace_t space) {
        RasterPage p;
        p.space = space;
        p.width = kWidth;
        p.height = kHeight;
        p.left = kLeft * 72.0f / p.dpi;
        p.top = kTop * 72.0f / p.dpi;
        p.fill = [=](unsigned x, unsigned y, std::uint8_t* s) {
            for (unsigned c = 0; c < 3; ++c) s[c] = tone(x, y, c);
            if (space == CUPS_CSPACE_K) s[0] = static_cast<std::uint8_t>(255 - s[0]);
        };
        return p;
    };
    std::map<cups_cspace_t, std::vector<std::uint8_t>> whole;
    for (cups_cspace_t space : {CUPS_CSPACE_RGB, CUPS_CSPACE_W}) {
        WriteRaster(dir_ / "sheet.ras", {sheet(space), sheet(space)});
        Ran r = Filter(dir_ / "sheet.ras");
        ASSERT_EQ(r.status, 0) << r.err;
        whole[space] = Job();
        ASSERT_EQ(Decode(whole[space], DraftPlan().ringSize).rebuilt.sheets.size(), 2u);
    }
    ASSERT_NE(whole[CUPS_CSPACE_RGB], whole[CUPS_CSPACE_W]);

    const struct {
        const char* name;
        cups_cspace_t space, like;
        cups_mode_t mode;
        std::size_t piece;  // bytes a write into a pipe; 0: read from a file
    } cases[] = {
        {"RGB part, compressed", CUPS_CSPACE_RGB, CUPS_CSPACE_RGB, CUPS_RASTER_WRITE_COMPRESSED, 0},
        {"RGB part, uncompressed", CUPS_CSPACE_RGB, CUPS_CSPACE_RGB, CUPS_RASTER_WRITE, 0},
        {"RGB part, pipe", CUPS_CSPACE_RGB, CUPS_CSPACE_RGB, CUPS_RASTER_WRITE, 4093},
        {"K part, compressed pipe", CUPS_CSPACE_K, CUPS_CSPACE_W, CUPS_RASTER_WRITE_COMPRESSED,
         1000},
        {"K part, uncompressed", CUPS_CSPACE_K, CUPS_CSPACE_W, CUPS_RASTER_WRITE, 0},
    };
    signal(SIGPIPE, SIG_IGN);  // a filter that stops early ends the writer's pipe
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteRaster(dir_ / "in.ras", {placed(c.space), placed(c.space)}, c.mode);
        std::string input = dir_ / "in.ras";
        std::thread writer;
        if (c.piece) {
            input = dir_ / "in.fifo";
            std::filesystem::remove(input);
            ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
            writer = std::thread([&, bytes = ReadFile(dir_ / "in.ras")] {
                const int fd = open(input.c_str(), O_WRONLY | O_CLOEXEC);
                for (std::size_t at = 0; fd >= 0 && at < bytes.size(); at += c.piece) {
                    const std::size_t n = std::min(c.piece, bytes.size() - at);
                    if (write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
                }
                if (fd >= 0) close(fd);
            });
        }
        Ran r = Filter(input);
        if (writer.joinable()) writer.join();
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(Job() == whole[c.like]);
    }
}

// A borderless page has ink out to the edges of the area printed beyond the paper: the sheet
// is enlarged over it, not left white around it.
TEST_F(FilterTest, BorderlessPagesReachEveryEdge) {
    RasterPage black;
    black.fill = [](unsigned, unsigned, std::uint8_t* s) { s[0] = s[1] = s[2] = 0; };
    WriteRaster(dir_ / "in.ras", {black});
    qxprint::Settings s;
    s.paper = kSmallPaper;
    s.borderless = true;
    s.media = qxcups::MediaForChoice("photographic");
    s.quality = qxcups::QualityForChoice("fast");
    const qxprint::PlanSummary plan = qxprint::Describe(*qxprint::MakePlan(s));
    ASSERT_LT(plan.marginLeftMm, 0);  // the area reaches beyond the paper
    Ran r = Filter(dir_ / "in.ras", "1",
                   "PageSize=4x6.Fullbleed MediaType=photographic PrintQuality=fast");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(JobSetUp(Job()), ExpectedSetUp(s));
    Decoded d = Decode(Job(), plan.ringSize);
    EXPECT_EQ(d.problems(), 0u) << d.firstProblem();
    ASSERT_EQ(d.rebuilt.sheets.size(), 1u);
    const auto& k = d.rebuilt.sheets[0].rows[0];
    EXPECT_EQ(InkedRows(d.rebuilt.sheets[0], 0), plan.height);
    for (int y : {0, plan.height / 2, plan.height - 1}) {
        ASSERT_LT(y, static_cast<int>(k.size()));
        const auto row = qxdecode::UnpackRow(k[y], plan.planes[0].bits, plan.width);
        EXPECT_NE(row.front(), 0) << "line " << y;
        EXPECT_NE(row.back(), 0) << "line " << y;
    }
}

// The job's options marked on the PPD, and IPP's print-quality, become the plan's settings.
// A combination the database refuses prints with the nearest it offers for the paper and
// media, said in one INFO: line that stays the job's last (its state message in CUPS); a
// choice the PPD does not have gives one WARNING: line naming it, then the default.
TEST_F(FilterTest, SettingsFromThePpdChoices) {
    WriteRaster(dir_ / "in.ras", {BarPage(CUPS_CSPACE_RGB)});
    const int photo = *qxcups::MediaForChoice("photographic");
    const int plain = *qxcups::MediaForChoice("stationery");
    const int coated = *qxcups::MediaForChoice("stationery-coated");
    auto named = [](const char* name) { return *qxcups::QualityForChoice(name); };
    qxprint::Settings custom = SmallSheet(plain, named("draft"), false);
    custom.paper = QX_PAPER_USER_SIZE;
    custom.customSize = std::pair<int, int>{10160, 15240};
    const struct {
        const char* options;
        qxprint::Settings expected;
        const char* message;  // what the job's last INFO: or its WARNING: line says
    } cases[] = {
        {"PageSize=4x6 PrintQuality=draft", SmallSheet(plain, named("draft"), false), ""},
        {"PageSize=4x6 print-quality=3", SmallSheet(plain, named("draft"), false), ""},
        {"PageSize=4x6 print-quality=5", SmallSheet(plain, named("high"), false), ""},
        // cupsd passes print-quality with a cupsPrintQuality of its own; libcups keeps one.
        {"PageSize=4x6 print-quality=5 cupsPrintQuality=High",
         SmallSheet(plain, named("high"), false), ""},
        // IPP's draft and high are the coarsest and the finest the media offers.
        {"PageSize=4x6 MediaType=photographic print-quality=3",
         SmallSheet(photo, named("fast"), false), ""},
        // The quality left to the media (the PPD's default) is the database's own for it.
        {"PageSize=4x6.Fullbleed MediaType=photographic", SmallSheet(photo, std::nullopt, true),
         ""},
        {"media=4x6 MediaType=photographic", SmallSheet(photo, std::nullopt, false), ""},
        {"PageSize=Custom.288x432 PrintQuality=draft", custom, ""},
        // Refused combinations: the nearest the database offers.
        {"PageSize=4x6 PrintQuality=fast", SmallSheet(plain, named("normal"), false),
         "INFO: 1 page printed; fast quality is not offered for 4X6 on plain paper; printing "
         "normal quality, the nearest the printer offers"},
        {"PageSize=4x6 MediaType=photographic PrintQuality=draft",
         SmallSheet(photo, named("fast"), false), "draft quality is not offered"},
        {"PageSize=4x6.Fullbleed MediaType=stationery-coated",
         SmallSheet(coated, std::nullopt, false),
         "borderless is not offered for 4X6 on special paper 1; printing with margins"},
        // Choices the PPD does not have.
        {"PageSize=4x6 PrintQuality=bogus", SmallSheet(plain, std::nullopt, false),
         "WARNING: PrintQuality=bogus is not a choice of this printer; using auto"},
        {"PageSize=Custom.axb", SmallSheet(plain, std::nullopt, false),
         "WARNING: PageSize=Custom.axb is not a choice of this printer; using A4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        Ran r = Filter(dir_ / "in.ras", "1", c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(JobSetUp(Job()), ExpectedSetUp(c.expected));
        const std::string last = r.err.substr(r.err.rfind("INFO: "));
        if (std::string(c.message).rfind("WARNING: ", 0) == 0) {
            EXPECT_NE(r.err.find(std::string(c.message) + "\n"), std::string::npos) << r.err;
        } else if (*c.message) {
            EXPECT_NE(last.find(c.message), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(last, "INFO: 1 page printed\n") << r.err;
        }
        EXPECT_EQ(r.err.find("ERROR: "), std::string::npos) << r.err;
    }
}

// Damaged, cut or unusable raster streams end with one ERROR: line and a failure, never a
// crash or a hang, and what reaches the printer is a sound job: a page begun is ended (one cut
// before its first band too) and the printer reset.
TEST_F(FilterTest, DamagedStreamsFailWithAnError) {
    WriteRaster(dir_ / "good.ras", {BarPage(CUPS_CSPACE_RGB), BarPage(CUPS_CSPACE_RGB)},
                CUPS_RASTER_WRITE);
    const std::vector<std::uint8_t> good = ReadFile(dir_ / "good.ras");
    constexpr std::size_t kSync = 4, kHeader = 1796;
    const cups_page_header2_t h = HeaderFor(BarPage(CUPS_CSPACE_RGB));
    const std::size_t page = kHeader + std::size_t{h.cupsBytesPerLine} * h.cupsHeight;
    ASSERT_EQ(good.size(), kSync + 2 * page);

    auto with = [&](std::function<void(std::vector<std::uint8_t>&)> change) {
        std::vector<std::uint8_t> b = good;
        change(b);
        return b;
    };
    auto setWord = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
        std::memcpy(&b[at], &v, 4);
    };
    // Offsets of header fields in the version 1 stream (host order).
    const std::size_t width = kSync + offsetof(cups_page_header2_t, cupsWidth);
    const std::size_t space = kSync + offsetof(cups_page_header2_t, cupsColorSpace);
    const std::size_t order = kSync + offsetof(cups_page_header2_t, cupsColorOrder);
    // A sheet of 60000 x 60000 pixels: within the lines each way, beyond the pixels a page.
    auto hugeSheet = [&](std::vector<std::uint8_t>& b) {
        for (int axis = 0; axis < 2; ++axis) {
            const float points = 60000.0f * 72 / static_cast<float>(h.HWResolution[axis]);
            const std::uint32_t whole = static_cast<std::uint32_t>(points);
            std::memcpy(&b[kSync + offsetof(cups_page_header2_t, cupsPageSize) + 4 * axis], &points,
                        4);
            setWord(b, kSync + offsetof(cups_page_header2_t, PageSize) + 4 * axis, whole);
        }
    };
    const std::string pixelLimit = std::to_string(qxprint::kMaxPicturePixels) + " pixels a page";
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const std::string* says = nullptr;  // what the ERROR: line must say, where it matters
    } cases[] = {
        {"empty", {}},
        {"not a raster stream", std::vector<std::uint8_t>(5000, 'x')},
        {"sync word only", {good.begin(), good.begin() + kSync}},
        {"cut inside the first header", {good.begin(), good.begin() + kSync + 900}},
        {"cut at the first page's first line", {good.begin(), good.begin() + kSync + kHeader}},
        {"cut at the first page's tenth line",
         {good.begin(), good.begin() + kSync + kHeader + 10 * h.cupsBytesPerLine}},
        {"cut inside the first page", {good.begin(), good.begin() + kSync + kHeader + page / 2}},
        {"cut inside the second header", {good.begin(), good.begin() + kSync + page + kHeader / 2}},
        {"cut inside the second page", {good.begin(), good.end() - 1}},
        {"garbage for the second header",
         with([&](auto& b) { std::fill(b.begin() + kSync + page, b.end(), 0xA5); })},
        {"width beyond the limit", with([&](auto& b) { setWord(b, width, 0x7FFFFFFF); })},
        {"banded colour order", with([&](auto& b) { setWord(b, order, CUPS_ORDER_BANDED); })},
        {"unknown colour space", with([&](auto& b) { setWord(b, space, 63); })},
        {"sheet beyond the pixels of a page", with(hugeSheet), &pixelLimit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir_ / "bad.ras", c.bytes);
        Ran r = Filter(dir_ / "bad.ras");
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 1) << r.err;
        // One ERROR: line: the one CUPS shows as the reason.
        const auto error = r.err.find("ERROR: ");
        EXPECT_NE(error, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("ERROR: ", error + 1), std::string::npos) << r.err;
        if (c.says) {
            EXPECT_NE(r.err.find(*c.says), std::string::npos) << r.err;
        }
        Decoded d = Decode(Job(), DraftPlan().ringSize);
        EXPECT_EQ(d.problems(), 0u) << d.firstProblem();
    }
}

TEST_F(FilterTest, BadArgumentsFail) {
    WriteRaster(dir_ / "in.ras", {BarPage(CUPS_CSPACE_RGB)});
    RunOptions o;
    o.stdinFile = dir_ / "in.ras";
    // The cases are no arguments at all, a copy count of 0 and a copy count that is not a number.
    // A good raster stream is on standard input each time, so the data is no reason to fail.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{QX_RASTERTOQX},
                                               {QX_RASTERTOQX, "1", "u", "t", "0", ""},
                                               {QX_RASTERTOQX, "1", "u", "t", "x", ""}}) {
        Ran r = RunProgram(args, o);
        EXPECT_EQ(r.status, 1);
    }
}

// SIGTERM while a page is being read: the page is ended, then the job, and the filter ends.
TEST_F(FilterTest, CancelEndsThePageCleanly) {
    // Without compression a share of the bytes is the same share of the rows, which the partial
    // write below needs. The child is started directly rather than through RunProgram, since its
    // input has to stop halfway and a signal has to follow.
    WriteRaster(dir_ / "in.ras", {BarPage(CUPS_CSPACE_RGB)}, CUPS_RASTER_WRITE);
    const std::vector<std::uint8_t> stream = ReadFile(dir_ / "in.ras");
    int in[2];
    // Close-on-exec keeps the write end out of the filter; holding its own write end, it could not
    // see the end of its input.
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    const std::string out = dir_ / "job.prn";
    qxtest::ChildStreams streams;
    streams.in = in[0];
    streams.out = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(streams.out, 0);
    pid_t pid = qxtest::StartChild({QX_RASTERTOQX, "1", "u", "t", "1", kDraft}, streams, {},
                                   {std::string("PPD=") + QX_PPD_PATH});
    ASSERT_GE(pid, 0);
    // The child has its own copies of these descriptors. The write end in[1] stays open on purpose
    // until the filter has ended.
    close(in[0]);
    close(streams.out);
    // Two thirds of the page (the bar and some white below it), then the signal.
    const std::size_t part = stream.size() * 2 / 3;
    ASSERT_EQ(write(in[1], stream.data(), part), static_cast<ssize_t>(part));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The signal should come while the page is under way, so the test waits until some output has
    // been written. The 30 seconds are shared with the wait for the end further down.
    while (ReadFile(out).size() < 1000 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The input pipe is still open and has no more data, so the filter sees no end of file and the
    // signal is what has to end it.
    kill(pid, SIGTERM);
    int status = 0;
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
        // A filter that ignored the signal is removed and reaped before the assertion fails, so it
        // does not outlive the test.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(in[1]);
    ASSERT_TRUE(ended);
    // The filter must leave by its own exit; being ended by SIGTERM's default action would fail
    // here.
    EXPECT_TRUE(WIFEXITED(status));
    Decoded d = Decode(ReadFile(out), DraftPlan().ringSize);
    // Counts the problems of both stages, so the interrupted page has to be closed properly as
    // well as the commands.
    EXPECT_EQ(d.problems(), 0u) << d.firstProblem();
    ASSERT_EQ(d.rebuilt.sheets.size(), 1u);
    // The bar was sent before the signal, so the sheet must show ink; a job that dropped the
    // started page would not pass.
    EXPECT_GT(InkedRows(d.rebuilt.sheets[0], 0), 0);
    // The job ends as a whole job does: the last command is the reset.
    ASSERT_FALSE(d.parsed.commands.empty());
    EXPECT_EQ(d.parsed.commands.back().kind, qxdecode::CommandKind::Reset);
}

// The accepted files cover line endings with carriage returns, comments, blank lines and several
// commands in one file. The refused ones have an unsupported command, an unknown argument, no
// #CUPS-COMMAND line, or nothing at all.
TEST_F(FilterTest, CommandFileBecomesTheMaintenanceBlock) {
    const struct {
        const char* text;
        std::vector<const char*> functions;  // empty: the filter refuses the file
    } cases[] = {
        {"#CUPS-COMMAND\nClean all\n", {"cleaning"}},
        {"#CUPS-COMMAND\r\n# a comment\r\n\r\nPrintSelfTestPage\r\n", {"nozzle-check"}},
        {"#CUPS-COMMAND\nClean black\nnozzle-check\n", {"cleaning-black", "nozzle-check"}},
        {"#CUPS-COMMAND\nReportLevels\n", {}},
        {"#CUPS-COMMAND\nClean sideways\n", {}},
        {"Clean all\n", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        WriteText(dir_ / "cmd", c.text);
        Ran r = Filter(dir_ / "cmd", "1", "", QX_COMMANDTOQX);
        if (c.functions.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("ERROR: "), std::string::npos) << r.err;
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<int> codes;
        // The codes are gathered in the order of the file, and the block is built from them in
        // that order.
        for (const char* f : c.functions) codes.push_back(*qxprint::MaintenanceCode(f));
        // The whole output is compared, so nothing may come before or after the maintenance block.
        EXPECT_EQ(Job(), qxprint::MaintenanceBlock(codes));
    }
}

// ---- a PDF through cupsfilter ------------------------------------------------------------

// Three pages of 4 x 6 inches, each with large shapes of its own.
constexpr char kPostScript[] = R"(%!PS
<< /PageSize [288 432] >> setpagedevice
1 0 0 setrgbcolor 0 216 288 216 rectfill
0 0 0 setrgbcolor /Helvetica-Bold findfont 40 scalefont setfont 30 100 moveto (Page 1) show
showpage
<< /PageSize [288 432] >> setpagedevice
0 0 1 setrgbcolor 0 0 144 432 rectfill
0 0.6 0 setrgbcolor 144 0 144 144 rectfill
0.5 setgray 144 144 144 144 rectfill
0.9 0.6 0.3 setrgbcolor 144 288 144 144 rectfill
showpage
<< /PageSize [288 432] >> setpagedevice
0 0 0 setrgbcolor 40 40 208 352 rectfill
1 1 0 setrgbcolor 144 216 100 0 360 arc fill
0 1 15 { dup 16 div setgray 18 mul 16 18 20 rectfill } for
showpage
)";

TEST_F(FilterTest, PdfThroughCupsfilterMatchesGhostscript) {
    WriteText(dir_ / "pages.ps", kPostScript);
    Ran gs = RunProgram({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                         "-sOutputFile=" + (dir_ / "pages.pdf"), dir_ / "pages.ps"});
    ASSERT_EQ(gs.status, 0) << gs.err;

    Ran r = Cupsfilter(dir_ / "pages.pdf", {"PageSize=4x6"});
    ASSERT_EQ(r.status, 0) << r.err;

    const qxprint::PlanSummary plan = SmallPlan();
    const std::vector<std::uint8_t> job = Job();
    Decoded d = Decode(job, plan.ringSize);
    EXPECT_EQ(d.problems(), 0u) << d.firstProblem();
    ASSERT_EQ(d.rebuilt.sheets.size(), 3u);

    // The previews of qxtool decode against Ghostscript's own rendering of the PDF, cut to
    // the printable area and soft-proofed on the output profile of the job's media, both
    // reduced and blurred.
    qxprint::Settings small;
    small.paper = kSmallPaper;
    const std::string profile = std::string(QX_TEST_PROFILE_DIR) + "/" +
                                qxprint::InkModelProfileName(*qxprint::MakePlan(small));
    std::string bits;
    for (const auto& p : plan.planes) bits += (bits.empty() ? "" : ",") + std::to_string(p.bits);
    Ran dec = RunProgram({QXTOOL_PATH, "decode", dir_ / "job.prn", "--ring-size",
                          std::to_string(plan.ringSize), "--bits", bits, "--preview",
                          dir_ / "preview.png"});
    ASSERT_EQ(dec.status, 0) << dec.out << dec.err;
    const int factor = plan.xdpi / kReduceTo;
    std::vector<Picture> ours, theirs;
    for (int page = 1; page <= 3; ++page) {
        const std::string ref = dir_ / ("gs-" + std::to_string(page) + ".png");
        Ran g = RunProgram({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=png16m",
                            "-r" + std::to_string(plan.xdpi), "-dFirstPage=" + std::to_string(page),
                            "-dLastPage=" + std::to_string(page), "-sOutputFile=" + ref,
                            dir_ / "pages.pdf"});
        ASSERT_EQ(g.status, 0) << g.err;
        auto gsPicture = ReadPng(ref);
        auto preview = ReadPng(
            dir_ / (page == 1 ? "preview.png" : "preview-" + std::to_string(page) + ".png"));
        ASSERT_TRUE(gsPicture && preview) << page;
        const int left = static_cast<int>(std::lround(plan.marginLeftMm / 25.4 * plan.xdpi));
        const int top = static_cast<int>(std::lround(plan.marginTopMm / 25.4 * plan.ydpi));
        const Picture proof =
            SoftProof(Crop(*gsPicture, left, top, plan.width, plan.height), profile);
        ASSERT_FALSE(proof.rgb.empty()) << profile;
        theirs.push_back(Blur(Reduce(proof, factor), kBlurRadius));
        ours.push_back(
            Blur(Reduce(Crop(*preview, 0, 0, plan.width, plan.height), factor), kBlurRadius));
    }
    for (int page = 0; page < 3; ++page) {
        const double same = Difference(ours[page], theirs[page]);
        EXPECT_LT(same, kSamePage) << "page " << page + 1;
        // The comparison tells pages apart.
        const double other = Difference(ours[page], theirs[(page + 1) % 3]);
        std::printf("page %d: difference %.3f from its rendering, %.3f from the next page's\n",
                    page + 1, same, other);
        if (const char* keep = std::getenv("QX_CUPS_TEST_PICTURES")) {
            WritePng(std::string(keep) + "/ours-" + std::to_string(page + 1) + ".png", ours[page]);
            WritePng(std::string(keep) + "/gs-" + std::to_string(page + 1) + ".png", theirs[page]);
        }
        EXPECT_GT(other, 2 * kSamePage)
            << "page " << page + 1 << " against page " << (page + 1) % 3 + 1;
    }
}

}  // namespace

namespace {

// The PPD's user-defined size limits print: the smallest page, and the longest at the PPD's
// default (the finest resolution), narrow and at the widest, through cups-filters' filters
// and ours.
TEST_F(FilterTest, CustomSizeLimitsOfThePpdPrint) {
    ppd_file_t* ppd = ppdOpenFile(QX_PPD_PATH);
    ASSERT_NE(ppd, nullptr);
    const float minW = ppd->custom_min[0], minL = ppd->custom_min[1], maxW = ppd->custom_max[0],
                maxL = ppd->custom_max[1];
    ppdClose(ppd);
    WriteText(dir_ / "page.ps", "%!PS\n0 setgray 0 0 4000 4000 rectfill showpage\n");
    Ran gs = RunProgram({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                         "-sOutputFile=" + (dir_ / "page.pdf"), dir_ / "page.ps"});
    ASSERT_EQ(gs.status, 0) << gs.err;
    auto size = [](float w, float l) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "PageSize=Custom.%.2fx%.2f", w, l);
        return std::string(buf);
    };
    for (const std::string& option : {size(minW, minL), size(minW, maxL), size(maxW, maxL)}) {
        SCOPED_TRACE(option);
        Ran r = Cupsfilter(dir_ / "page.pdf", {option});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("ERROR: "), std::string::npos) << r.err;
        qxprint::Settings s;
        s.paper = QX_PAPER_USER_SIZE;
        s.customSize = std::pair<int, int>{static_cast<int>(std::lround(minW * 2540 / 72)),
                                           static_cast<int>(std::lround(minL * 2540 / 72))};
        Decoded d = Decode(Job(), qxprint::Describe(*qxprint::MakePlan(s)).ringSize);
        EXPECT_EQ(d.problems(), 0u) << d.firstProblem();
        EXPECT_EQ(d.rebuilt.sheets.size(), 1u);
    }
}

}  // namespace
