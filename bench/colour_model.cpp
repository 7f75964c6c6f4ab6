// qx-colour-model: how far what the paper reflects, in the ink model of src/print/inkmodel.h,
// lies from the colours a picture asks for, at every media and quality the database offers.
//
//   qx-colour-model            the table: CIEDE2000 of the 24 patches of a colour checker and of
//                              a grey ramp, mean and largest, per set-up; of the patches the
//                              inks reach and, for each they do not, how near they come
//   qx-colour-model patches    every patch of every set-up: wanted and modelled CIELAB
//   qx-colour-model pictures OUT.png MEDIA QUALITY
//                              the patches as wanted, as the separation of code values printed
//                              them and as the print library prints them now, in the model
//                              (rows of squares)
//   qx-colour-model profile MEDIA OUT.icc   the media's ink model as an ICC output profile
//   qx-colour-model crop IN.png OUT.png X Y W H [ZOOM]  a part of a picture, enlarged
//   qx-colour-model dots IN.png OUT.png N           a plane's dots (qxtool print --planes): black
//   where a square of N
//                              by N pixels of the plane picture holds any
//
// Each patch is given by its published CIELAB (D50) value, encoded as the 16-bit sRGB picture
// that a colour-managed program would print, separated by the print library's colour
// converter, halftoned flat in each plane's set-up by its halftoner, and the share of each
// printed value taken into the ink model; what the patch reflects, relative to the paper's
// white, is turned back into CIELAB (D50) and compared with the wanted value. How near the
// inks can come to a patch at all (its distance from the model's gamut): the least CIEDE2000
// over every cover of the four inks within the media's ink limit, searched on a grid and then
// refined one ink at a time.
#include <lcms2.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "converter.h"
#include "diffusion.h"
#include "inkmodel.h"
#include "lightspace.h"
#include "qxcore/print.h"
#include "separation.h"

namespace {

using qxprint::ChoiceKind;
using qxprint::detail::Bands;
using qxprint::detail::LightSpace;

struct Patch {
    const char* name;
    double lab[3];
};

// The colour checker's 24 patches as X-Rite publishes them (D50, 2-degree observer).
constexpr Patch kChecker[] = {
    {"dark skin", {37.54, 14.37, 14.92}},     {"light skin", {64.66, 19.27, 17.50}},
    {"blue sky", {49.32, -3.82, -22.54}},     {"foliage", {43.46, -12.74, 22.72}},
    {"blue flower", {54.94, 9.61, -24.79}},   {"bluish green", {70.48, -32.26, -0.37}},
    {"orange", {62.73, 35.83, 56.50}},        {"purplish blue", {39.43, 10.75, -45.17}},
    {"moderate red", {50.57, 48.64, 16.67}},  {"purple", {30.10, 22.54, -20.87}},
    {"yellow green", {71.77, -24.13, 58.19}}, {"orange yellow", {71.51, 18.24, 67.37}},
    {"blue", {28.37, 15.42, -49.80}},         {"green", {54.38, -39.72, 32.27}},
    {"red", {42.43, 51.05, 28.62}},           {"yellow", {81.80, 2.67, 80.41}},
    {"magenta", {50.63, 51.28, -14.12}},      {"cyan", {49.57, -29.71, -28.32}},
    {"white 9.5", {95.19, -1.03, 2.93}},      {"neutral 8", {81.29, -0.57, 0.44}},
    {"neutral 6.5", {66.89, -0.75, -0.06}},   {"neutral 5", {50.76, -0.13, 0.14}},
    {"neutral 3.5", {35.63, -0.46, -0.48}},   {"black 2", {20.64, 0.07, -0.46}},
};
// The grey ramp: L* from 20 to 95 in steps of 5, neutral.
constexpr double kRampFrom = 20, kRampTo = 95, kRampStep = 5;

constexpr int kPatchSide = 96;  // pixels of a flat patch halftoned

// The values a plane's halftoner prints over a flat patch of one ink, as shares.
std::vector<double> Shares(qxprint::PlaneSetup setup, int plane, std::uint16_t ink) {
    qxprint::detail::Halftoner h(kPatchSide, setup, plane);
    std::vector<std::uint16_t> row(kPatchSide, ink);
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(h.rowBytes()));
    std::vector<double> shares(1u << setup.bits, 0.0);
    const int mask = (1 << setup.bits) - 1;
    for (int y = 0; y < kPatchSide; ++y) {
        h.Row(row.data(), packed.data());
        for (int x = 0; x < kPatchSide; ++x) {
            const int bit = x * setup.bits;
            const int v = (packed[bit / 8] >> (8 - setup.bits - bit % 8)) & mask;
            shares[v] += 1.0 / (kPatchSide * kPatchSide);
        }
    }
    return shares;
}

