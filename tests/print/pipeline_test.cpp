// The print pipeline through its interface: jobs read back by the decoder, the same bytes for
// any number of threads, several pages in one job, placement on the page, cancelling.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "converter.h"
#include "placement.h"
#include "plan.h"
#include "print_support.h"
#include "qxcore/maintenance.h"
#include "qxcore/modelbase_items.h"
#include "qxcore/stream.h"
#include "threads.h"

namespace qxtest {
namespace {

using ::testing::IsEmpty;

constexpr int kCustomPaper = 256;
// A user-defined page of 30 x 40 mm: every set-up, a small fraction of the pixels.
constexpr std::pair<int, int> kSmallPage = {3000, 4000};

// A smooth colour picture with a little structure: ramps across and down, a dark bar (dark
// red in colour when smooth), and (unless smooth) squares of blue.
TestPage Picture(int width, int height, PixelFormat format = PixelFormat::Rgb8,
                 bool smooth = false) {
    TestPage page;
    page.format.width = width;
    page.format.height = height;
    page.format.format = format;
    page.rows = [width, height, format, smooth](int y, std::uint8_t* row) {
        for (int x = 0; x < width; ++x) {
            const int r = x * 255 / std::max(1, width - 1), g = y * 255 / std::max(1, height - 1);
            const int b = smooth ? (r + g) / 2 : (x / 7 + y / 5) % 2 ? 40 : 220;
            const bool bar = y > height / 3 && y < height / 3 + 4;
            switch (format) {
                case PixelFormat::Rgb8:
                    row[3 * x] = static_cast<std::uint8_t>(bar ? (smooth ? 150 : 0) : r);
                    row[3 * x + 1] = static_cast<std::uint8_t>(bar ? (smooth ? 20 : 0) : g);
                    row[3 * x + 2] = static_cast<std::uint8_t>(bar ? (smooth ? 40 : 0) : b);
                    break;
                case PixelFormat::Gray16: {
                    const std::uint16_t v = static_cast<std::uint16_t>(bar ? 0 : r * 257);
                    std::memcpy(row + 2 * x, &v, 2);
                    break;
                }
                default:
                    std::memset(row + x * BytesPerPixel(format), bar ? 0 : r,
                                BytesPerPixel(format));
            }
        }
    };
    return page;
}

Settings SmallPage() {
    Settings s;
    s.paper = kCustomPaper;
    s.customSize = kSmallPage;
    return s;
}

bool AnyInk(const PlanePixels& plane, int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
        for (std::uint8_t v : plane[y]) {
            if (v) return true;
        }
    }
    return false;
}

struct RoundTripCase {
    const char* name;
    const char* media;
    const char* quality;
    int ringSize;  // of the set-up the case stands for
    int cyanBits;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// What the writer handed the raster library is what the decoder finds in the job, in every
// plane set-up (1/2-bit with pattern mode 1, the colour delay's ring, 4-bit mode 3).
TEST_P(RoundTrip, DecodedPlanesAreThePrintedOnes) {
    Settings s = SmallPage();
    s.media = CodeFor(ChoiceKind::Media, GetParam().media);
    s.quality = CodeFor(ChoiceKind::Quality, GetParam().quality);
    Printed printed = Print(s, {Picture(300, 420)}, 2);
    EXPECT_EQ(printed.summary.ringSize, GetParam().ringSize);
    EXPECT_EQ(printed.summary.planes[3].bits, GetParam().cyanBits);
    Decoded decoded = Decode(printed.job, printed.summary);
    EXPECT_THAT(decoded.problems, IsEmpty());
    ASSERT_EQ(decoded.sheets.size(), 1u);
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(decoded.sheets[0][p], printed.pages[0].planes[p]) << "plane " << p;
        EXPECT_TRUE(AnyInk(printed.pages[0].planes[p], 0, printed.summary.height)) << p;
    }
}

INSTANTIATE_TEST_SUITE_P(SetUps, RoundTrip,
                         ::testing::Values(RoundTripCase{"plain_normal", "plain", "normal", 1, 2},
                                           RoundTripCase{"plain_fine_colour_delay", "plain", "fine",
                                                         10, 2},
                                           RoundTripCase{"plain_high_4bit", "plain", "high", 1, 4},
                                           RoundTripCase{"photo_fast", "photo", "fast", 1, 1}),
                         [](const auto& test) { return std::string(test.param.name); });

// The page's work is spread over threads; the job's bytes do not depend on how many, whether
// the picture is reduced, enlarged (its rows converted before they are placed) or copied, and
// however the rows are handed in.
TEST(Threads, OneAndManyGiveTheSameBytes) {
    const auto plan = Describe(*MakePlan(SmallPage()));
    const std::pair<TestPage, bool> pages[] = {
        {Picture(517, 777), false},
        {Picture(260, 357), true},
        {Picture(plan.width, plan.height, PixelFormat::Gray16), false}};
    for (const auto& [page, inkFirst] : pages) {
        ASSERT_EQ(detail::Placer(page.format, plan).InkFirst(), inkFirst) << page.format.width;
        const Printed one = Print(SmallPage(), {page}, 1, 64);
        for (int threads : {2, 5, 16}) {
            EXPECT_EQ(Print(SmallPage(), {page}, threads, 13).job, one.job)
                << threads << " threads";
        }
    }
}

// An enlarged picture's inks land on their own planes: a picture of pure yellow, magenta, cyan
// or black ink (plain CMYK, the printer's own inks) prints on that plane alone, a colour
// picture printed monochrome on black alone.
TEST(Threads, EnlargedInksLandOnTheirPlanes) {
    struct Case {
        int plane;  // the one plane with ink
        bool monochrome;
    };
    const Case cases[] = {{1, false}, {2, false}, {3, false}, {0, false}, {0, true}};
    for (const Case& c : cases) {
        Settings s = SmallPage();
        s.monochrome = c.monochrome;
        TestPage page = Picture(260, 357);
        if (!c.monochrome) {
            page.format.format = PixelFormat::Cmyk8;
            std::array<std::uint8_t, 4> cmyk{};  // C, M, Y, K
            cmyk[c.plane == 0 ? 3 : 3 - c.plane] = 255;
            page.rows = [cmyk](int, std::uint8_t* row) {
                for (int x = 0; x < 260; ++x) std::memcpy(row + 4 * x, cmyk.data(), 4);
            };
        }
        const Printed printed = Print(s, {page}, 3);
        for (int p = 0; p < 4; ++p) {
            EXPECT_EQ(AnyInk(printed.pages[0].planes[p], 0, printed.summary.height), p == c.plane)
                << "plane " << p << " of the picture printing on plane " << c.plane;
        }
    }
}

// Several pictures make one job of one page each: one job start and end, a sheet per page;
// the job begins with the bytes its plan says a reader matches its set-up against.
TEST(Pages, SeveralPagesMakeOneJob) {
    std::vector<TestPage> pages = {Picture(200, 300), Picture(64, 64, PixelFormat::Gray8),
                                   Picture(300, 200)};
    Printed printed = Print(SmallPage(), pages, 3);
    ASSERT_EQ(printed.pages.size(), 3u);
    Decoded decoded = Decode(printed.job, printed.summary);
    EXPECT_THAT(decoded.problems, IsEmpty());
    ASSERT_EQ(decoded.sheets.size(), 3u);
    for (int page = 0; page < 3; ++page) {
        for (int p = 0; p < 4; ++p) {
            EXPECT_EQ(decoded.sheets[page][p], printed.pages[page].planes[p]) << page << " " << p;
        }
    }
    const auto plan = MakePlan(SmallPage());
    MemorySink started;
    JobWriter writer(plan, started, JobOptions{});
    EXPECT_EQ(started.bytes, JobStartBytes(*plan));
    EXPECT_TRUE(std::equal(started.bytes.begin(), started.bytes.end(), printed.job.begin()));
    // One ESC @ at the start and one at the end: the job is not three jobs.
    const qxdecode::ParsedStream parsed = qxdecode::ParseStream(printed.job);
    EXPECT_EQ(std::count_if(parsed.commands.begin(), parsed.commands.end(),
                            [](const auto& c) { return c.kind == qxdecode::CommandKind::Reset; }),
              2);
}

// A landscape picture on a portrait page is turned a quarter counter-clockwise: its left half
// comes to lie at the bottom of the page.
TEST(Placement, ALandscapePictureIsTurned) {
    TestPage page;
    page.format = {};
    page.format.width = 300;
    page.format.height = 200;
    page.format.format = PixelFormat::Gray8;
    page.rows = [](int, std::uint8_t* row) {
        for (int x = 0; x < 300; ++x) row[x] = x < 150 ? 0 : 255;
    };
    Printed printed = Print(SmallPage(), {page});
    const PlanePixels& k = printed.pages[0].planes[0];
    const int h = printed.summary.height;
    EXPECT_FALSE(AnyInk(k, 0, h / 2 - 8));
    EXPECT_TRUE(AnyInk(k, h / 2 + 8, h - 8));
}

struct GeometryCase {
    const char* name;
    int width, height;
    double dpi;
    Scaling scaling;
    bool borderless;
    bool turned;
    double scale;   // output pixels per picture pixel, across
    int left, top;  // where the picture's corner lands (may be off the area)
};

class Geometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(Geometry, PlacesThePictureAsPrintScalingSays) {
    PlanSummary plan;
    plan.width = 1000;
    plan.height = 1500;
    plan.xdpi = plan.ydpi = 600;
    plan.borderless = GetParam().borderless;
    plan.marginLeftMm = plan.marginTopMm = 2.54;  // 60 dots
    PageFormat page;
    page.width = GetParam().width;
    page.height = GetParam().height;
    page.xdpi = page.ydpi = GetParam().dpi;
    page.scaling = GetParam().scaling;
    const detail::Geometry g = detail::PlaceOnPage(page, plan);
    EXPECT_EQ(g.turned, GetParam().turned);
    EXPECT_NEAR(g.scaleX, GetParam().scale, 1e-3);
    EXPECT_EQ(static_cast<int>(g.offsetX), GetParam().left);
    EXPECT_EQ(static_cast<int>(g.offsetY), GetParam().top);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Geometry,
    ::testing::Values(
        // Fit: the whole picture, centred; the long side limits it.
        GeometryCase{"fit_portrait", 100, 100, 0, Scaling::Fit, false, false, 10, 0, 250},
        GeometryCase{"fit_turned", 300, 200, 0, Scaling::Fit, false, true, 5, 0, 0},
        // Fill: the whole area, the rest cropped evenly.
        GeometryCase{"fill_square", 100, 100, 0, Scaling::Fill, false, false, 15, -250, 0},
        // None: at the picture's own resolution, centred.
        GeometryCase{"none_300dpi", 100, 100, 300, Scaling::None, false, false, 2, 400, 650},
        // Auto: its own size when it says one and fits; else fit, or fill when borderless.
        GeometryCase{"auto_small_with_size", 100, 100, 300, Scaling::Auto, false, false, 2, 400,
                     650},
        GeometryCase{"auto_no_size", 100, 100, 0, Scaling::Auto, false, false, 10, 0, 250},
        GeometryCase{"auto_borderless", 100, 100, 0, Scaling::Auto, true, false, 15, -250, 0},
        // Sheet: rows cover the sheet; the printable area starts at the margins.
        GeometryCase{"sheet_300dpi", 600, 900, 300, Scaling::Sheet, false, false, 2, -60, -60}),
    [](const auto& test) { return std::string(test.param.name); });

// Placed rows of a picture with rows of one colour (white, stripes of two colours a step of
// blue apart, one meeting the other just after a batch of lines starts, rows that vary across
// between them) are those of the same picture turned a quarter, whose rows are its columns
// and always scaled across: enlarged (one or two rows a line) and reduced (several), made a
// batch of lines at a time as the writer makes them; colours placed, and inks placed (the
// rows converted first, a turned picture's as it is given).
TEST(Placement, RowsOfOneColourPlaceAsAnyOther) {
    constexpr int kWidth = 30, kHeight = 40, kLines = 16;
    auto pixel = [](int x, int y, int c) -> std::uint8_t {
        static const std::uint8_t kStripe[2][3] = {{10, 200, 90}, {10, 200, 91}};
        if (y < 6 || y == 21 || y >= 34) return 255;
        if (y == 14 || y == 28) return static_cast<std::uint8_t>(x * 8 + c * 40);
        return kStripe[y >= 10 && y < 14][c];
    };
    std::vector<std::uint8_t> upright(kWidth * kHeight * 3), lying(kWidth * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c) {
                // Turned row y is column kHeight - 1 - y of the lying picture.
                upright[(y * kWidth + x) * 3 + c] = pixel(x, y, c);
                lying[(x * kHeight + kHeight - 1 - y) * 3 + c] = pixel(x, y, c);
            }
    detail::ThreadPool pool(1);
    for (const bool inkFirst : {false, true})
        for (const auto& [areaWidth, areaHeight] : {std::pair{90, 160}, std::pair{20, 27}}) {
            PlanSummary plan;
            plan.width = areaWidth;
            plan.height = areaHeight;
            plan.xdpi = plan.ydpi = 600;
            plan.media = 1;
            PageFormat format;
            format.format = PixelFormat::Rgb8;
            format.scaling = Scaling::Fit;
            format.width = kWidth, format.height = kHeight;
            detail::Placer a(format, plan);
            const detail::ColourConverter colour(format, {}, plan, false);
            format.width = kHeight, format.height = kWidth;
            detail::Placer b(format, plan);
            ASSERT_FALSE(a.geometry().turned);
            ASSERT_TRUE(b.geometry().turned);
            if (inkFirst) {
                auto toInks = [&](const std::uint8_t* pixels, int width, std::uint16_t* ink) {
                    colour.InkRow(pixels, width, ink);
                };
                a.PlaceInks(toInks);
                b.PlaceInks(toInks);
            }
            a.AddRows(upright.data(), kHeight, kWidth * 3);
            b.AddRows(lying.data(), kWidth, kHeight * 3);
            a.Finish();
            b.Finish();
            std::vector<std::uint8_t> rowA(a.rowBytes()), rowB(b.rowBytes());
            for (int y0 = 0; y0 < areaHeight; y0 += kLines) {
                const int y1 = std::min(areaHeight, y0 + kLines);
                a.Prepare(y0, y1, pool);
                b.Prepare(y0, y1, pool);
                for (int y = y0; y < y1; ++y) {
                    a.MakeRow(y, rowA.data());
                    b.MakeRow(y, rowB.data());
                    ASSERT_EQ(rowA, rowB) << areaWidth << " x " << areaHeight << ", line " << y
                                          << (inkFirst ? ", inks" : ", colours");
                }
                a.Release(y1);
                b.Release(y1);
            }
        }
}

struct InkFirstCase {
    const char* name;
    PixelFormat format;
    bool inverted, monochrome;
};

class InkFirst : public ::testing::TestWithParam<InkFirstCase> {};

// An enlarged picture's rows converted to inks and the inks placed give nearly the inks of the
// placed colours (a picture without sharp edges, where the two differ most): exactly them on
// white paper and on rows of one colour (the dark bar), grays neutral, monochrome black alone.
TEST_P(InkFirst, PlacedInksAreThoseOfThePlacedColours) {
    constexpr int kWidth = 30, kHeight = 40;
    const InkFirstCase& c = GetParam();
    PlanSummary plan;
    plan.width = 90;
    plan.height = 160;  // enlarged 3 times, white above and below
    plan.xdpi = plan.ydpi = 600;
    plan.media = 1;
    TestPage page = Picture(kWidth, kHeight, c.format, true);
    page.format.invertedCmyk = c.inverted;
    page.format.scaling = Scaling::Fit;
    const std::size_t stride = static_cast<std::size_t>(kWidth) * BytesPerPixel(c.format);
    std::vector<std::uint8_t> rows(stride * kHeight);
    for (int y = 0; y < kHeight; ++y) page.rows(y, rows.data() + stride * y);

    const detail::ColourConverter colour(page.format, {}, plan, c.monochrome);
    detail::Placer colours(page.format, plan), inks(page.format, plan);
    ASSERT_TRUE(inks.InkFirst());
    inks.PlaceInks([&](const std::uint8_t* pixels, int width, std::uint16_t* ink) {
        colour.InkRow(pixels, width, ink);
    });
    colours.AddRows(rows.data(), kHeight, stride);
    inks.AddRows(rows.data(), kHeight, stride);
    colours.Finish();
    inks.Finish();
    detail::ThreadPool pool(1);
    colours.Prepare(0, plan.height, pool);
    inks.Prepare(0, plan.height, pool);

    std::vector<std::uint8_t> colourRow(colours.rowBytes());
    const auto width = static_cast<std::size_t>(plan.width);
    ASSERT_EQ(inks.rowBytes(), width * 8);
    std::vector<std::uint16_t> placed(width * 4), wanted[4];
    for (auto& plane : wanted) plane.resize(width);
    std::uint16_t* const planes[4] = {wanted[0].data(), wanted[1].data(), wanted[2].data(),
                                      wanted[3].data()};
    double error = 0;
    int oneColour = 0;
    for (int y = 0; y < plan.height; ++y) {
        colours.MakeRow(y, colourRow.data());
        inks.MakeRow(y, reinterpret_cast<std::uint8_t*>(placed.data()));
        colour.Row(colourRow.data(), plan.width, planes);
        const std::size_t px = static_cast<std::size_t>(BytesPerPixel(c.format));
        const bool plain = std::equal(colourRow.begin() + px, colourRow.end(), colourRow.begin());
        oneColour += plain;
        for (int x = 0; x < plan.width; ++x) {
            const std::uint16_t* ink = &placed[4 * x];
            for (int p = 0; p < 4; ++p) {
                if (plain) {
                    ASSERT_EQ(ink[p], wanted[p][x]) << "line " << y << " plane " << p;
                }
                error += std::abs(ink[p] - wanted[p][x]);
            }
            if (c.format == PixelFormat::Gray8) {
                ASSERT_EQ(ink[1], ink[2]) << "line " << y << " at " << x;
                ASSERT_EQ(ink[2], ink[3]) << "line " << y << " at " << x;
            }
            if (c.monochrome) {
                ASSERT_EQ(ink[1] + ink[2] + ink[3], 0) << "line " << y << " at " << x;
            }
        }
    }
    EXPECT_GE(oneColour, 20 + 20 + 7);  // the paper above and below, the bar
    EXPECT_LT(error / (plan.width * plan.height * 4.0) / detail::kFullInk, 0.006) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, InkFirst,
    ::testing::Values(InkFirstCase{"rgb", PixelFormat::Rgb8, false, false},
                      InkFirstCase{"rgb16", PixelFormat::Rgb16, false, false},
                      InkFirstCase{"gray", PixelFormat::Gray8, false, false},
                      InkFirstCase{"inverted_cmyk", PixelFormat::Cmyk8, true, false},
                      InkFirstCase{"monochrome", PixelFormat::Rgb8, false, true}),
    [](const auto& test) { return std::string(test.param.name); });

// However a job ends early, what was sent is a sound job: the band in progress is finished,
// the page and the job end, no line is lost from the rows given, and a page ended before its
// first line still sets up the band it ends.
TEST(Cancel, EveryEarlyEndIsASoundJob) {
    auto plan = MakePlan(SmallPage());
    const PlanSummary sum = Describe(*plan);
    const struct {
        const char* name;
        int threads;
        int wholePages;  // pages ended before the cancel
        int rows;        // rows given of the page in progress; -1: no page begun
        int lines;       // lines the raster library takes from it
    } cases[] = {
        {"no page begun", 1, 0, -1, 0},
        {"between pages", 3, 1, -1, 0},
        {"no rows", 1, 0, 0, 1},
        {"no rows, threads", 3, 0, 0, 1},
        {"before the first batch", 1, 0, 10, 10},
        {"before the first batch, threads", 3, 0, 10, 10},
        {"a third of the page", 3, 0, sum.height / 3, sum.height / 3},
        {"second page", 1, 1, 50, 50},
    };
    TestPage page = Picture(sum.width, sum.height);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(sum.width) * 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySink sink;
        int lines = 0;
        JobOptions options;
        options.threads = c.threads;
        options.onLine = [&](int, const std::array<const std::uint8_t*, 4>&) { ++lines; };
        JobWriter writer(plan, sink, options);
        for (int p = 0; p < c.wholePages; ++p) {
            writer.BeginPage(page.format);
            writer.EndPage();
        }
        lines = 0;
        if (c.rows >= 0) {
            writer.BeginPage(page.format);
            for (int y = 0; y < c.rows; ++y) {
                page.rows(y, row.data());
                writer.WriteRows(row.data(), 1, row.size());
            }
        }
        writer.Cancel();
        EXPECT_EQ(lines, c.lines);
        Decoded decoded = Decode(sink.bytes, sum);
        EXPECT_THAT(decoded.problems, IsEmpty());
        EXPECT_EQ(decoded.sheets.size(), static_cast<std::size_t>(c.wholePages + (c.rows >= 0)));
        EXPECT_THROW(writer.BeginPage(page.format), Error);
    }
}

