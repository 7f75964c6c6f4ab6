#include "converter.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "pixelformat.h"

namespace qxprint::detail {
namespace {

// A profile file larger than this is not a printer profile.
constexpr std::streamsize kMaxProfileBytes = 64 << 20;
// Pixels converted at a time through a row's scratch space.
constexpr int kChunk = 512;

// Little CMS handles are plain void pointers, so unique_ptr<void> with this deleter owns one and
// closes it on every way out, exceptions included.
struct ProfileCloser {
    void operator()(void* h) const {
        if (h) cmsCloseProfile(h);
    }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
struct TransformCloser {
    void operator()(void* t) const {
        if (t) cmsDeleteTransform(t);
    }
};
using Transform = std::unique_ptr<void, TransformCloser>;

cmsUInt32Number IntentOf(Intent intent) {
    switch (intent) {
        case Intent::Relative:
            return INTENT_RELATIVE_COLORIMETRIC;
        case Intent::Saturation:
            return INTENT_SATURATION;
        case Intent::Absolute:
            return INTENT_ABSOLUTE_COLORIMETRIC;
        // Any intent without a case of its own is treated as perceptual.
        default:
            return INTENT_PERCEPTUAL;
    }
}

std::vector<std::uint8_t> ReadProfileFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error(path + ": cannot read the colour profile");
    std::vector<std::uint8_t> bytes;
    char buffer[1 << 16];
    // The last, short block makes read() fail although it delivered bytes, hence the gcount()
    // test: a 100000-byte file comes as 65536 bytes and then 34464. The next read delivers none
    // and ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
        // Checked inside the loop so that a huge file is given up soon after 64 MiB instead of
        // being read into memory whole.
        if (static_cast<std::streamsize>(bytes.size()) > kMaxProfileBytes)
            throw Error(path + ": too large for a colour profile");
    }
    return bytes;
}

std::string SignatureText(cmsUInt32Number sig) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        // Takes the four characters from the top byte down, with '?' for unprintable ones. The
        // signature of RGB data ends in a blank, which is trimmed below, so it reads "RGB" in
        // messages.
        const char c = static_cast<char>((sig >> shift) & 0xFF);
        text += (c >= ' ' && c <= '~') ? c : '?';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The user's printer profile, checked: an output-class profile of CMYK data.
Profile OpenOutputProfile(const std::string& path) {
    const std::vector<std::uint8_t> bytes = ReadProfileFile(path);
    // Little CMS copies the block when it opens a profile from memory, so the profile remains
    // usable after bytes is gone.
    Profile p(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
    if (!p) throw Error(path + ": not an ICC colour profile");
    const cmsProfileClassSignature cls = cmsGetDeviceClass(p.get());
    const cmsColorSpaceSignature space = cmsGetColorSpace(p.get());
    if (cls != cmsSigOutputClass || space != cmsSigCmykData) {
        throw Error(path + ": a profile of class '" + SignatureText(cls) + "' for '" +
                    SignatureText(space) +
                    "' data; a printer profile is of class 'prtr' for 'CMYK' data");
    }
    return p;
}

// The gamma and primaries a PNG gives without a profile, as a profile.
Profile ProfileFromGamma(const PageFormat& page, bool grey) {
    // page.gamma is the encoding exponent and must not be zero; its reciprocal is the decoding
    // curve. A gamma of 0.45455 gives a curve of about 2.2.
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.0 / page.gamma);
    if (!curve) return nullptr;
    const auto& c = page.chromaticities;
    const bool given = std::any_of(c.begin(), c.end(), [](double v) { return v != 0; });
    // sRGB's white point and primaries when the file names none.
    cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    if (given) {
        // The eight numbers are x, y pairs in the order white, red, green, blue. If all are zero,
        // the picture named none and the defaults above stay.
        white = {c[0], c[1], 1.0};
        primaries = {{c[2], c[3], 1.0}, {c[4], c[5], 1.0}, {c[6], c[7], 1.0}};
    }
    cmsToneCurve* curves[3] = {curve, curve, curve};
    Profile p(grey ? cmsCreateGrayProfile(&white, curve)
                   : cmsCreateRGBProfile(&white, &primaries, curves));
    // The profile holds its own copy of the curve, so the curve is freed here whether or not the
    // profile was created.
    cmsFreeToneCurve(curve);
    return p;
}

// Reverses the order and scales to the range 0 to 1: C, M, Y, K of 10, 20, 30, 40 percent become K
// 0.4, Y 0.3, M 0.2, C 0.1.
Inks FromPrinterCmyk(const double* cmyk) {  // Little CMS's C, M, Y, K in percent
    return {cmyk[3] / 100, cmyk[2] / 100, cmyk[1] / 100, cmyk[0] / 100};
}

// Whether a printer profile is the ink model of the media, which the built-in separation that
// it tabulates applies exactly.
bool IsInkModelProfile(void* profile, int media) {
    const auto tag = static_cast<cmsTagSignature>(kInkModelTag);
    const std::string figures = InkModelFigures(InkModelFor(media));
    std::vector<char> carried(figures.size() + 1);
    const cmsUInt32Number n =
        cmsReadRawTag(profile, tag, carried.data(), static_cast<cmsUInt32Number>(carried.size()));
    return n == figures.size() && std::equal(figures.begin(), figures.end(), carried.begin());
}

}  // namespace

