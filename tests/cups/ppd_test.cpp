// The generated PPD: cupstestppd passes it, libcups reads from it exactly the sizes and the
// combinations that the print library's plans offer, and its names read back as the codes.
#include <cups/ppd.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "cups_support.h"
#include "ppdnames.h"
#include "qxcore/modelbase_items.h"
#include "qxcore/print.h"

namespace {

using namespace qxtest::cups;
namespace fs = std::filesystem;

// PPD sizes are in points of 1/72 inch and plans in millimetres, so A4's 210 mm becomes 210 * 72 /
// 25.4 = 595.28 points.
constexpr double kPointsPerMm = 72.0 / 25.4;
// Half a point is the most that rounding to whole points can move a value: 595.28 written as 595
// is off by 0.28 and passes.
constexpr double kPointTolerance = 0.5;

// One parsed PPD serves every test of the suite, and the choices marked in it outlive the test
// that marked them. A test that depends on marks must therefore set them itself, as the two
// marking tests below do.
class PpdTest : public ::testing::Test {
  protected:
    // ppdOpenFile returns null when the file cannot be read or parsed; each test asserts the
    // pointer before using it, so a bad PPD shows up as a failure and not as a crash.
    static void SetUpTestSuite() { ppd_ = ppdOpenFile(QX_PPD_PATH); }
    static void TearDownTestSuite() {
        if (ppd_) ppdClose(ppd_);
    }
    static ppd_file_t* ppd_;
};
ppd_file_t* PpdTest::ppd_ = nullptr;

// Only qxprint::Error counts as a refusal. Any other exception passes through and fails the test,
// so a breakdown in the library is not mistaken for an unsupported combination.
bool Refused(const qxprint::Settings& s) {
    try {
        qxprint::MakePlan(s);
        return false;
    } catch (const qxprint::Error&) {
        return true;
    }
}

TEST(CupsTestPpd, PassesWithTheFiltersInstalled) {
    // cupstestppd looks for the filters under its server directory inside the given root.
    ScratchDir root;
    const std::string filters = root.path() + QX_CUPS_SERVERBIN "/filter";
    fs::create_directories(filters);
    for (const char* f : {QX_RASTERTOQX, QX_COMMANDTOQX}) {
        fs::copy_file(f, filters + "/" + fs::path(f).filename().string());
    }
    Ran r = RunProgram({"cupstestppd", "-R", root.path(), QX_PPD_PATH});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("WARN"), std::string::npos) << r.out;
}