struct Result {
    double lab[3];
    double deltaE;
    double encodedDeltaE;  // of the sRGB picture itself, before printing
};

// A separation: a 16-bit sRGB pixel's inks, K, Y, M, C.
using InksOf = std::function<void(const std::uint16_t* rgb, std::uint16_t* inks)>;

// What a patch of these plane areas shows, relative to the paper's white, as CIELAB.
cmsCIELab PatchLab(const LightSpace& light, const qxprint::detail::InkModel& model,
                   const std::array<double, 4>& areas) {
    const Bands reflected = qxprint::detail::Reflectance(model, areas);
    Bands relative;
    for (int b = 0; b < 3; ++b) relative[b] = reflected[b] / model.paper[b];
    return light.LabOfLight(relative);
}

// The 16-bit sRGB picture of a CIELAB colour.
std::array<std::uint16_t, 3> PictureOf(const LightSpace& light, const double* lab) {
    const std::array<double, 3> c = light.PictureOfLab({lab[0], lab[1], lab[2]});
    std::array<std::uint16_t, 3> rgb{};
    for (int i = 0; i < 3; ++i)
        rgb[i] = static_cast<std::uint16_t>(std::lround(std::clamp(c[i], 0.0, 1.0) * 65535));
    return rgb;
}

Result Model(const LightSpace& light, const qxprint::PlanSummary& plan, const InksOf& inksOf,
             const double* wanted) {
    const std::array<std::uint16_t, 3> rgb = PictureOf(light, wanted);
    std::uint16_t inks[4];
    inksOf(rgb.data(), inks);
    std::array<std::vector<double>, 4> shares;
    for (int p = 0; p < 4; ++p) shares[p] = Shares(plan.planes[p], p, inks[p]);
    const qxprint::detail::InkModel model = qxprint::detail::InkModelFor(plan.media);
    const cmsCIELab got =
        PatchLab(light, model, qxprint::detail::PlaneAreas(model, plan.planes, shares));
    Result r;
    r.lab[0] = got.L, r.lab[1] = got.a, r.lab[2] = got.b;
    const cmsCIELab want = {wanted[0], wanted[1], wanted[2]};
    r.deltaE = cmsCIE2000DeltaE(&want, &got, 1, 1, 1);
    // What the sRGB picture itself holds of the colour.
    const cmsCIELab encoded = light.LabOfLight(light.LightOfPicture(rgb.data()));
    r.encodedDeltaE = cmsCIE2000DeltaE(&want, &encoded, 1, 1, 1);
    return r;
}

// How near the media's inks come to a colour in the model: the least CIEDE2000 over the plane
// areas within the ink limit.
double GamutDistance(const LightSpace& light, int media, const double* wanted) {
    const qxprint::detail::InkModel model = qxprint::detail::InkModelFor(media);
    const double limit = qxprint::detail::SeparationFor(media).inkLimit;
    const cmsCIELab want = {wanted[0], wanted[1], wanted[2]};
    const auto miss = [&](const std::array<double, 4>& a) {
        if (a[0] + a[1] + a[2] + a[3] > limit + 1e-9) return 1e9;
        const cmsCIELab got = PatchLab(light, model, a);
        return cmsCIE2000DeltaE(&want, &got, 1, 1, 1);
    };
    constexpr int kBlackSteps = 5, kColourSteps = 8;
    std::array<double, 4> best{};
    double least = miss(best);
    for (int k = 0; k <= kBlackSteps; ++k)
        for (int y = 0; y <= kColourSteps; ++y)
            for (int m = 0; m <= kColourSteps; ++m)
                for (int c = 0; c <= kColourSteps; ++c) {
                    const std::array<double, 4> a = {
                        double(k) / kBlackSteps, double(y) / kColourSteps, double(m) / kColourSteps,
                        double(c) / kColourSteps};
                    const double d = miss(a);
                    if (d < least) least = d, best = a;
                }
    for (double step = 0.1; step > 1e-4; step /= 2) {
        for (bool moved = true; moved;) {
            moved = false;
            for (int p = 0; p < 4; ++p)
                for (double dir : {-1.0, 1.0}) {
                    std::array<double, 4> a = best;
                    a[p] = std::clamp(a[p] + dir * step, 0.0, 1.0);
                    const double d = miss(a);
                    if (d < least - 1e-9) least = d, best = a, moved = true;
                }
        }
    }
    return least;
}

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