// Black alone for the neutral greys of a user's printer profile: the share of black whose
// patch the profile gives the grey's luminance (the profile's own black point standing for
// the picture's black where the intent compensates it, the darkest black alone else).
class ProfileBlack {
  public:
    static constexpr int kSteps = 256;
    ProfileBlack(void* output, cmsUInt32Number intent) {
        Profile lab(cmsCreateLab4Profile(cmsD50_xyY()));
        Transform t(cmsCreateTransform(output, TYPE_CMYK_DBL, lab.get(), TYPE_Lab_DBL,
                                       INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE));
        if (!t) return;
        luminance_.resize(kSteps + 1);
        for (int i = 0; i <= kSteps; ++i) {
            const double cmyk[4] = {0, 0, 0, 100.0 * i / kSteps};
            cmsCIELab got;
            cmsDoTransform(t.get(), cmyk, &got, 1);
            cmsCIEXYZ xyz;
            cmsLab2XYZ(cmsD50_XYZ(), &xyz, &got);
            // Falling with black, whatever the profile's table does at its ends.
            luminance_[i] = i == 0 ? xyz.Y : std::min(luminance_[i - 1], xyz.Y);
        }
        compensate_ = intent == INTENT_PERCEPTUAL || intent == INTENT_SATURATION;
    }
    bool usable() const { return !luminance_.empty(); }
    // The black for a grey of luminance `y` (0 to 1, relative to the white).
    double For(double y) const {
        const double white = luminance_.front(), black = luminance_.back();
        const double wanted = compensate_ ? black + y * (white - black) : y * white;
        int i = 1;
        while (i < kSteps && luminance_[i] > wanted) ++i;
        const double hi = luminance_[i - 1], lo = luminance_[i];
        const double t = hi > lo ? std::clamp((hi - wanted) / (hi - lo), 0.0, 1.0) : 1.0;
        return (i - 1 + t) / kSteps;
    }

  private:
    std::vector<double> luminance_;  // of black alone, at each step of its share
    bool compensate_ = false;
};

// The profiles in use while a converter is being built. They may close when the constructor ends,
// because a Little CMS transform does not need its profiles once it has been created.
struct ColourConverter::Profiles {
    Profile input;   // null: sRGB (or gray 2.2)
    Profile output;  // null: the printer's colour table
    Profile srgb{cmsCreate_sRGBProfile()};
    cmsUInt32Number intent = INTENT_PERCEPTUAL;

    // A transform of doubles (0 to 1, or percent for CMYK) from `from` (null: sRGB) to
    // `to` (null: sRGB).
    Transform Make(void* from, cmsUInt32Number fromType, void* to, cmsUInt32Number toType) const {
        return Transform(cmsCreateTransform(from ? from : srgb.get(), fromType,
                                            to ? to : srgb.get(), toType, intent,
                                            cmsFLAGS_NOCACHE));
    }
};