TEST_F(PpdTest, SizesAreThePrintablePapersWithTheirAreas) {
    ASSERT_NE(ppd_, nullptr);
    int borderless = 0;
    for (const auto& paper : qxprint::Choices(qxprint::ChoiceKind::Paper)) {
        if (paper.code == QX_PAPER_USER_SIZE) continue;  // the user-defined size: below
        for (bool noMargins : {false, true}) {
            const std::string name = qxcups::PageSizeName(paper.code, noMargins);
            ppd_size_t* size = ppdPageSize(ppd_, name.c_str());
            // A size is there when some media prints it; the plan of the first such media
            // gives its sheet and printable area.
            std::optional<qxprint::PlanSummary> plan;
            for (const auto& media : qxprint::Choices(qxprint::ChoiceKind::Media)) {
                try {
                    qxprint::Settings s;
                    s.paper = paper.code;
                    s.media = media.code;
                    s.borderless = noMargins;
                    plan = qxprint::Describe(*qxprint::MakePlan(s));
                    break;
                } catch (const qxprint::Error&) {
                }
            }
            if (!plan) {
                EXPECT_EQ(size, nullptr) << name;
                continue;
            }
            ASSERT_NE(size, nullptr) << name;
            borderless += noMargins;
            EXPECT_NEAR(size->width, plan->sheetWidthMm * kPointsPerMm, kPointTolerance) << name;
            EXPECT_NEAR(size->length, plan->sheetLengthMm * kPointsPerMm, kPointTolerance) << name;
            const double left = std::max(0.0, plan->marginLeftMm) * kPointsPerMm;
            const double top = std::max(0.0, plan->marginTopMm) * kPointsPerMm;
            EXPECT_NEAR(size->left, left, kPointTolerance) << name;
            EXPECT_NEAR(size->top, size->length - top, kPointTolerance) << name;
            if (!noMargins) {
                EXPECT_NEAR(size->right - size->left, plan->width * 72.0 / plan->xdpi, 1.0) << name;
                EXPECT_NEAR(size->top - size->bottom, plan->height * 72.0 / plan->ydpi, 1.0)
                    << name;
            }
            auto back = qxcups::PaperForPageSize(name);
            ASSERT_TRUE(back) << name;
            EXPECT_EQ(back->paper, paper.code);
            EXPECT_EQ(back->borderless, noMargins);
        }
    }
    EXPECT_GT(borderless, 0);
    // The user-defined size as it prints: at least the smallest the print library takes, with
    // an area inside its margins, and no longer than the longest page the print library takes
    // at the finest resolution.
    EXPECT_TRUE(ppd_->variable_sizes);
    EXPECT_GE(ppd_->custom_min[0], qxprint::kMinCustomWidth / 100.0 * kPointsPerMm);
    EXPECT_GE(ppd_->custom_min[1], qxprint::kMinCustomLength / 100.0 * kPointsPerMm);
    EXPECT_GT(ppd_->custom_min[0], ppd_->custom_margins[0] + ppd_->custom_margins[2]);
    EXPECT_GT(ppd_->custom_min[1], ppd_->custom_margins[1] + ppd_->custom_margins[3]);
    int finest = 0;
    for (const auto& q : qxprint::Choices(qxprint::ChoiceKind::Quality)) {
        for (const auto& m : qxprint::Choices(qxprint::ChoiceKind::Media)) {
            qxprint::Settings s;
            s.media = m.code;
            s.quality = q.code;
            try {
                finest = std::max(finest, qxprint::Describe(*qxprint::MakePlan(s)).ydpi);
            } catch (const qxprint::Error&) {
            }
        }
    }
    ASSERT_GT(finest, 0);
    // In lines and pixels, as the page is rasterised (the PPD's floats, rounded): the longest
    // page at the widest is within both of the print library's limits, and at one of them.
    const long long longest = std::llround(ppd_->custom_max[1] / 72.0 * finest);
    const long long widest = std::llround(ppd_->custom_max[0] / 72.0 * finest);
    EXPECT_LE(longest, qxprint::kMaxPictureSide);
    EXPECT_LE(longest * widest, qxprint::kMaxPicturePixels);
    EXPECT_GE(longest + 1,
              std::min<long long>(qxprint::kMaxPictureSide, qxprint::kMaxPicturePixels / widest));
}

// The defaults are the database's, the quality left to the media: a dialog that starts from
// them is never in conflict, whichever media is then chosen.
TEST_F(PpdTest, DefaultsAreTheDatabasesAndFitEveryMedia) {
    ASSERT_NE(ppd_, nullptr);
    ppdMarkDefaults(ppd_);
    EXPECT_EQ(ppdConflicts(ppd_), 0);
    const qxprint::PlanSummary d = qxprint::Describe(*qxprint::MakePlan({}));
    EXPECT_STREQ(ppdFindMarkedChoice(ppd_, "PageSize")->choice,
                 qxcups::PageSizeName(d.paper, false).c_str());
    EXPECT_EQ(qxcups::MediaForChoice(ppdFindMarkedChoice(ppd_, qxcups::kMediaType)->choice),
              d.media);
    EXPECT_STREQ(ppdFindMarkedChoice(ppd_, qxcups::kQuality)->choice, qxcups::kMediaQualityChoice);
    EXPECT_EQ(qxcups::ColourForChoice(ppdFindMarkedChoice(ppd_, qxcups::kColourSetting)->choice),
              d.colour);
    ppd_option_t* medias = ppdFindOption(ppd_, qxcups::kMediaType);
    ASSERT_NE(medias, nullptr);
    for (int m = 0; m < medias->num_choices; ++m) {
        ppdMarkDefaults(ppd_);
        ppdMarkOption(ppd_, qxcups::kMediaType, medias->choices[m].choice);
        EXPECT_EQ(ppdConflicts(ppd_), 0) << medias->choices[m].choice;
    }
}