Picture ReadPng(const char* path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Picture p;
    if (!png_image_begin_read_from_file(&image, path)) return p;
    image.format = PNG_FORMAT_RGB;
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) {
        p.width = static_cast<int>(image.width), p.height = static_cast<int>(image.height);
    }
    return p;
}

bool WritePng(const char* path, const Picture& p) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(p.width);
    image.height = static_cast<png_uint_32>(p.height);
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path, 0, p.rgb.data(), 0, nullptr) != 0;
}

// A patch counts as within the inks' reach when they come this near it.
constexpr double kReachedWithin = 1.0;

// The two separations compared: the one of code values that the print library used before it
// aimed at the paper (each channel's light through its ink and the black), and the print
// library's colour converter as it prints now.
struct Separations {
    explicit Separations(const qxprint::PlanSummary& sum)
        : old(qxprint::detail::SeparationFor(sum.media)), colour(Rgb16(), {}, sum, false) {
        codeValues = [this](const std::uint16_t* rgb, std::uint16_t* inks) {
            const qxprint::detail::Inks ink = qxprint::detail::Separate(
                old, rgb[0] / 65535.0, rgb[1] / 65535.0, rgb[2] / 65535.0);
            for (int p = 0; p < 4; ++p)
                inks[p] = static_cast<std::uint16_t>(std::lround(ink[p] * 65535));
        };
        atPaper = [this](const std::uint16_t* rgb, std::uint16_t* inks) {
            std::uint16_t* planes[4] = {&inks[0], &inks[1], &inks[2], &inks[3]};
            std::uint8_t pixel[6];
            std::memcpy(pixel, rgb, sizeof pixel);
            colour.Row(pixel, 1, planes);
        };
    }
    static qxprint::PageFormat Rgb16() {
        qxprint::PageFormat page;
        page.format = qxprint::PixelFormat::Rgb16;
        return page;
    }
    qxprint::detail::Separation old;
    qxprint::detail::ColourConverter colour;
    InksOf codeValues, atPaper;
};

}  // namespace