// Every refusal at once, each naming the choice by its name.
TEST(Plan, RefusesEverySettingItDoesNotOfferAtOnce) {
    Settings s;
    s.paper = 8;  // named but not printable
    s.borderless = true;
    s.printer = "a/b";
    try {
        MakePlan(s);
        FAIL() << "the plan was made";
    } catch (const Error& e) {
        EXPECT_THAT(e.reasons(),
                    ::testing::UnorderedElementsAre(
                        ::testing::HasSubstr("paper a3 (8) can be named but not printed"),
                        ::testing::HasSubstr("paper a3 (8) does not allow borderless"),
                        ::testing::HasSubstr("may not hold '/'")));
    }
}

// Names, keywords and numbers all find a code; every choice of the database has a name of
// its own.
TEST(Names, EveryCodeHasANameOfItsOwn) {
    EXPECT_EQ(CodeFor(ChoiceKind::Paper, "A4"), 9);
    EXPECT_EQ(CodeFor(ChoiceKind::Paper, "iso_a4_210x297mm"), 9);
    EXPECT_EQ(CodeFor(ChoiceKind::Media, "plain"), 1);
    EXPECT_EQ(CodeFor(ChoiceKind::Media, "281"), 281);
    EXPECT_EQ(CodeFor(ChoiceKind::Quality, "high"), 2);
    EXPECT_EQ(CodeFor(ChoiceKind::Quality, "draft"), 5);
    EXPECT_EQ(CodeFor(ChoiceKind::Paper, "a9"), std::nullopt);
    for (ChoiceKind kind :
         {ChoiceKind::Paper, ChoiceKind::Media, ChoiceKind::Quality, ChoiceKind::Colour}) {
        const auto& choices = Choices(kind);
        EXPECT_FALSE(choices.empty());
        for (const NamedChoice& c : choices) {
            EXPECT_EQ(CodeFor(kind, c.name), c.code) << c.name;
            EXPECT_EQ(CodeFor(kind, c.keyword), c.code) << c.keyword;
            EXPECT_FALSE(c.label.empty());
        }
    }
    EXPECT_EQ(Choices(ChoiceKind::Media).size(), 10u);
    EXPECT_EQ(Choices(ChoiceKind::Quality).size(), 5u);
}