// Every combination of size, media, quality and colour setting: the PPD's constraints
// (pairs and the wider ones) refuse exactly what the database refuses.
TEST_F(PpdTest, ConstraintsRefuseWhatTheDatabaseRefuses) {
    ASSERT_NE(ppd_, nullptr);
    ppd_option_t* sizes = ppdFindOption(ppd_, "PageSize");
    ppd_option_t* medias = ppdFindOption(ppd_, qxcups::kMediaType);
    ppd_option_t* qualities = ppdFindOption(ppd_, qxcups::kQuality);
    ppd_option_t* colours = ppdFindOption(ppd_, qxcups::kColourSetting);
    ASSERT_TRUE(sizes && medias && qualities && colours);
    int refused = 0, offered = 0, wrong = 0;
    for (int s = 0; s < sizes->num_choices; ++s) {
        for (int m = 0; m < medias->num_choices; ++m) {
            for (int q = 0; q < qualities->num_choices; ++q) {
                for (int c = 0; c < colours->num_choices; ++c) {
                    ppdMarkOption(ppd_, "PageSize", sizes->choices[s].choice);
                    ppdMarkOption(ppd_, qxcups::kMediaType, medias->choices[m].choice);
                    ppdMarkOption(ppd_, qxcups::kQuality, qualities->choices[q].choice);
                    ppdMarkOption(ppd_, qxcups::kColourSetting, colours->choices[c].choice);
                    // The user-defined size ("Custom") at the sheet of A4.
                    const bool custom = std::string(sizes->choices[s].choice) == "Custom";
                    auto paper = custom ? qxcups::PageSizeChoice{QX_PAPER_USER_SIZE, false}
                                        : qxcups::PaperForPageSize(sizes->choices[s].choice);
                    ASSERT_TRUE(paper) << sizes->choices[s].choice;
                    qxprint::Settings set;
                    set.paper = paper->paper;
                    set.borderless = paper->borderless;
                    if (custom) set.customSize = std::pair<int, int>{21000, 29700};
                    set.media = qxcups::MediaForChoice(medias->choices[m].choice);
                    set.quality = qxcups::QualityForChoice(qualities->choices[q].choice);
                    set.colour = qxcups::ColourForChoice(colours->choices[c].choice);
                    // "auto" names no quality: the media's own.
                    ASSERT_TRUE(set.media && set.colour);
                    ASSERT_TRUE(set.quality || std::string(qualities->choices[q].choice) ==
                                                   qxcups::kMediaQualityChoice);
                    const bool no = Refused(set);
                    (no ? refused : offered)++;
                    if (no != (ppdConflicts(ppd_) > 0) && ++wrong <= 10) {
                        ADD_FAILURE()
                            << sizes->choices[s].choice << " " << medias->choices[m].choice << " "
                            << qualities->choices[q].choice << " " << colours->choices[c].choice
                            << ": database " << (no ? "refuses" : "offers");
                    }
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(refused, 0);
    EXPECT_GT(offered, 0);
}

TEST(PpdNames, ChoicesReadBackAsTheirCodes) {
    using qxprint::ChoiceKind;
    for (const auto& c : qxprint::Choices(ChoiceKind::Media))
        EXPECT_EQ(qxcups::MediaForChoice(qxcups::MediaChoice(c.code)), c.code);
    for (const auto& c : qxprint::Choices(ChoiceKind::Quality))
        EXPECT_EQ(qxcups::QualityForChoice(qxcups::QualityChoice(c.code)), c.code);
    for (const auto& c : qxprint::Choices(ChoiceKind::Colour))
        EXPECT_EQ(qxcups::ColourForChoice(qxcups::ColourChoice(c.code)), c.code);
    // Names outside the PPD's vocabulary give an empty result, not some default code.
    EXPECT_FALSE(qxcups::PaperForPageSize("NoSuchSize"));
    EXPECT_FALSE(qxcups::MediaForChoice("no-such-media"));
}

}  // namespace