int Pictures(const char* out, const std::string& mediaName, const std::string& qualityName);

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "pictures") return Pictures(argv[2], argv[3], argv[4]);
    if (argc == 4 && std::string(argv[1]) == "profile") {
        qxprint::Settings s;
        s.media = qxprint::CodeFor(ChoiceKind::Media, argv[2]);
        try {
            qxprint::WriteInkModelProfile(*qxprint::MakePlan(s), argv[3]);
        } catch (const qxprint::Error& e) {
            std::fprintf(stderr, "qx-colour-model: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    if ((argc == 8 || argc == 9) && std::string(argv[1]) == "crop") {
        const Picture in = ReadPng(argv[2]);
        const int x0 = std::atoi(argv[4]), y0 = std::atoi(argv[5]);
        Picture part;
        part.width = std::max(0, std::min(std::atoi(argv[6]), in.width - x0));
        part.height = std::max(0, std::min(std::atoi(argv[7]), in.height - y0));
        for (int y = 0; y < part.height; ++y) {
            const auto* row = &in.rgb[(static_cast<std::size_t>(y0 + y) * in.width + x0) * 3];
            part.rgb.insert(part.rgb.end(), row, row + part.width * 3);
        }
        const int zoom = argc == 9 ? std::max(1, std::atoi(argv[8])) : 1;
        Picture big;
        big.width = part.width * zoom, big.height = part.height * zoom;
        for (int y = 0; y < big.height; ++y)
            for (int x = 0; x < big.width; ++x) {
                const auto* px =
                    &part.rgb[(static_cast<std::size_t>(y / zoom) * part.width + x / zoom) * 3];
                big.rgb.insert(big.rgb.end(), px, px + 3);
            }
        return part.width > 0 && WritePng(argv[3], big) ? 0 : 1;
    }
    if (argc == 5 && std::string(argv[1]) == "dots") {
        const Picture in = ReadPng(argv[2]);
        const int n = std::max(1, std::atoi(argv[4]));
        Picture map;
        map.width = (in.width + n - 1) / n, map.height = (in.height + n - 1) / n;
        map.rgb.assign(static_cast<std::size_t>(map.width) * map.height * 3, 255);
        for (int y = 0; y < in.height; ++y)
            for (int x = 0; x < in.width; ++x) {
                const auto* px = &in.rgb[(static_cast<std::size_t>(y) * in.width + x) * 3];
                if (px[0] == 255) continue;  // no dot: a plane picture is white where it has none
                std::fill_n(&map.rgb[(static_cast<std::size_t>(y / n) * map.width + x / n) * 3], 3,
                            0);
            }
        return in.width > 0 && WritePng(argv[3], map) ? 0 : 1;
    }
    const bool everyPatch = argc > 1 && std::string(argv[1]) == "patches";
    const LightSpace light;
    std::vector<Patch> ramp;
    std::vector<std::string> rampNames;
    for (double l = kRampFrom; l <= kRampTo; l += kRampStep)
        rampNames.push_back("L* " + std::to_string(int(l)));
    for (std::size_t i = 0; i < rampNames.size(); ++i)
        ramp.push_back({rampNames[i].c_str(), {kRampFrom + kRampStep * double(i), 0, 0}});
    const std::vector<Patch> checker(std::begin(kChecker), std::end(kChecker));
    // How near each model's inks come to each patch, once a model.
    std::map<std::string, std::vector<double>> reach;
    const auto reachOf = [&](int media) -> const std::vector<double>& {
        std::vector<double>& r = reach[qxprint::detail::InkModelName(media)];
        if (r.empty())
            for (const Patch& p : checker) r.push_back(GamutDistance(light, media, p.lab));
        return r;
    };

    std::printf("%-12s %-8s %-8s %-11s | %-28s | %-22s | %-20s | %s\n", "media", "quality", "bits",
                "separation", "colour checker: mean, max", "reached (n): mean, max",
                "grey ramp: mean, max", "beyond reach: patch nearest/got");
    for (const auto& media : qxprint::Choices(ChoiceKind::Media)) {
        for (const auto& quality : qxprint::Choices(ChoiceKind::Quality)) {
            qxprint::Settings s;
            s.media = media.code;
            s.quality = quality.code;
            std::shared_ptr<const qxprint::Plan> plan;
            try {
                plan = qxprint::MakePlan(s);
            } catch (const qxprint::Error&) {
                continue;
            }
            const qxprint::PlanSummary sum = qxprint::Describe(*plan);
            const std::vector<double>& nearest = reachOf(sum.media);
            const Separations seps(sum);
            char bits[16];
            std::snprintf(bits, sizeof bits, "%d,%d,%d,%d", sum.planes[0].bits, sum.planes[1].bits,
                          sum.planes[2].bits, sum.planes[3].bits);
            for (const auto& [how, inksOf] :
                 {std::pair<const char*, const InksOf&>{"code-values", seps.codeValues},
                  {"at-paper", seps.atPaper}}) {
                double mean = 0, max = 0, reachedMean = 0, reachedMax = 0, rampMean = 0,
                       rampMax = 0;
                std::string worst, reachedWorst, rampWorst, beyond;
                int reached = 0;
                for (std::size_t i = 0; i < checker.size(); ++i) {
                    const Patch& p = checker[i];
                    const Result r = Model(light, sum, inksOf, p.lab);
                    mean += r.deltaE / double(checker.size());
                    if (r.deltaE > max) max = r.deltaE, worst = p.name;
                    if (nearest[i] < kReachedWithin) {
                        ++reached;
                        reachedMean += r.deltaE;
                        if (r.deltaE > reachedMax) reachedMax = r.deltaE, reachedWorst = p.name;
                    } else {
                        char text[64];
                        std::snprintf(text, sizeof text, "%s%s %.1f/%.1f",
                                      beyond.empty() ? "" : ", ", p.name, nearest[i], r.deltaE);
                        beyond += text;
                    }
                    if (everyPatch) {
                        std::printf(
                            "%s %s %s %-14s wanted %6.2f %7.2f %7.2f  model %6.2f %7.2f %7.2f  "
                            "dE00 %5.2f (sRGB picture %4.2f, the inks' nearest %5.2f)\n",
                            media.name.c_str(), quality.name.c_str(), how, p.name, p.lab[0],
                            p.lab[1], p.lab[2], r.lab[0], r.lab[1], r.lab[2], r.deltaE,
                            r.encodedDeltaE, nearest[i]);
                    }
                }
                reachedMean /= std::max(1, reached);
                for (const Patch& p : ramp) {
                    const Result r = Model(light, sum, inksOf, p.lab);
                    rampMean += r.deltaE / double(ramp.size());
                    if (r.deltaE > rampMax) rampMax = r.deltaE, rampWorst = p.name;
                }
                std::printf(
                    "%-12s %-8s %-8s %-11s | %5.2f, %5.2f (%-14s) | (%2d) %5.2f, %5.2f (%s) | "
                    "%5.2f, %5.2f (%s) | %s\n",
                    media.name.c_str(), quality.name.c_str(), bits, how, mean, max, worst.c_str(),
                    reached, reachedMean, reachedMax, reachedWorst.c_str(), rampMean, rampMax,
                    rampWorst.c_str(), beyond.empty() ? "-" : beyond.c_str());
            }
        }
    }
    return 0;
}

// Rows of squares, one column a patch: as wanted, as the separation of code values printed it
// in the model, as the print library prints it now; the colour checker, then the grey ramp.
int Pictures(const char* out, const std::string& mediaName, const std::string& qualityName) {
    constexpr int kSquare = 24;
    const LightSpace light;
    qxprint::Settings s;
    s.media = qxprint::CodeFor(ChoiceKind::Media, mediaName);
    s.quality = qxprint::CodeFor(ChoiceKind::Quality, qualityName);
    const qxprint::PlanSummary sum = qxprint::Describe(*qxprint::MakePlan(s));
    const Separations seps(sum);
    std::vector<Patch> patches(std::begin(kChecker), std::end(kChecker));
    for (double l = kRampFrom; l <= kRampTo; l += kRampStep) patches.push_back({"grey", {l, 0, 0}});
    Picture p;
    p.width = kSquare * static_cast<int>(patches.size());
    p.height = kSquare * 3;
    p.rgb.assign(static_cast<std::size_t>(p.width) * p.height * 3, 255);
    const auto bytes = [&](const double* lab) {
        const std::array<std::uint16_t, 3> rgb = PictureOf(light, lab);
        return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>((rgb[0] + 128) / 257),
                                           static_cast<std::uint8_t>((rgb[1] + 128) / 257),
                                           static_cast<std::uint8_t>((rgb[2] + 128) / 257)};
    };
    for (std::size_t i = 0; i < patches.size(); ++i) {
        const Result before = Model(light, sum, seps.codeValues, patches[i].lab);
        const Result now = Model(light, sum, seps.atPaper, patches[i].lab);
        const std::array<std::uint8_t, 3> rows[3] = {bytes(patches[i].lab), bytes(before.lab),
                                                     bytes(now.lab)};
        for (int r = 0; r < 3; ++r)
            for (int y = 1; y < kSquare - 1; ++y)
                for (int x = 1; x < kSquare - 1; ++x) {
                    auto* px = &p.rgb[(static_cast<std::size_t>(r * kSquare + y) * p.width +
                                       i * kSquare + x) *
                                      3];
                    std::copy(rows[r].begin(), rows[r].end(), px);
                }
    }
    return WritePng(out, p) ? 0 : 1;
}
