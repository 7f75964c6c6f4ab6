// Colour management of a page: pictures with their own profiles print as their conversions to
// sRGB would, grays print neutral, monochrome uses black alone, and a user's printer profile
// is taken or refused.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "converter.h"
#include "diffusion.h"
#include "inkmodel.h"
#include "profile_support.h"
#include "separation.h"
#include "table_builder.h"
#include "tonecurves.h"

namespace {

using qxprint::PageFormat;
using qxprint::PixelFormat;
using qxprint::detail::ColourConverter;
using qxprint::detail::kFullInk;
using qxtest::ProfileBytes;

// Runs rows of pixels through ColourConverter and judges the ink amounts that come out. Convert
// collects a row's four ink planes in Inks, whose light method turns them back into the red, green
// and blue a viewer would see, so results can be compared with pictures or with each other.
// Reference colours and test profiles are built with Little CMS, independently of the converter.
// The tests on printer profiles also write files into a scratch directory, because those profiles
// are given by path.
constexpr int kPlainPaper = 1;

// Sets the paper and leaves the rest of the plan at its defaults.
qxprint::PlanSummary Plan(int media = kPlainPaper) {
    qxprint::PlanSummary p;
    p.media = media;
    return p;
}

// The inks of one row, from 0 to kFullInk. Plane 0 is black, 1 yellow, 2 magenta and 3 cyan.
struct Inks {
    std::vector<std::uint16_t> plane[4];
    explicit Inks(int width) {
        for (auto& p : plane) p.assign(static_cast<std::size_t>(width), 0);
    }
    double at(int p, int x) const { return plane[p][x] / double(kFullInk); }
    // The colour the preview shows: each channel's light through its ink and the black.
    double light(int channel, int x) const {
        const int colourPlane = 3 - channel;  // red through cyan, green magenta, blue yellow
        // The two inks multiply: cyan at 0.5 under black at 0.5 leaves 0.5 * 0.5 = 0.25 of the red
        // light.
        return (1 - at(colourPlane, x)) * (1 - at(0, x));
    }
};

// Converts a single row. The pixels must hold at least `width` pixels in the converter's own
// format, since Row is given no byte count to check against.
Inks Convert(const ColourConverter& c, const std::vector<std::uint8_t>& pixels, int width) {
    Inks ink(width);
    std::uint16_t* const planes[4] = {ink.plane[0].data(), ink.plane[1].data(), ink.plane[2].data(),
                                      ink.plane[3].data()};
    c.Row(pixels.data(), width, planes);
    return ink;
}

// Wide-gamut RGB with a gamma of 2.2 (the primaries of the common wide-gamut working space).
std::vector<std::uint8_t> WideRgbProfile() {
    cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    // The profile has its own copy of the curve, so the curve can be freed before the profile is
    // turned into bytes.
    cmsFreeToneCurve(curve);
    return ProfileBytes(p);
}

// Colours spread over the cube but inside what sRGB shows of the wide space.
std::vector<std::uint8_t> MutedColours(int n) {
    // The fixed seed gives the same colours on each run, and lets the tests' tolerances be tight.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> d(40, 215);
    std::vector<std::uint8_t> px(static_cast<std::size_t>(n) * 3);
    for (auto& v : px) v = static_cast<std::uint8_t>(d(rng));
    return px;
}

// The same pixels converted to sRGB by Little CMS itself.
std::vector<std::uint8_t> ToSrgb(cmsHPROFILE from, const std::vector<std::uint8_t>& px) {
    // The caller keeps ownership of `from`; the sRGB profile and the transform made here are
    // released here.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    std::vector<std::uint8_t> out(px.size());
    // The length counts pixels, not bytes: 6000 bytes of RGB are 2000 pixels.
    cmsDoTransform(t, px.data(), out.data(), static_cast<cmsUInt32Number>(px.size() / 3));
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    return out;
}

// A picture with an embedded profile, or PNG gamma and primaries, prints as its conversion to
// sRGB prints without one.
TEST(Colour, PictureProfilesPrintLikeTheirSrgbConversion) {
    constexpr int kN = 2000;
    const std::vector<std::uint8_t> px = MutedColours(kN);
    struct Case {
        const char* name;
        PageFormat page;
    };
    std::vector<Case> cases(3);
    cases[0].name = "embedded wide-gamut profile";
    cases[0].page.icc = WideRgbProfile();
    cases[1].name = "gamma 1.8";
    // The page holds the encoding exponent, as PNG does, so a picture meant for a decoding gamma
    // of 1.8 carries 1 / 1.8.
    cases[1].page.gamma = 1 / 1.8;
    cases[2].name = "gamma 2.2 with wide primaries";
    cases[2].page.gamma = 1 / 2.2;
    // The order is x and y of white, then of red, green and blue.
    cases[2].page.chromaticities = {0.3127, 0.3290, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06};
    for (const Case& c : cases) {
        cmsHPROFILE from;
        if (!c.page.icc.empty()) {
            // The reference profile is built from the same data the converter gets: the embedded
            // bytes if there are some, otherwise a curve and primaries.
            from = cmsOpenProfileFromMem(c.page.icc.data(),
                                         static_cast<cmsUInt32Number>(c.page.icc.size()));
        } else {
            const auto& x = c.page.chromaticities;
            // These are the sRGB white and primaries, which stand when the page gives a gamma
            // alone.
            cmsCIExyY white = {0.3127, 0.3290, 1.0};
            cmsCIExyYTRIPLE prim = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
            // A white x of 0 means the page has no chromaticities. The comma joins both
            // assignments into one statement, so the condition governs the two of them.
            if (x[0] != 0)
                white = {x[0], x[1], 1.0},
                prim = {{x[2], x[3], 1.0}, {x[4], x[5], 1.0}, {x[6], x[7], 1.0}};
            // Turns the encoding exponent back into the decoding curve a profile needs: 1 / (1 /
            // 1.8) = 1.8.
            cmsToneCurve* curve = cmsBuildGamma(nullptr, 1 / c.page.gamma);
            cmsToneCurve* curves[3] = {curve, curve, curve};
            from = cmsCreateRGBProfile(&white, &prim, curves);
            cmsFreeToneCurve(curve);
        }
        const std::vector<std::uint8_t> converted = ToSrgb(from, px);
        cmsCloseProfile(from);

        // Three prints of one picture: with its profile, converted to sRGB beforehand, and with
        // the profile left out. The first two should agree; the third shows how far off the result
        // is when the profile is ignored.
        const Inks withProfile = Convert(ColourConverter(c.page, {}, Plan(), false), px, kN);
        const Inks srgb = Convert(ColourConverter(PageFormat{}, {}, Plan(), false), converted, kN);
        const Inks unmanaged = Convert(ColourConverter(PageFormat{}, {}, Plan(), false), px, kN);
        double error = 0, ignored = 0;
        for (int x = 0; x < kN; ++x)
            for (int ch = 0; ch < 3; ++ch) {
                error += std::fabs(withProfile.light(ch, x) - srgb.light(ch, x));
                ignored += std::fabs(unmanaged.light(ch, x) - srgb.light(ch, x));
            }
        error /= kN * 3, ignored /= kN * 3;
        // The mean difference over 2000 pixels of three channels; 0.006 is about 1.5 steps of 255.
        EXPECT_LT(error, 0.006) << c.name;
        // Guards against a test that proves nothing: leaving out the profile must cost more than
        // four times the error that remains with it.
        EXPECT_GT(ignored, 4 * error) << c.name << ": the profile made no difference";
    }
}

// What the paper shows of inks in the media's ink model, relative to its white, as CIELAB (D50).
cmsCIELab PaperLab(const qxprint::detail::Separation& s, const Inks& ink, int x) {
    std::array<double, 4> area{};
    for (int p = 0; p < 4; ++p)
        area[p] = qxprint::detail::ThroughCurve(s.areaForInk[p], ink.at(p, x));
    const qxprint::detail::Bands light = qxprint::detail::Reflectance(s.model, area);
    cmsCIEXYZ xyz{};
    const double m[3][3] = {{0.4360747, 0.3850649, 0.1430804},
                            {0.2225045, 0.7168786, 0.0606169},
                            {0.0139322, 0.0971045, 0.7141733}};  // linear sRGB to XYZ (D50)
    for (int b = 0; b < 3; ++b) {
        const double v = light[b] / s.model.paper[b];
        xyz.X += m[0][b] * v, xyz.Y += m[1][b] * v, xyz.Z += m[2][b] * v;
    }
    cmsCIELab lab;
    cmsXYZ2Lab(cmsD50_XYZ(), &lab, &xyz);
    return lab;
}

// Without a profile, a colour that the inks make on paper in the media's ink model, given as
// the 16-bit sRGB that Little CMS makes of its CIELAB, is printed as that colour (the grid's
// interpolation aside); and the ink limit holds for every colour.
TEST(Colour, SrgbSeparationGivesTheColoursTheInksMake) {
    constexpr int kN = 4096;
    std::mt19937 rng(3);
    std::vector<std::uint8_t> px(kN * 3);
    for (auto& v : px) v = static_cast<std::uint8_t>(rng());
    cmsHPROFILE srgb = cmsCreate_sRGBProfile(), labSpace = cmsCreateLab4Profile(cmsD50_xyY());
    cmsHTRANSFORM toSrgb = cmsCreateTransform(labSpace, TYPE_Lab_DBL, srgb, TYPE_RGB_DBL,
                                              INTENT_RELATIVE_COLORIMETRIC, 0);
    PageFormat wide;
    wide.format = PixelFormat::Rgb16;
    std::uniform_real_distribution<double> share(0, 1);
    for (int media : {kPlainPaper, 2, 281}) {
        const qxprint::PlanSummary plan = Plan(media);
        const auto s = qxprint::detail::SeparationFor(media, &plan.planes);
        const Inks ink = Convert(ColourConverter(PageFormat{}, {}, plan, false), px, kN);
        for (int x = 0; x < kN; ++x) {
            double total = 0;
            for (int p = 0; p < 4; ++p) total += ink.at(p, x);
            ASSERT_LE(total, s.inkLimit + 1e-3) << "media " << media << ", pixel " << x;
        }
        // Colours of random colour inks (and a little black) within the limit, inside sRGB.
        std::vector<cmsCIELab> made;
        std::vector<std::uint16_t> rgb;
        while (made.size() < 1000) {
            Inks one(1);
            const double area[4] = {0.3 * share(rng) * share(rng), share(rng), share(rng),
                                    share(rng)};
            if (area[0] + area[1] + area[2] + area[3] > s.inkLimit) continue;
            for (int p = 0; p < 4; ++p)
                one.plane[p][0] = static_cast<std::uint16_t>(std::lround(
                    qxprint::detail::ThroughCurve(s.inkForArea[p], area[p]) * kFullInk));
            const cmsCIELab lab = PaperLab(s, one, 0);
            double c[3];
            cmsDoTransform(toSrgb, &lab, c, 1);
            if (std::min({c[0], c[1], c[2]}) < 0 || std::max({c[0], c[1], c[2]}) > 1) continue;
            made.push_back(lab);
            for (double v : c) rgb.push_back(static_cast<std::uint16_t>(std::lround(v * 65535)));
        }
        std::vector<std::uint8_t> bytes(rgb.size() * 2);
        std::memcpy(bytes.data(), rgb.data(), bytes.size());
        const int n = static_cast<int>(made.size());
        const Inks printed = Convert(ColourConverter(wide, {}, plan, false), bytes, n);
        double mean = 0, worst = 0;
        for (int x = 0; x < n; ++x) {
            const cmsCIELab got = PaperLab(s, printed, x);
            const double d = cmsCIE2000DeltaE(&made[x], &got, 1, 1, 1);
            mean += d / n, worst = std::max(worst, d);
        }
        EXPECT_LT(mean, 0.5) << "media " << media;
        EXPECT_LT(worst, 3.0) << "media " << media;
    }
    cmsDeleteTransform(toSrgb);
    cmsCloseProfile(srgb);
    cmsCloseProfile(labSpace);
}

// Gray in every form prints neutral (the three colour inks alike), and the monochrome setting
// prints black alone, darker for darker colours.
TEST(Colour, GrayIsNeutralAndMonochromeIsBlackOnly) {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
    const std::vector<std::uint8_t> grayProfile =
        ProfileBytes(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    struct Case {
        const char* name;
        PixelFormat format;
        std::vector<std::uint8_t> icc;
    };
    const Case cases[] = {{"gray 8", PixelFormat::Gray8, {}},
                          {"gray 16", PixelFormat::Gray16, {}},
                          {"gray with profile", PixelFormat::Gray8, grayProfile},
                          {"rgb grays", PixelFormat::Rgb8, {}}};
    for (const Case& c : cases) {
        PageFormat page;
        page.format = c.format;
        page.icc = c.icc;
        std::vector<std::uint8_t> px;
        for (int v = 0; v < 256; ++v) {
            // An RGB gray repeats its value in the three channels; the gray formats take it once.
            const int copies = c.format == PixelFormat::Rgb8 ? 3 : 1;
            for (int i = 0; i < copies; ++i) {
                if (c.format == PixelFormat::Gray16) {
                    // Multiplying by 257 stretches 0 to 255 exactly over 0 to 65535: 128 becomes
                    // 0x8080. Both bytes are equal, so the host's byte order makes no difference
                    // to the row.
                    const std::uint16_t wide = static_cast<std::uint16_t>(v * 257);
                    px.insert(px.end(), reinterpret_cast<const std::uint8_t*>(&wide),
                              reinterpret_cast<const std::uint8_t*>(&wide) + 2);
                } else {
                    px.push_back(static_cast<std::uint8_t>(v));
                }
            }
        }
        const Inks ink = Convert(ColourConverter(page, {}, Plan(), false), px, 256);
        for (int x = 0; x < 256; ++x) {
            // Planes 1 to 3 are the colour inks; black may differ from them freely.
            EXPECT_NEAR(ink.at(1, x), ink.at(2, x), 1e-3) << c.name << " at " << x;
            EXPECT_NEAR(ink.at(2, x), ink.at(3, x), 1e-3) << c.name << " at " << x;
        }
        // Pixel 255 is white. Black and yellow must be exactly 0 there, and the neutrality checks
        // above hold magenta and cyan to within 0.002 of yellow.
        EXPECT_EQ(ink.plane[0][255] + ink.plane[1][255], 0) << c.name << ": white takes ink";
        EXPECT_GT(ink.at(0, 0), 0.99) << c.name << ": black is not black";
    }

    const std::vector<std::uint8_t> px = MutedColours(1000);
    PageFormat wide;
    wide.icc = WideRgbProfile();
    // The last constructor argument, true here, asks for monochrome. It has to hold with an
    // embedded profile as well as without one.
    for (const PageFormat& page : {PageFormat{}, wide}) {
        const Inks ink = Convert(ColourConverter(page, {}, Plan(), true), px, 1000);
        // The amounts are unsigned, so a sum of 0 means that each of the three colour planes is 0.
        for (int x = 0; x < 1000; ++x)
            ASSERT_EQ(ink.plane[1][x] + ink.plane[2][x] + ink.plane[3][x], 0) << "pixel " << x;
    }
    // A dark gray, a red and a light gray. The red lies between the grays in brightness, so its
    // black must lie between theirs.
    const std::vector<std::uint8_t> darkToLight = {20, 20, 20, 200, 20, 20, 200, 200, 200};
    const Inks k = Convert(ColourConverter(PageFormat{}, {}, Plan(), true), darkToLight, 3);
    EXPECT_GT(k.at(0, 0), k.at(0, 1));
    EXPECT_GT(k.at(0, 1), k.at(0, 2));
}

// 16-bit RGB gives the inks of the same 8-bit colours; CMYK pictures print their black as
// black, their white as no ink, inverted (Adobe) CMYK alike.
// A row of runs (of one pixel, of a block's length and around it, and to the row's end) takes,
// pixel by pixel, the inks of each of its colours converted alone: colours each new to its
// run, two in turn (text's ink and paper), and back to the colour before the one before.
TEST(Colour, RunsOfOneColourTakeItsInks) {
    const ColourConverter c(PageFormat{}, {}, Plan(), false);
    const std::uint8_t colours[][3] = {{255, 255, 255}, {0, 0, 0}, {200, 40, 90}, {255, 255, 254}};
    const std::vector<int> orders[] = {
        {0, 1, 2, 3}, {0, 1}, {0, 1, 0, 2, 0, 2, 1, 3, 1, 3}, {0, 1, 3, 1}};
    for (const auto& order : orders) {
        std::vector<std::uint8_t> row;
        std::vector<int> which;
        std::size_t k = 0;
        for (int run : {1, 1, 15, 16, 17, 2, 32, 33, 1, 48, 5, 64, 3, 18, 1, 2}) {
            const int colour = order[k++ % order.size()];
            for (int i = 0; i < run; ++i) {
                row.insert(row.end(), colours[colour], colours[colour] + 3);
                which.push_back(colour);
            }
        }
        const int width = static_cast<int>(which.size());
        const Inks ink = Convert(c, row, width);
        for (int x = 0; x < width; ++x) {
            const Inks alone = Convert(c, {colours[which[x]], colours[which[x]] + 3}, 1);
            for (int p = 0; p < 4; ++p) ASSERT_EQ(ink.plane[p][x], alone.plane[p][0]) << x;
        }
    }
}

// 16-bit RGB gives the inks of the same 8-bit colours; CMYK pictures print their black as
// black, their white as no ink, inverted (Adobe) CMYK alike.
TEST(Colour, PixelFormatsAgree) {
    const std::vector<std::uint8_t> px = MutedColours(500);
    std::vector<std::uint8_t> wide;
    for (std::uint8_t v : px) {
        const std::uint16_t w = static_cast<std::uint16_t>(v * 257);
        wide.insert(wide.end(), reinterpret_cast<const std::uint8_t*>(&w),
                    reinterpret_cast<const std::uint8_t*>(&w) + 2);
    }
    PageFormat page16;
    page16.format = PixelFormat::Rgb16;
    const Inks a = Convert(ColourConverter(PageFormat{}, {}, Plan(), false), px, 500);
    const Inks b = Convert(ColourConverter(page16, {}, Plan(), false), wide, 500);
    // The tolerance is 2 units of the plane's own scale, not of 255, which leaves room for
    // rounding alone.
    for (int x = 0; x < 500; ++x)
        for (int p = 0; p < 4; ++p) ASSERT_NEAR(a.plane[p][x], b.plane[p][x], 2) << x;

    for (const bool inverted : {false, true}) {
        PageFormat cmyk;
        cmyk.format = PixelFormat::Cmyk8;
        cmyk.invertedCmyk = inverted;
        // Three pixels in the order cyan, magenta, yellow, black: no ink, full black, full cyan.
        std::vector<std::uint8_t> pixels = {0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0};
        // In inverted data 255 stands for no ink, so flipping each byte describes the same three
        // colours and the same checks apply.
        if (inverted)
            for (auto& v : pixels) v = static_cast<std::uint8_t>(255 - v);
        const Inks ink = Convert(ColourConverter(cmyk, {}, Plan(), false), pixels, 3);
        for (int p = 0; p < 4; ++p) EXPECT_EQ(ink.plane[p][0], 0) << "white, plane " << p;
        EXPECT_EQ(ink.plane[0][1], kFullInk);
        // The picture's first channel, cyan, comes out in plane 3, since the planes run black,
        // yellow, magenta, cyan.
        EXPECT_GT(ink.at(3, 2), 0.99);  // full cyan stays cyan alone
        EXPECT_LT(ink.at(0, 2) + ink.at(1, 2) + ink.at(2, 2), 0.01);
    }
}

// A CMYK printer profile, made here: its colours are the preview's (light through each ink and
// the black), with black taking none of the grey part.
std::vector<std::uint8_t> PrinterProfile() {
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(p, 2.1);
    cmsSetDeviceClass(p, cmsSigOutputClass);
    cmsSetColorSpace(p, cmsSigCmykData);
    cmsSetPCS(p, cmsSigLabData);
    cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE labSpace = cmsCreateLab4Profile(nullptr);
    // Relative colorimetric maps sRGB white to the white of Lab, so in this profile bare paper is
    // white and needs no ink.
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, labSpace, TYPE_Lab_DBL,
                                             INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHTRANSFORM fromLab = cmsCreateTransform(labSpace, TYPE_Lab_DBL, srgb, TYPE_RGB_DBL,
                                               INTENT_RELATIVE_COLORIMETRIC, 0);
    // Little CMS takes plain function pointers, so the two lambdas below can capture nothing and
    // get the transforms through this struct. It must outlive both sampling calls.
    struct Cargo {
        cmsHTRANSFORM toLab, fromLab;
    } cargo{toLab, fromLab};
    auto aToB = [](const cmsUInt16Number in[], cmsUInt16Number out[],
                   void* data) -> cmsInt32Number {
        auto* c = static_cast<Cargo*>(data);
        double k = in[3] / 65535.0, rgb[3];
        // The same product as Inks::light, but in the profile's channel order, with cyan first and
        // black last. Cyan 0.5 and black 0.5 give a red of 0.25.
        for (int i = 0; i < 3; ++i) rgb[i] = (1 - in[i] / 65535.0) * (1 - k);
        cmsCIELab lab;
        cmsDoTransform(c->toLab, rgb, &lab, 1);
        cmsFloat2LabEncoded(out, &lab);
        return 1;
    };
    auto bToA = [](const cmsUInt16Number in[], cmsUInt16Number out[],
                   void* data) -> cmsInt32Number {
        auto* c = static_cast<Cargo*>(data);
        cmsCIELab lab;
        cmsLabEncoded2Float(&lab, in);
        double rgb[3];
        cmsDoTransform(c->fromLab, &lab, rgb, 1);
        // The grid over Lab also reaches colours outside sRGB, whose channels fall below 0 or
        // above 1; without the clamp they would not fit the 16-bit range.
        for (int i = 0; i < 3; ++i)
            out[i] = static_cast<cmsUInt16Number>(
                std::lround((1 - std::clamp(rgb[i], 0.0, 1.0)) * 65535));
        // Black is left at 0 for each colour, which marks this separation: a gray of 64 becomes 1
        // - 64 / 255 = 0.75 of each colour ink, and PrinterProfileIsUsed looks for just that.
        out[3] = 0;
        return 1;
    };
    cmsPipeline* a = cmsPipelineAlloc(nullptr, 4, 3);
    // The table starts without values and the sampling call fills it, running the callback once
    // for each of the 9^4 = 6561 nodes. The way back uses 17^3 = 4913.
    cmsStage* aClut = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    cmsStageSampleCLut16bit(aClut, aToB, &cargo, 0);
    // The pipeline owns the stage from here on, and freeing the pipeline frees it too.
    cmsPipelineInsertStage(a, cmsAT_END, aClut);
    cmsPipeline* b = cmsPipelineAlloc(nullptr, 3, 4);
    cmsStage* bClut = cmsStageAllocCLut16bit(nullptr, 17, 3, 4, nullptr);
    cmsStageSampleCLut16bit(bClut, bToA, &cargo, 0);
    cmsPipelineInsertStage(b, cmsAT_END, bClut);
    // Writing a tag stores a copy, so the pipelines can be freed before the profile is saved.
    // Little CMS falls back on these two tables for intents that have none of their own.
    cmsWriteTag(p, cmsSigAToB0Tag, a);
    cmsWriteTag(p, cmsSigBToA0Tag, b);
    cmsPipelineFree(a);
    cmsPipelineFree(b);
    cmsDeleteTransform(toLab);
    cmsDeleteTransform(fromLab);
    cmsCloseProfile(labSpace);
    cmsCloseProfile(srgb);
    return ProfileBytes(p);
}

// Gives each test a directory for the profiles it writes and removes it afterwards, also when an
// expectation has failed.
class ScratchFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // Seed and object address go into the name to keep apart test programs that run at the
        // same time.
        dir_ =
            std::filesystem::temp_directory_path() /
            ("qxprint-colour-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = (dir_ / name).string();
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before its path is handed out.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::filesystem::path dir_;
};

// A user's printer profile takes the place of the built-in table: its separation of a colour
// (here no black) is what prints, its CMYK the shares of the paper the inks cover; a neutral
// grey prints in black alone all the same, as dark as the profile makes the grey.
TEST_F(ScratchFiles, PrinterProfileIsUsed) {
    qxprint::JobOptions options;
    options.outputProfile = Write("printer.icc", PrinterProfile());
    EXPECT_NO_THROW(qxprint::detail::CheckOutputProfile(options.outputProfile));
    const std::vector<std::uint8_t> px = {64, 128, 191, 64, 64, 64, 255, 255, 255};
    const Inks own = Convert(ColourConverter(PageFormat{}, options, Plan(), false), px, 3);
    const Inks builtIn = Convert(ColourConverter(PageFormat{}, {}, Plan(), false), px, 3);
    EXPECT_GT(builtIn.at(0, 0), 0.05);
    EXPECT_LT(own.at(0, 0), 0.01);
    EXPECT_GT(own.at(3, 0), own.at(2, 0));  // cyan over magenta over yellow
    EXPECT_GT(own.at(2, 0), own.at(1, 0));
    EXPECT_GT(own.at(1, 0), 0.1);
    EXPECT_GT(own.at(0, 1), 0.5);
    for (int p = 1; p < 4; ++p) EXPECT_EQ(own.at(p, 1), 0) << "grey, plane " << p;
    for (int p = 0; p < 4; ++p) EXPECT_EQ(own.at(p, 2), 0) << "white, plane " << p;
}

// What is not a CMYK printer profile is refused, naming the file and what it is.
TEST_F(ScratchFiles, BadPrinterProfilesAreRefused) {
    struct Case {
        std::string file;
        std::vector<std::uint8_t> bytes;
        std::string says;
    };
    const Case cases[] = {
        {"text.icc",
         {'n', 'o', 't', ' ', 'a', 'n', ' ', 'I', 'C', 'C'},
         "not an ICC colour profile"},
        {"empty.icc", {}, "not an ICC colour profile"},
        {"srgb.icc", ProfileBytes(cmsCreate_sRGBProfile()), "class 'mntr' for 'RGB' data"},
    };
    for (const Case& c : cases) {
        const std::string path = Write(c.file, c.bytes);
        try {
            qxprint::detail::CheckOutputProfile(path);
            ADD_FAILURE() << c.file << " was taken";
        } catch (const qxprint::Error& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        qxprint::JobOptions options;
        options.outputProfile = path;
        EXPECT_THROW(ColourConverter(PageFormat{}, options, Plan(), false), qxprint::Error);
    }
    EXPECT_THROW(qxprint::detail::CheckOutputProfile((dir_ / "missing.icc").string()),
                 qxprint::Error);
}

// A table file's tone curves: the first record's chunk, plain or structured (each block's
// table for its slot); a file that does not hold them is refused, naming it.
TEST_F(ScratchFiles, ToneCurvesOfATableFile) {
    using namespace qxtest;
    using qxprint::detail::ReadToneCurves;
    const std::vector<Item> items = {
        {kCountTag, 2}, {kBlockTag, 0xFFFFFFFFu}, {kIgnoredTag, 0}, {kBlockTag, 0xFFFFFFFFu}};
    const Bytes structured = structuredToneChunk(
        items, {{Block{3, 0xF8000010u, kArrayOf256, 3}}, {Block{0, 0xF8000010u, kArrayOf256, 9}}});
    const std::string plain = Write(
        "plain.tbl",
        TableFileBuilder().records(1001, 2, {1203}).tones(1203, plainToneChunk(4, 5)).build());
    const auto fromPlain = ReadToneCurves(plain);
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_DOUBLE_EQ(fromPlain[slot][10], patternTable(uint16_t(5 + slot))[10] / 4080.0);
    const auto fromBlocks = ReadToneCurves(
        Write("blocks.tbl",
              TableFileBuilder().records(1000, 1, {1300, 1200}).tones(1300, structured).build()));
    EXPECT_DOUBLE_EQ(fromBlocks[3][1], patternTable(3)[1] / 4080.0);
    EXPECT_DOUBLE_EQ(fromBlocks[0][1], patternTable(9)[1] / 4080.0);
    EXPECT_TRUE(fromBlocks[1].empty() && fromBlocks[2].empty());

    const std::vector<Item> blockFirst = {{kBlockTag, 0xFFFFFFFFu}, {kCountTag, 1}};
    struct Case {
        const char* file;
        Bytes bytes;
        const char* says;
    };
    const Case cases[] = {
        {"norecord.tbl", TableFileBuilder().tones(1200, plainToneChunk(4, 0)).build(),
         "no record names a tone table"},
        {"nochunk.tbl", TableFileBuilder().records(1000, 0, {1201}).build(),
         "no tone-table chunk 1201"},
        {"short.tbl",
         TableFileBuilder().records(1000, 0, {1200}).tones(1200, plainToneChunk(3, 0)).build(),
         "cut short"},
        {"nolayout.tbl",
         TableFileBuilder().records(1000, 0, {1600}).tones(1600, plainToneChunk(4, 0)).build(),
         "has no layout"},
        {"blockfirst.tbl",
         TableFileBuilder()
             .records(1000, 0, {1200})
             .tones(1200, structuredToneChunk(blockFirst, {{Block{0}}}))
             .build(),
         "layout error"},
        {"text.tbl", {'t', 'e', 'x', 't'}, "beyond the file's end"},
    };
    for (const Case& c : cases) {
        const std::string path = Write(c.file, c.bytes);
        try {
            ReadToneCurves(path);
            ADD_FAILURE() << c.file << " was taken";
        } catch (const qxprint::Error& e) {
            EXPECT_NE(std::string(e.what()).find(path + ": "), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

// The share of each value that a plane's halftoner prints over a flat patch of one ink.
std::vector<double> HalftonedShares(qxprint::PlaneSetup setup, int plane, std::uint16_t ink) {
    constexpr int kSide = 64;
    qxprint::detail::Halftoner h(kSide, setup, plane);
    std::vector<std::uint16_t> row(kSide, ink);
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(h.rowBytes()));
    std::vector<double> shares(1u << setup.bits, 0.0);
    for (int y = 0; y < kSide; ++y) {
        h.Row(row.data(), packed.data());
        for (int x = 0; x < kSide; ++x) {
            const int bit = x * setup.bits;
            const int v = (packed[bit / 8] >> (8 - setup.bits - bit % 8)) & ((1 << setup.bits) - 1);
            shares[v] += 1.0 / (kSide * kSide);
        }
    }
    return shares;
}

// In the ink model a flat tint of one ink, halftoned in any plane set-up, reflects less light
// the more ink it is given: from the paper's white at no ink down to the full layer's.
TEST(InkModel, TintsDarkenWithTheirInkInEverySetUp) {
    using namespace qxprint::detail;
    constexpr int kFilm = 2, kCoated = 8;
    const qxprint::PlaneSetup setups[] = {{1, 0}, {2, 0}, {2, 1}, {4, 0}, {4, 2}, {4, 3}};
    for (int media : {kPlainPaper, kFilm, kCoated}) {
        const InkModel model = InkModelFor(media);
        for (const qxprint::PlaneSetup& setup : setups) {
            for (int plane = 0; plane < 4; ++plane) {
                const int band = plane == 0 ? 1 : plane - 1;  // K green, Y blue, M green, C red
                double before = 2;
                for (int ink = 0; ink <= kFullInk; ink += kFullInk / 16) {
                    std::array<std::vector<double>, 4> shares;
                    shares[plane] = HalftonedShares(setup, plane, static_cast<std::uint16_t>(ink));
                    std::array<qxprint::PlaneSetup, 4> all;
                    all.fill(setup);
                    const double light = Reflectance(model, PlaneAreas(model, all, shares))[band];
                    if (ink == 0) {
                        EXPECT_DOUBLE_EQ(light, model.paper[band]);
                    }
                    EXPECT_LE(light, before + 1e-12)
                        << media << " plane " << plane << " ink " << ink;
                    before = light;
                }
                EXPECT_NEAR(before, model.paper[band] * model.ink[plane][band], 1e-9)
                    << media << " plane " << plane << " bits " << setup.bits;
            }
        }
    }
}

// The separation that aims at the paper: colours that the colour inks reach (made here in the
// model from random areas of them) come back, halftoned in the set-up and taken through the
// model, as the light the picture asks for (each sRGB channel's linear light, relative to the
// paper); greys take black alone.
TEST(InkModel, SeparationAimedAtThePaperGivesThePicturesLight) {
    using namespace qxprint::detail;
    constexpr int kCoated = 8, kColours = 40, kGreys = 4;
    const std::array<qxprint::PlaneSetup, 4> setUps[] = {{{{1, 0}, {1, 0}, {1, 0}, {1, 0}}},
                                                         {{{1, 0}, {2, 1}, {2, 1}, {2, 1}}},
                                                         {{{1, 0}, {4, 3}, {4, 3}, {4, 3}}}};
    auto encoded = [](double v) {
        return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    };
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> area(0, 0.8);
    for (int media : {kPlainPaper, kCoated}) {
        const InkModel model = InkModelFor(media);
        for (const auto& setups : setUps) {
            const Separation s = SeparationFor(media, &setups);
            for (int i = 0; i < kColours + kGreys; ++i) {
                const bool grey = i >= kColours;
                Bands wanted{};
                if (grey) {
                    wanted.fill((i - kColours + 1) * 0.2);
                } else {
                    const Bands light = Reflectance(model, {0, area(rng), area(rng), area(rng)});
                    for (int b = 0; b < 3; ++b) wanted[b] = light[b] / model.paper[b];
                }
                const qxprint::detail::Inks ink =
                    Separate(s, encoded(wanted[0]), encoded(wanted[1]), encoded(wanted[2]));
                if (grey) {
                    EXPECT_EQ(ink[1] + ink[2] + ink[3], 0) << "grey " << wanted[0];
                }
                std::array<std::vector<double>, 4> shares;
                for (int p = 0; p < 4; ++p)
                    shares[p] = HalftonedShares(
                        setups[p], p, static_cast<std::uint16_t>(std::lround(ink[p] * kFullInk)));
                const Bands light = Reflectance(model, PlaneAreas(model, setups, shares));
                for (int b = 0; b < 3; ++b)
                    EXPECT_NEAR(light[b] / model.paper[b], wanted[b], 0.02)
                        << "media " << media << ", colour " << i << ", band " << b
                        << ", colour bits " << setups[1].bits;
            }
        }
    }
}

// An embedded profile that cannot be read, or is for other data, leaves the picture as sRGB
// and says so.
TEST(Colour, UnusableEmbeddedProfileFallsBackToSrgb) {
    PageFormat broken;
    broken.icc = {1, 2, 3, 4};
    // A readable profile, but one for gray data, while the picture is RGB.
    PageFormat gray;
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    gray.icc = ProfileBytes(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    const std::vector<std::uint8_t> px = MutedColours(100);
    const Inks srgb = Convert(ColourConverter(PageFormat{}, {}, Plan(), false), px, 100);
    for (const PageFormat& page : {broken, gray}) {
        ColourConverter c(page, {}, Plan(), false);
        EXPECT_NE(c.note().find("sRGB"), std::string::npos);
        const Inks ink = Convert(c, px, 100);
        // Equality is exact, without the tolerances used elsewhere: after the fallback the inks
        // must be those of a picture that never had a profile.
        for (int p = 0; p < 4; ++p) EXPECT_EQ(ink.plane[p], srgb.plane[p]);
    }
}

}  // namespace