void CheckOutputProfile(const std::string& path) {
    Profile p = OpenOutputProfile(path);
    Profile srgb(cmsCreate_sRGBProfile());
    Transform t(cmsCreateTransform(srgb.get(), TYPE_RGB_DBL, p.get(), TYPE_CMYK_DBL,
                                   INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE));
    if (!t) throw Error(path + ": a printer profile that cannot be converted to");
}

ColourConverter::ColourConverter(const PageFormat& page, const JobOptions& options,
                                 const PlanSummary& plan, bool monochrome, const ToneCurves& curves)
    : format_(page.format), inverted_(page.invertedCmyk) {
    Profiles pr;
    pr.intent = IntentOf(options.intent);
    if (!options.outputProfile.empty() && !monochrome) {
        pr.output = OpenOutputProfile(options.outputProfile);
        if (IsInkModelProfile(pr.output.get(), plan.media)) pr.output.reset();
    }

    const bool grey = format_ == PixelFormat::Gray8 || format_ == PixelFormat::Gray16;
    const bool cmyk = format_ == PixelFormat::Cmyk8;
    const cmsColorSpaceSignature wanted = grey   ? cmsSigGrayData
                                          : cmyk ? cmsSigCmykData
                                                 : cmsSigRgbData;
    if (!page.icc.empty()) {
        Profile p(
            cmsOpenProfileFromMem(page.icc.data(), static_cast<cmsUInt32Number>(page.icc.size())));
        if (!p) {
            note_ = "the picture's colour profile cannot be read; its colours are taken as sRGB";
        } else if (cmsGetColorSpace(p.get()) != wanted) {
            note_ = "the picture's colour profile is for '" +
                    SignatureText(cmsGetColorSpace(p.get())) +
                    "' data, not its pixels'; its colours are taken as sRGB";
        } else {
            pr.input = std::move(p);
        }
    } else if (page.gamma > 0 && !cmyk) {
        pr.input = ProfileFromGamma(page, grey);
    }

    // The separation aims at what the paper shows in the media's ink model; a printer
    // profile's CMYK are the shares of the paper each ink covers, which it turns into ink.
    Separation separation = SeparationFor(plan.media, &plan.planes);
    if (!grey && !pr.output && !monochrome) separation.grid = AreasOfGrid(separation);
    std::optional<ProfileBlack> profileBlack;
    if (pr.output) {
        profileBlack.emplace(pr.output.get(), pr.intent);
        if (!profileBlack->usable())
            throw Error(options.outputProfile +
                        ": a printer profile that cannot be converted from");
    }
    if (grey) {
        BuildGrey(pr, monochrome, separation, profileBlack ? &*profileBlack : nullptr, curves,
                  format_ == PixelFormat::Gray8 ? 256 : 65536);
        return;
    }
    if (cmyk) {
        // A CMYK picture with a profile is brought into sRGB a row at a time; the grid is
        // laid over sRGB.
        if (pr.input) {
            Transform t(cmsCreateTransform(pr.input.get(), TYPE_CMYK_8, pr.srgb.get(), TYPE_RGB_8,
                                           pr.intent, cmsFLAGS_NOCACHE));
            if (!t) {
                note_ =
                    "the picture's colour profile cannot convert its colours; they are taken "
                    "as plain CMYK";
            } else {
                cmykToRgb_ = t.release();
            }
        }
        pr.input.reset();
        if (!cmykToRgb_ && !pr.output && !monochrome) {
            // Plain CMYK is the printer's own: each value the share of the paper its ink
            // covers, within the media's ink limit.
            deviceCmyk_ = std::make_unique<DeviceCmyk>(DeviceCmyk{separation, curves, {}});
            for (int p = 0; p < 4; ++p)
                for (int v = 0; v < 256; ++v) {
                    Inks area{};
                    area[p] = v / 255.0;
                    deviceCmyk_->ink[p][v] = static_cast<std::uint16_t>(std::lround(
                        std::clamp(ThroughCurve(curves[p], InksForAreas(separation, area)[p]), 0.0,
                                   1.0) *
                        kFullInk));
                }
            return;
        }
    }

    // The grid over the picture's RGB space: each node to sRGB by its profile, then to ink by
    // the printer's own separation, or straight to the user's printer profile.
    Transform toSrgb, toPrinter, toLab;
    if (pr.input && !pr.output)
        toSrgb = pr.Make(pr.input.get(), TYPE_RGB_DBL, nullptr, TYPE_RGB_DBL);
    Profile lab;
    if (pr.output) {
        // The picture's neutrals by their luminance, for black alone.
        lab.reset(cmsCreateLab4Profile(cmsD50_xyY()));
        toLab = Transform(cmsCreateTransform(pr.input ? pr.input.get() : pr.srgb.get(),
                                             TYPE_RGB_DBL, lab.get(), TYPE_Lab_DBL,
                                             INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE));
        if (!toLab)
            toLab =
                Transform(cmsCreateTransform(pr.srgb.get(), TYPE_RGB_DBL, lab.get(), TYPE_Lab_DBL,
                                             INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE));
    }
    if (pr.output)
        toPrinter = pr.Make(pr.input.get(), TYPE_RGB_DBL, pr.output.get(), TYPE_CMYK_DBL);
    if (pr.input && !toSrgb && !toPrinter) {
        note_ = "the picture's colour profile cannot convert its colours; they are taken as sRGB";
        if (pr.output) toPrinter = pr.Make(nullptr, TYPE_RGB_DBL, pr.output.get(), TYPE_CMYK_DBL);
    }
    if (pr.output && !toPrinter) {
        throw Error(options.outputProfile + ": a printer profile that cannot be converted to");
    }
    table_ = ColourTable([&](const std::vector<double>& in, std::vector<double>& out) {
        const std::size_t nodes = in.size() / 3;
        std::vector<double> rgb = in;
        if (toPrinter) {
            std::vector<double> printer(nodes * 4);
            cmsDoTransform(toPrinter.get(), in.data(), printer.data(),
                           static_cast<cmsUInt32Number>(nodes));
            for (std::size_t i = 0; i < nodes; ++i) {
                Inks area = FromPrinterCmyk(&printer[i * 4]);
                // The picture's neutral greys in black alone, as the built-in separation
                // prints them (no coloured fringes on the edges of black text).
                if (in[i * 3] == in[i * 3 + 1] && in[i * 3 + 1] == in[i * 3 + 2] && toLab) {
                    cmsCIELab l;
                    cmsDoTransform(toLab.get(), &in[i * 3], &l, 1);
                    cmsCIEXYZ xyz;
                    cmsLab2XYZ(cmsD50_XYZ(), &xyz, &l);
                    area = {profileBlack->For(std::clamp(xyz.Y / cmsD50_XYZ()->Y, 0.0, 1.0)), 0, 0,
                            0};
                }
                const Inks ink = InksForAreas(separation, area);
                std::copy(ink.begin(), ink.end(), &out[i * 4]);
            }
        } else {
            if (toSrgb) {
                cmsDoTransform(toSrgb.get(), in.data(), rgb.data(),
                               static_cast<cmsUInt32Number>(nodes));
            }
            for (std::size_t i = 0; i < nodes; ++i) {
                const double* c = &rgb[i * 3];
                const Inks ink = monochrome ? SeparateBlack(separation, c[0], c[1], c[2])
                                            : Separate(separation, c[0], c[1], c[2]);
                std::copy(ink.begin(), ink.end(), &out[i * 4]);
            }
        }
        for (std::size_t i = 0; i < nodes * 4; ++i) out[i] = ThroughCurve(curves[i % 4], out[i]);
        // The picture's white is the paper's, whatever its profile makes of it (Ghostscript's
        // sRGB gives 254.98 to 255.03): a trace of ink there would gather into stray dots.
        for (std::size_t i = 0; i < nodes; ++i) {
            if (in[i * 3] == 1.0 && in[i * 3 + 1] == 1.0 && in[i * 3 + 2] == 1.0)
                std::fill_n(&out[i * 4], 4, 0.0);
        }
    });
}

