// Pictures as the paper shows them, through the whole print pipeline: which planes take ink.
// Paper white takes none whatever the picture's profile, black text and greys (their resampled
// edges too) take black alone, a monochrome job black alone.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "print_support.h"
#include "qxcore/calibrate.h"
#include "table_builder.h"

namespace qxtest {
namespace {

constexpr int kCustomPaper = 256;
constexpr std::pair<int, int> kSmallPage = {4000, 5000};  // 40 x 50 mm
constexpr int kPlaneK = 0;
constexpr unsigned kNoPlane = 0, kBlackPlane = 1, kEveryPlane = 15;
// Ghostscript's own sRGB profiles, what its PNG devices embed.
constexpr const char* kGhostscriptProfiles = "/usr/share/color/icc/ghostscript/";

std::vector<std::uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) ADD_FAILURE() << path << " cannot be read (scripts/deps print installs it)";
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A picture of one RGB colour, with an embedded profile when given.
TestPage Plain(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
               std::vector<std::uint8_t> icc = {}) {
    TestPage page;
    page.format.width = width;
    page.format.height = height;
    page.format.icc = std::move(icc);
    page.rows = [=](int, std::uint8_t* row) {
        for (int x = 0; x < width; ++x) row[3 * x] = r, row[3 * x + 1] = g, row[3 * x + 2] = b;
    };
    return page;
}

// Text-like strokes of pure black on white (values 0 and 255 only): bars and dots of one to
// nine pixels, at a resolution the page resamples.
TestPage Strokes(int width, int height, PixelFormat format) {
    TestPage page;
    page.format.width = width;
    page.format.height = height;
    page.format.format = format;
    page.rows = [=](int y, std::uint8_t* row) {
        const int channels = format == PixelFormat::Gray8 ? 1 : 3;
        for (int x = 0; x < width; ++x) {
            const int stroke = 1 + (x / 23) % 9;
            const bool black = (x % 23) < stroke && (y % 31) < 20 + (x / 97) % 9;
            std::memset(row + x * channels, black ? 0 : 255, static_cast<std::size_t>(channels));
        }
    };
    return page;
}

// A colourful picture: hues across, lightness down.
TestPage Colourful(int width, int height) {
    TestPage page;
    page.format.width = width;
    page.format.height = height;
    page.rows = [=](int y, std::uint8_t* row) {
        for (int x = 0; x < width; ++x) {
            row[3 * x] = static_cast<std::uint8_t>(x * 255 / width);
            row[3 * x + 1] = static_cast<std::uint8_t>(y * 255 / height);
            row[3 * x + 2] = static_cast<std::uint8_t>(255 - x * 255 / width);
        }
    };
    return page;
}

// A grey ramp across: every neutral from black to white.
TestPage GreyRamp(int width, int height) {
    TestPage page;
    page.format.width = width;
    page.format.height = height;
    page.rows = [=](int, std::uint8_t* row) {
        for (int x = 0; x < width; ++x) std::memset(row + 3 * x, x * 255 / (width - 1), 3);
    };
    return page;
}

TestPage Tagged(TestPage page, std::vector<std::uint8_t> icc) {
    page.format.icc = std::move(icc);
    return page;
}

// The planes that took any ink, one bit each (K the lowest), and how many pixels of each.
struct Coverage {
    unsigned planes = 0;
    std::array<long, 4> pixels{};
};
Coverage CoverageOf(const Printed& printed) {
    Coverage c;
    for (const PrintedPage& page : printed.pages)
        for (int p = 0; p < 4; ++p)
            for (const auto& row : page.planes[p])
                for (std::uint8_t v : row) c.pixels[p] += v != 0;
    for (int p = 0; p < 4; ++p)
        if (c.pixels[p]) c.planes |= 1u << p;
    return c;
}

TEST(Paper, PicturesTakeInkOnTheirPlanesOnly) {
    const std::vector<std::uint8_t> gsRgb =
        FileBytes(std::string(kGhostscriptProfiles) + "default_rgb.icc");
    const std::vector<std::uint8_t> esRgb =
        FileBytes(std::string(kGhostscriptProfiles) + "esrgb.icc");
    struct Case {
        const char* name;
        const char* quality;
        bool monochrome;
        bool a4;
        TestPage page;
        unsigned planes;                       // the planes with ink
        const char* printerProfile = nullptr;  // of Ghostscript's, in place of the built-in
    };
    const Case cases[] = {
        {"white on A4, Ghostscript's sRGB", "normal", false, true,
         Plain(900, 1100, 255, 255, 255, gsRgb), kNoPlane},
        {"white on A4, esRGB", "high", false, true, Plain(900, 1100, 255, 255, 255, esRgb),
         kNoPlane},
        {"white on A4 enlarged, Ghostscript's sRGB", "high", false, true,
         Plain(90, 110, 255, 255, 255, gsRgb), kNoPlane},
        {"black text enlarged", "normal", false, false, Strokes(700, 900, PixelFormat::Rgb8),
         kBlackPlane},
        {"black text reduced", "high", false, false, Strokes(1700, 2100, PixelFormat::Rgb8),
         kBlackPlane},
        {"black text in gray", "fine", false, false, Strokes(1300, 1500, PixelFormat::Gray8),
         kBlackPlane},
        {"black text, Ghostscript's sRGB", "normal", false, false,
         Tagged(Strokes(1300, 1500, PixelFormat::Rgb8), gsRgb), kBlackPlane},
        {"grey ramp", "draft", false, false, GreyRamp(1000, 300), kBlackPlane},
        {"grey ramp, esRGB", "high", false, false, Tagged(GreyRamp(1000, 300), esRgb), kBlackPlane},
        {"colours", "normal", false, false, Colourful(600, 800), kEveryPlane},
        {"colours in monochrome", "normal", true, false, Colourful(600, 800), kBlackPlane},
        {"colours in monochrome, high", "high", true, false, Colourful(600, 800), kBlackPlane},
        // A printer profile of one's own (Ghostscript's CMYK) keeps white and the greys.
        {"white, a printer profile", "normal", false, false, Plain(90, 110, 255, 255, 255),
         kNoPlane, "default_cmyk.icc"},
        {"black text, a printer profile", "normal", false, false,
         Strokes(700, 900, PixelFormat::Rgb8), kBlackPlane, "default_cmyk.icc"},
        {"black text in gray, a printer profile", "fine", false, false,
         Strokes(1300, 1500, PixelFormat::Gray8), kBlackPlane, "default_cmyk.icc"},
        {"grey ramp, esRGB and a printer profile", "high", false, false,
         Tagged(GreyRamp(1000, 300), esRgb), kBlackPlane, "default_cmyk.icc"},
        {"colours, a printer profile", "normal", false, false, Colourful(600, 800), kEveryPlane,
         "default_cmyk.icc"},
    };
    for (const Case& c : cases) {
        Settings s;
        if (!c.a4) s.paper = kCustomPaper, s.customSize = kSmallPage;
        s.quality = CodeFor(ChoiceKind::Quality, c.quality);
        s.monochrome = c.monochrome;
        JobOptions options;
        if (c.printerProfile)
            options.outputProfile = std::string(kGhostscriptProfiles) + c.printerProfile;
        const Coverage got = CoverageOf(Print(s, {c.page}, 2, 37, options));
        EXPECT_EQ(got.planes, c.planes)
            << c.name << ": pixels with ink K " << got.pixels[0] << ", Y " << got.pixels[1]
            << ", M " << got.pixels[2] << ", C " << got.pixels[3];
    }
}

// The source table file the colour records name, in a directory of its own: one record naming
// tone-table chunk 1216 (whose built-in curves for key -3 are straight), and there every ink's
// curve at half of straight: a calibration of one ink with key -3 makes it darker.
class Calibration : public ::testing::Test {
  protected:
    static constexpr int kToneChunk = 1216, kRecordChunk = 1000, kHalfStep = 8;
    static constexpr int kMagentaSlot = 2, kLighterKey = -3;

    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("qxprint-calibration-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "tables");
        std::filesystem::create_directories(dir_ / "calibration");
        Bytes half(4 * 512);
        for (int slot = 0; slot < 4; ++slot)
            for (int i = 0; i < 256; ++i)
                put16(half, static_cast<std::size_t>(slot * 256 + i) * 2,
                      static_cast<std::uint16_t>(kHalfStep * i));
        TableFileBuilder builder("qxprint calibration test");
        builder.records(kRecordChunk, 0, {kToneChunk}).tones(kToneChunk, half);
        const Bytes file = builder.build();
        std::ofstream(dir_ / "tables" / ToneTableName(*MakePlan(Page())), std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size()));
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    static Settings Page() {
        Settings s;
        s.paper = kCustomPaper;
        s.customSize = kSmallPage;
        return s;
    }
    // One QXCalibration of the source file for the page's media, as the printer application's
    // calibration page makes it.
    void Calibrate(std::array<std::int16_t, 4> adjustments) {
        const auto plan = MakePlan(Page());
        const CalibrationKeys keys = CalibrationKeysFor(Describe(*plan).media);
        CalibrationRequest request{keys.key1, 1, keys.key2, keys.key3, keys.key4};
        CalibrationNames names{};
        std::snprintf(names.source_name, sizeof names.source_name, "%s",
                      ToneTableName(*plan).c_str());
        std::memcpy(names.list_prefix, kCalibrationListPrefix, sizeof names.list_prefix);
        const std::u16string source = (dir_ / "tables").u16string(),
                             target = (dir_ / "calibration").u16string();
        ASSERT_EQ(
            QXCalibration(&request, &names, adjustments.data(), source.c_str(), target.c_str()),
            CAL_OK);
    }
    Printed PrintWith(const std::string& tableFile) {
        JobOptions options;
        options.toneTableFile = tableFile;
        return Print(Page(), {Colourful(600, 800)}, 2, 37, options);
    }
    std::string InEffect() {
        return ToneTableFileInEffect(*MakePlan(Page()), (dir_ / "tables").string(),
                                     (dir_ / "calibration").string());
    }
    std::filesystem::path dir_;
};

// Before a calibration the source file is in effect; after one that darkens magenta, its
// calibrated copy, and the job differs in the magenta plane alone, which takes more ink.
TEST_F(Calibration, DarkerMagentaChangesTheMagentaPlaneAlone) {
    const std::string source = (dir_ / "tables" / ToneTableName(*MakePlan(Page()))).string();
    EXPECT_EQ(InEffect(), source);
    const Printed before = PrintWith(InEffect());
    Calibrate({0, 0, kLighterKey, 0});
    const std::string copy = InEffect();
    ASSERT_NE(copy, source);
    EXPECT_EQ(std::filesystem::path(copy).parent_path(), dir_ / "calibration");
    const Printed after = PrintWith(copy);
    const Coverage b = CoverageOf(before), a = CoverageOf(after);
    for (int p = 0; p < 4; ++p) {
        if (p == kMagentaSlot) continue;
        EXPECT_TRUE(after.pages[0].planes[p] == before.pages[0].planes[p]) << "plane " << p;
    }
    EXPECT_GT(a.pixels[kMagentaSlot], b.pixels[kMagentaSlot] * 5 / 4);
    // Without the table file each ink is sent as separated: darker than the half curves.
    EXPECT_GT(CoverageOf(PrintWith("")).pixels[kPlaneK], b.pixels[kPlaneK]);
}

// A table file that cannot be read as one stops the job before a byte is written, naming it.
TEST_F(Calibration, AnUnreadableTableFileIsRefused) {
    const std::string bad = (dir_ / "tables" / "bad.tbl").string();
    std::ofstream(bad) << "not a table file";
    for (const std::string& path : {bad, (dir_ / "missing.tbl").string()}) {
        MemorySink sink;
        JobOptions options;
        options.toneTableFile = path;
        try {
            JobWriter writer(MakePlan(Page()), sink, options);
            ADD_FAILURE() << path << " was taken";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
        EXPECT_TRUE(sink.bytes.empty());
    }
}

// The output profile in effect: a replacement when given (refused when it is no printer
// profile), else the media's ink model where the profiles lie. The model's own profile gives
// the built-in separation's planes exactly; another model's profile goes through Little CMS.
TEST_F(Calibration, OutputProfileInEffectIsTheMediasModelOrItsReplacement) {
    Settings plain = Page(), film = Page();
    plain.media = CodeFor(ChoiceKind::Media, "plain");
    film.media = CodeFor(ChoiceKind::Media, "transparency");
    const auto plan = MakePlan(plain);
    const std::string built = QX_TEST_PROFILE_DIR;
    const std::string gsCmyk = std::string(kGhostscriptProfiles) + "default_cmyk.icc";
    EXPECT_EQ(OutputProfileInEffect(*plan, {}, built), built + "/qxcore-plain-paper.icc");
    EXPECT_EQ(OutputProfileInEffect(*MakePlan(film), {}, built), built + "/qxcore-film.icc");
    EXPECT_EQ(OutputProfileInEffect(*plan, {}, dir_.string()), "");
    EXPECT_EQ(OutputProfileInEffect(*plan, gsCmyk, built), gsCmyk);
    EXPECT_THROW(OutputProfileInEffect(*plan, std::string(kGhostscriptProfiles) + "srgb.icc"),
                 Error);

    const TestPage page = Colourful(300, 400);
    JobOptions own, other;
    own.outputProfile = OutputProfileInEffect(*plan, {}, built);
    other.outputProfile = built + "/qxcore-coated-paper.icc";
    const Printed builtIn = Print(plain, {page}, 2);
    EXPECT_EQ(Print(plain, {page}, 2, 37, own).pages[0].planes, builtIn.pages[0].planes);
    EXPECT_NE(Print(plain, {page}, 2, 37, other).pages[0].planes, builtIn.pages[0].planes);
}

// A media's ink model as an ICC output profile: a printer profile the job takes, and Little CMS
// brings colours the inks reach through it to CMYK and back to within CIEDE2000 2.
TEST_F(Calibration, InkModelProfileIsAPrinterProfileThatInvertsItself) {
    const double colours[][3] = {{95, 0, 0},          {81, -0.6, 0.4},    {66.9, -0.8, 0},
                                 {50.8, 0, 0},        {35.6, -0.5, -0.5}, {64.7, 19.3, 17.5},
                                 {49.3, -3.8, -22.5}, {50.6, 48.6, 16.7}, {37.5, 14.4, 14.9},
                                 {70.5, -25, 5}};
    for (const char* media : {"plain", "photo"}) {
        Settings s = Page();
        s.media = CodeFor(ChoiceKind::Media, media);
        const std::string path = (dir_ / (std::string(media) + ".icc")).string();
        WriteInkModelProfile(*MakePlan(s), path);
        EXPECT_NO_THROW(CheckPrinterProfile(path));
        cmsHPROFILE printer = cmsOpenProfileFromFile(path.c_str(), "r");
        ASSERT_NE(printer, nullptr);
        cmsHPROFILE lab = cmsCreateLab4Profile(cmsD50_xyY());
        cmsHTRANSFORM to = cmsCreateTransform(lab, TYPE_Lab_DBL, printer, TYPE_CMYK_DBL,
                                              INTENT_RELATIVE_COLORIMETRIC, 0);
        cmsHTRANSFORM back = cmsCreateTransform(printer, TYPE_CMYK_DBL, lab, TYPE_Lab_DBL,
                                                INTENT_RELATIVE_COLORIMETRIC, 0);
        ASSERT_TRUE(to && back);
        for (const auto& c : colours) {
            const cmsCIELab wanted = {c[0], c[1], c[2]};
            double cmyk[4];
            cmsCIELab got;
            cmsDoTransform(to, &wanted, cmyk, 1);
            cmsDoTransform(back, cmyk, &got, 1);
            EXPECT_LT(cmsCIE2000DeltaE(&wanted, &got, 1, 1, 1), 2.0)
                << media << ": L " << c[0] << " a " << c[1] << " b " << c[2] << " came back as "
                << got.L << " " << got.a << " " << got.b;
        }
        cmsDeleteTransform(to);
        cmsDeleteTransform(back);
        cmsCloseProfile(lab);
        cmsCloseProfile(printer);
        JobOptions options;
        options.outputProfile = path;
        EXPECT_EQ(CoverageOf(Print(s, {Plain(90, 110, 255, 255, 255)}, 2, 37, options)).planes,
                  kNoPlane);
    }
}

}  // namespace
}  // namespace qxtest
