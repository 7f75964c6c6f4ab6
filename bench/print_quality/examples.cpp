// qx-print-quality examples DIR: the pictures of the halftoning in the docs, tint strips and
// crops of a ramp and of a highlight, each before (today's Floyd-Steinberg) and after.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "print_quality.h"

namespace qxquality {
namespace {

// A plane's ink as the preview shows it: white where none, the ink's colour where full.
void PutInk(std::uint8_t* rgb, int plane, double ink) {
    static const double kColour[4][3] = {{0, 0, 0}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}};  // K, Y, M, C
    for (int c = 0; c < 3; ++c)
        rgb[c] = static_cast<std::uint8_t>(std::lround(255 * (1 - ink * (1 - kColour[plane][c]))));
}

// Tint strips of the four planes of plain paper's set-up: for each plane a band of the wanted
// ink from none to full above the same band as printed, reduced by `reduce` as the decoder's
// preview reduces it.
std::vector<std::uint8_t> TintStrips(Method method, int width, int band, int reduce, int* height) {
    const PlaneSetup plain[4] = {{1, 0}, {1, 0}, {2, 1}, {2, 1}};
    const int outW = width / reduce, outBand = band / reduce, gap = 4;
    *height = 4 * (2 * outBand + gap);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(outW) * *height * 3, 255);
    for (int p = 0; p < 4; ++p) {
        std::vector<std::uint16_t> ink(static_cast<std::size_t>(width) * band);
        for (int y = 0; y < band; ++y)
            for (int x = 0; x < width; ++x)  // 17 steps of input 255, 240, ... 0
                ink[static_cast<std::size_t>(y) * width + x] =
                    static_cast<std::uint16_t>(std::min(16, x * 17 / width) * 15 * 257);
        const Plane got = Printed(ink, width, band, plain[p], method, p);
        const int top = p * (2 * outBand + gap);
        for (int oy = 0; oy < outBand; ++oy)
            for (int ox = 0; ox < outW; ++ox) {
                double sum = 0;
                for (int y = oy * reduce; y < (oy + 1) * reduce; ++y)
                    for (int x = ox * reduce; x < (ox + 1) * reduce; ++x)
                        sum += got[static_cast<std::size_t>(y) * width + x];
                PutInk(&out[(static_cast<std::size_t>(top + outBand + oy) * outW + ox) * 3], p,
                       sum / (reduce * reduce));
                PutInk(&out[(static_cast<std::size_t>(top + oy) * outW + ox) * 3], p,
                       ink[static_cast<std::size_t>(oy * reduce) * width + ox * reduce] /
                           double(kFullInk));
            }
    }
    return out;
}

// A crop of a ramp at one printer pixel per picture pixel: cyan from none to 60 % in plain
// paper's 2-bit mode 1 above black from none to 60 % at 1 bit.
std::vector<std::uint8_t> RampCrop(Method method, int width, int band) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * band * 2 * 3, 255);
    const std::pair<int, PlaneSetup> planes[2] = {{3, {2, 1}}, {0, {1, 0}}};
    for (int i = 0; i < 2; ++i) {
        std::vector<std::uint16_t> ink(static_cast<std::size_t>(width) * band);
        for (int y = 0; y < band; ++y)
            for (int x = 0; x < width; ++x)
                ink[static_cast<std::size_t>(y) * width + x] =
                    static_cast<std::uint16_t>(0.6 * kFullInk * x / (width - 1));
        const Plane got = Printed(ink, width, band, planes[i].second, method, planes[i].first);
        for (int y = 0; y < band; ++y)
            for (int x = 0; x < width; ++x)
                PutInk(&out[(static_cast<std::size_t>(i * band + y) * width + x) * 3],
                       planes[i].first, got[static_cast<std::size_t>(y) * width + x]);
    }
    return out;
}

// A crop of a flat 2 % tint of black at 1 bit, one printer pixel per picture pixel: the lone
// dots of a highlight, where plain diffusion lines them up in rows.
std::vector<std::uint8_t> TintCrop(Method method, int width, int height) {
    const std::vector<std::uint16_t> ink(static_cast<std::size_t>(width) * (height + 64),
                                         static_cast<std::uint16_t>(0.02 * kFullInk));
    const Plane got = Printed(ink, width, height + 64, PlaneSetup{1, 0}, method, 0);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)  // below the rows where the errors build up
        for (int x = 0; x < width; ++x)
            PutInk(&out[(static_cast<std::size_t>(y) * width + x) * 3], 0,
                   got[static_cast<std::size_t>(y + 64) * width + x]);
    return out;
}

}  // namespace

int Examples(const std::string& dir) {
    constexpr int kStripWidth = 1632, kBand = 96, kReduce = 4, kCropWidth = 480, kCropBand = 120;
    bool ok = true;
    for (const auto& [method, name] :
         {std::pair{Method::Today, "before"}, std::pair{Method::Qxprint, "after"}}) {
        int height = 0;
        const auto strips = TintStrips(method, kStripWidth, kBand, kReduce, &height);
        ok &=
            WritePng(dir + "/tint-strips-" + name + ".png", kStripWidth / kReduce, height, strips);
        ok &= WritePng(dir + "/tint-2-percent-" + name + ".png", kCropWidth, kCropBand,
                       TintCrop(method, kCropWidth, kCropBand));
        ok &= WritePng(dir + "/ramp-crop-" + name + ".png", kCropWidth, 2 * kCropBand,
                       RampCrop(method, kCropWidth, kCropBand));
    }
    return ok ? 0 : 1;
}

}  // namespace qxquality