ColourConverter::~ColourConverter() {
    if (cmykToRgb_) cmsDeleteTransform(cmykToRgb_);
}

// Gray pictures: every gray value's inks. Without a user's printer profile a gray value
// prints as the neutral of its lightness.
void ColourConverter::BuildGrey(const Profiles& pr, bool monochrome, const Separation& separation,
                                const ProfileBlack* profileBlack, const ToneCurves& curves,
                                int samples) {
    std::vector<double> gray(static_cast<std::size_t>(samples)), rgb(gray.size() * 3);
    for (int i = 0; i < samples; ++i) gray[i] = i / double(samples - 1);
    std::vector<double> cmyk;
    Profile grayProfile;
    void* input = pr.input.get();
    if (!input && pr.output) {
        // Gray 2.2 for a user's printer profile, which wants to know what the values mean.
        PageFormat assumed;
        assumed.gamma = 1 / 2.2;
        grayProfile = ProfileFromGamma(assumed, true);
        input = grayProfile.get();
    }
    if (pr.output) {
        // Black alone, of each gray's luminance in the printer profile.
        Profile lab(cmsCreateLab4Profile(cmsD50_xyY()));
        Transform t(cmsCreateTransform(input, TYPE_GRAY_DBL, lab.get(), TYPE_Lab_DBL,
                                       INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE));
        if (!t) throw Error("the gray picture cannot be converted to the printer profile");
        std::vector<cmsCIELab> lightness(gray.size());
        cmsDoTransform(t.get(), gray.data(), lightness.data(),
                       static_cast<cmsUInt32Number>(samples));
        cmyk.resize(gray.size() * 4);
        for (int i = 0; i < samples; ++i) {
            cmsCIEXYZ xyz;
            cmsLab2XYZ(cmsD50_XYZ(), &xyz, &lightness[i]);
            const Inks ink = InksForAreas(
                separation,
                {profileBlack->For(std::clamp(xyz.Y / cmsD50_XYZ()->Y, 0.0, 1.0)), 0, 0, 0});
            for (int p = 0; p < 4; ++p) cmyk[i * 4 + 3 - p] = ink[p] * 100;
        }
    } else if (input) {
        Transform t = pr.Make(input, TYPE_GRAY_DBL, nullptr, TYPE_RGB_DBL);
        if (t) {
            cmsDoTransform(t.get(), gray.data(), rgb.data(), static_cast<cmsUInt32Number>(samples));
            // Neutral: the lightness of what the profile gives, on all three.
            for (int i = 0; i < samples; ++i) {
                const double v = 1.0 - SeparateBlack(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2])[0];
                rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = v;
            }
        } else {
            note_ =
                "the picture's colour profile cannot convert its grays; they are taken as gray 2.2";
            input = nullptr;
        }
    }
    if (!input && !pr.output) {
        for (int i = 0; i < samples; ++i) rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = gray[i];
    }
    grey_.resize(gray.size());
    for (int i = 0; i < samples - 1; ++i) {  // the last, the picture's white, takes no ink
        const Inks ink = !cmyk.empty() ? FromPrinterCmyk(&cmyk[i * 4])
                         : monochrome
                             ? SeparateBlack(separation, rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2])
                             : Separate(separation, rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]);
        for (int p = 0; p < 4; ++p)
            grey_[i][p] = static_cast<std::uint16_t>(
                std::lround(std::clamp(ThroughCurve(curves[p], ink[p]), 0.0, 1.0) * kFullInk));
    }
}