// The page set-up's commands say what the items the plan reads say: ESC ( p the page format
// of item 4181 (every printable paper, borderless where it may, user-defined sizes), ESC ( t
// as many parameters as item 4182 (every media, quality and colour setting offered). With
// borders the sheet and the printable area of the 0.01 mm items reach the command's grid line
// at or behind their length, the margins the line at or before it.
TEST(Plan, TheItemsAgreeWithThePageSetUpCommands) {
    constexpr long kHundredthsPerInch = 2540;
    const auto up = [](long x) {
        return (x * QX_PAGE_FORMAT_DPI + kHundredthsPerInch - 1) / kHundredthsPerInch;
    };
    const auto down = [](long x) { return x * QX_PAGE_FORMAT_DPI / kHundredthsPerInch; };
    const auto parameters = [](const Plan& plan, char letter) {
        std::optional<std::vector<std::uint8_t>> found;
        for (const auto& c : qxstream::ParseStream(plan.pageSetup).commands) {
            if (c.kind == qxstream::CommandKind::Paren && c.letter == letter && !found) {
                const qxstream::Bytes b = qxstream::Parameters(plan.pageSetup, c);
                found.emplace(b.begin(), b.end());
            }
        }
        return found;
    };
    const auto numbers = [](const Plan& plan, std::uint32_t item) {
        db::Answer a = db::Ask(db::Database::Drv, item, plan.options);
        return a.ok() ? db::ReadNumbers(a.bytes) : std::vector<std::int32_t>{};
    };
    const auto plan = [](const Settings& s) -> std::shared_ptr<const Plan> {
        try {
            return MakePlan(s);
        } catch (const Error&) {
            return nullptr;  // not offered
        }
    };

    std::vector<Settings> pages;
    for (const NamedChoice& paper : Choices(ChoiceKind::Paper)) {
        if (paper.code == QX_PAPER_USER_SIZE) continue;
        Settings s;
        s.paper = paper.code;
        pages.push_back(s);
        s.media = CodeFor(ChoiceKind::Media, "photo");
        s.borderless = true;
        pages.push_back(s);
    }
    for (const auto& size : {std::pair{5000, 5000}, std::pair{10000, 15000},
                             std::pair{21000, 29700}, std::pair{21590, 50000}}) {
        Settings s;
        s.paper = QX_PAPER_USER_SIZE;
        s.customSize = size;
        pages.push_back(s);
    }
    int borderless = 0, custom = 0;
    for (const Settings& s : pages) {
        const auto p = plan(s);
        if (!p) continue;
        const std::string name = Describe(*p).paper == QX_PAPER_USER_SIZE
                                     ? "custom " + std::to_string(s.customSize->first)
                                     : ChoiceFor(ChoiceKind::Paper, *s.paper)->name +
                                           (s.borderless ? " borderless" : "");
        const auto bytes = parameters(*p, 'p');
        ASSERT_TRUE(bytes) << name;
        const auto f = qxstream::ReadPageFormat(*bytes);
        ASSERT_TRUE(f) << name;
        EXPECT_EQ(f->unit, QX_PAGE_FORMAT_DPI) << name;
        EXPECT_EQ(numbers(*p, QX_DRV_PAGE_FORMAT_DOTS),
                  (std::vector<std::int32_t>{f->left, f->top, f->printableWidth, f->printableLength,
                                             f->paperWidth, f->paperLength}))
            << name;
        borderless += s.borderless, custom += s.customSize.has_value();
        if (s.borderless || s.customSize) continue;
        const auto area = numbers(*p, QX_DRV_PRINTABLE_AREA), margins = numbers(*p, QX_DRV_MARGINS);
        const auto sheet = numbers(*p, QX_DRV_PAPER_SIZE);
        ASSERT_EQ(area.size() + margins.size() + sheet.size(), 6u) << name;
        EXPECT_EQ(f->printableWidth, up(area[0])) << name;
        EXPECT_EQ(f->printableLength, up(area[1])) << name;
        EXPECT_EQ(f->top, down(margins[0])) << name;
        EXPECT_EQ(f->left, down(margins[1])) << name;
        EXPECT_EQ(f->paperWidth, up(sheet[0])) << name;
        EXPECT_EQ(f->paperLength, up(sheet[1])) << name;
    }
    EXPECT_EQ(borderless, 3);  // A4, Letter and 4 x 6
    EXPECT_EQ(custom, 4);

    std::set<std::size_t> counts;
    for (const NamedChoice& media : Choices(ChoiceKind::Media))
        for (const NamedChoice& quality : Choices(ChoiceKind::Quality))
            for (const NamedChoice& colour : Choices(ChoiceKind::Colour)) {
                Settings s;
                s.media = media.code, s.quality = quality.code, s.colour = colour.code;
                const auto p = plan(s);
                if (!p) continue;
                const auto bytes = parameters(*p, 't');
                ASSERT_TRUE(bytes) << media.name << " " << quality.name << " " << colour.name;
                EXPECT_EQ(numbers(*p, QX_DRV_PRINT_MODE_BYTES),
                          std::vector<std::int32_t>{static_cast<std::int32_t>(bytes->size())})
                    << media.name << " " << quality.name << " " << colour.name;
                counts.insert(bytes->size());
            }
    EXPECT_EQ(counts, (std::set<std::size_t>{3, 30}));  // both forms were met
}

// Every maintenance function's pieces make one well-formed text control block.
TEST(Maintenance, EveryFunctionMakesOneTextBlock) {
    for (const auto& f : MaintenanceFunctions()) {
        std::vector<std::uint8_t> block = MaintenanceBlock({f.code});
        qxstream::ParsedStream parsed = qxstream::ParseStream(block);
        EXPECT_THAT(parsed.problems, IsEmpty()) << f.name;
        ASSERT_EQ(parsed.commands.size(), 1u) << f.name;
        EXPECT_EQ(parsed.commands[0].kind, qxstream::CommandKind::TextBlock) << f.name;
    }
}

}  // namespace
}  // namespace qxtest