void ColourConverter::Row(const std::uint8_t* pixels, int width,
                          std::uint16_t* const ink[4]) const {
    switch (format_) {
        case PixelFormat::Rgb8:
            table_.Lookup8(pixels, width, ink);
            return;
        case PixelFormat::Gray8:
            for (int x = 0; x < width; ++x) {
                const auto& v = grey_[pixels[x]];
                for (int p = 0; p < 4; ++p) ink[p][x] = v[p];
            }
            return;
        default:
            break;
    }
    // The rest a chunk at a time through scratch space (16-bit samples may lie unaligned).
    std::uint16_t wide[kChunk * 3];
    std::uint8_t narrow[kChunk * 4];
    for (int start = 0; start < width; start += kChunk) {
        const int n = std::min(kChunk, width - start);
        std::uint16_t* const out[4] = {ink[0] + start, ink[1] + start, ink[2] + start,
                                       ink[3] + start};
        if (format_ == PixelFormat::Rgb16) {
            std::memcpy(wide, pixels + static_cast<std::size_t>(start) * 6,
                        static_cast<std::size_t>(n) * 6);
            table_.Lookup16(wide, n, out);
        } else if (format_ == PixelFormat::Gray16) {
            std::memcpy(wide, pixels + static_cast<std::size_t>(start) * 2,
                        static_cast<std::size_t>(n) * 2);
            for (int x = 0; x < n; ++x) {
                const auto& v = grey_[wide[x]];
                for (int p = 0; p < 4; ++p) out[p][x] = v[p];
            }
        } else {  // CMYK, 8-bit
            const std::uint8_t* src = pixels + static_cast<std::size_t>(start) * 4;
            std::uint8_t cmyk[kChunk * 4];
            for (int i = 0; i < n * 4; ++i)
                cmyk[i] = inverted_ ? static_cast<std::uint8_t>(255 - src[i]) : src[i];
            if (deviceCmyk_) {
                DeviceInks(cmyk, n, out);
                continue;
            }
            if (cmykToRgb_) {
                cmsDoTransform(cmykToRgb_, cmyk, narrow, static_cast<cmsUInt32Number>(n));
                // No ink in the picture is the paper's white, whatever the profile makes of it.
                for (int x = 0; x < n; ++x) {
                    if ((cmyk[x * 4] | cmyk[x * 4 + 1] | cmyk[x * 4 + 2] | cmyk[x * 4 + 3]) == 0)
                        std::fill_n(narrow + x * 3, 3, std::uint8_t{255});
                }
            } else {
                // Plain CMYK in monochrome or for a printer profile: each colour's light
                // through its ink and the black.
                for (int x = 0; x < n; ++x) {
                    const unsigned k = 255u - cmyk[x * 4 + 3];
                    for (int c = 0; c < 3; ++c)
                        narrow[x * 3 + c] =
                            static_cast<std::uint8_t>(((255u - cmyk[x * 4 + c]) * k + 127) / 255);
                }
            }
            table_.Lookup8(narrow, n, out);
        }
    }
}

void ColourConverter::DeviceInks(const std::uint8_t* cmyk, int n,
                                 std::uint16_t* const ink[4]) const {
    const DeviceCmyk& d = *deviceCmyk_;
    const int limit = static_cast<int>(d.separation.inkLimit * 255);
    for (int x = 0; x < n; ++x, cmyk += 4) {
        const int k = cmyk[3], y = cmyk[2], m = cmyk[1], c = cmyk[0];
        if (k + y + m + c <= limit) {
            ink[0][x] = d.ink[0][k], ink[1][x] = d.ink[1][y], ink[2][x] = d.ink[2][m],
            ink[3][x] = d.ink[3][c];
            continue;
        }
        const double keep =
            std::max(0.0, d.separation.inkLimit - k / 255.0) / ((y + m + c) / 255.0);
        const Inks area = {k / 255.0, y / 255.0 * keep, m / 255.0 * keep, c / 255.0 * keep};
        const Inks got = InksForAreas(d.separation, area);
        for (int p = 0; p < 4; ++p)
            ink[p][x] = static_cast<std::uint16_t>(
                std::lround(std::clamp(ThroughCurve(d.curves[p], got[p]), 0.0, 1.0) * kFullInk));
    }
}

void ColourConverter::InkRow(const std::uint8_t* pixels, int width, std::uint16_t* inks) const {
    const auto bytes = static_cast<std::size_t>(PixelBytes(format_));
    std::uint16_t planes[4][kChunk];
    std::uint16_t* const ink[4] = {planes[0], planes[1], planes[2], planes[3]};
    for (int start = 0; start < width; start += kChunk) {
        const int n = std::min(kChunk, width - start);
        Row(pixels + bytes * static_cast<std::size_t>(start), n, ink);
        std::uint16_t* out = inks + 4 * static_cast<std::size_t>(start);
        for (int x = 0; x < n; ++x, out += 4) {
            for (int p = 0; p < 4; ++p) out[p] = planes[p][x];
        }
    }
}

}  // namespace qxprint::detail
