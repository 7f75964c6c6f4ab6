#include "separation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lanes.h"
#include "tonecurves.h"

namespace qxprint::detail {
namespace {

// Ink limits: plain paper soaks and cockles beyond two full planes; film takes less before
// it pools; the coated and glossy papers of the driver's own media codes take more.
constexpr int kPlainPaper = 1;
constexpr int kFilm = 2;
constexpr double kPlainInkLimit = 2.0;
constexpr double kFilmInkLimit = 1.6;
constexpr double kCoatedInkLimit = 2.6;

constexpr int kMaxInk = 65535;
// Channels that differ by less than this (half an 8-bit step) make a neutral grey.
constexpr double kNeutral = 0.5 / 255;

// The sRGB transfer curve, for the lightness of the black-only separation.
double ToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double FromLinear(double v) {
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

}  // namespace

Separation SeparationFor(int mediaCode) {
    Separation s;
    s.inkLimit = mediaCode == kPlainPaper ? kPlainInkLimit
                 : mediaCode == kFilm     ? kFilmInkLimit
                                          : kCoatedInkLimit;
    return s;
}

Inks Separate(const Separation& s, double r, double g, double b) {
    r = std::clamp(r, 0.0, 1.0), g = std::clamp(g, 0.0, 1.0), b = std::clamp(b, 0.0, 1.0);
    double chroma = std::max({r, g, b}) - std::min({r, g, b});
    if (chroma < kNeutral) {  // a grey that a profile left a trace off neutral
        r = g = b = (r + g + b) / 3;
        chroma = 0;
    }
    const double grey = 1.0 - std::max({r, g, b});
    double k = grey;
    if (grey < s.fullBlackFrom && s.fullBlackFrom > 0) {
        const double light = grey * grey / s.fullBlackFrom;
        const double neutral = std::clamp(1.0 - chroma / s.colourfulFrom, 0.0, 1.0);
        k = light + (grey - light) * neutral;
    }
    Inks ink{k, 0, 0, 0};
    if (k < 1.0) {
        ink[1] = 1.0 - b / (1.0 - k);  // yellow absorbs blue
        ink[2] = 1.0 - g / (1.0 - k);  // magenta absorbs green
        ink[3] = 1.0 - r / (1.0 - k);  // cyan absorbs red
        for (int p = 1; p < 4; ++p) ink[p] = std::clamp(ink[p], 0.0, 1.0);
    }
    const double colour = ink[1] + ink[2] + ink[3];
    if (k + colour > s.inkLimit && colour > 0) {
        const double keep = std::max(0.0, s.inkLimit - k) / colour;
        for (int p = 1; p < 4; ++p) ink[p] *= keep;
    }
    for (int p = 0; p < 4; ++p) ink[p] = std::clamp(ThroughCurve(s.curves[p], ink[p]), 0.0, 1.0);
    return ink;
}

Inks SeparateBlack(double r, double g, double b) {
    const double y = 0.2126 * ToLinear(std::clamp(r, 0.0, 1.0)) +
                     0.7152 * ToLinear(std::clamp(g, 0.0, 1.0)) +
                     0.0722 * ToLinear(std::clamp(b, 0.0, 1.0));
    return {1.0 - std::clamp(FromLinear(y), 0.0, 1.0), 0, 0, 0};
}

ColourTable::ColourTable(const BatchFunction& inksOf) {
    // A plane of the grid (one red value) at a time, through the same small room: the whole
    // grid's coordinates and inks in doubles would be 2 MB of fresh memory to touch.
    constexpr int n = kNodes;
    constexpr std::size_t plane = std::size_t{n} * n;
    nodes_.resize(plane * n);
    std::vector<double> in(plane * 3), out(plane * 4);
    for (int r = 0; r < n; ++r) {
        std::size_t i = 0;
        for (int g = 0; g < n; ++g)
            for (int b = 0; b < n; ++b) {
                in[i++] = r / double(n - 1);
                in[i++] = g / double(n - 1);
                in[i++] = b / double(n - 1);
            }
        inksOf(in, out);
        for (std::size_t k = 0; k < plane; ++k)
            for (int p = 0; p < 4; ++p)
                nodes_[plane * r + k][p] = static_cast<std::uint16_t>(
                    std::lround(std::clamp(out[k * 4 + p], 0.0, 1.0) * kMaxInk));
    }
    const std::uint32_t strides[3] = {n * n, n, 1};
    for (int c = 0; c < 3; ++c)
        for (std::uint32_t v = 0; v < 256; ++v) axis8_[c][v] = AxisOf(v, 255, strides[c]);
}

ColourTable::Axis ColourTable::AxisOf(std::uint32_t value, std::uint32_t maxValue,
                                      std::uint32_t stride) {
    const std::uint64_t pos = std::uint64_t{value} * (kNodes - 1);
    std::uint32_t node = static_cast<std::uint32_t>(pos / maxValue);
    std::uint32_t frac = static_cast<std::uint32_t>(((pos % maxValue) << kFracBits) / maxValue);
    if (node == kNodes - 1) node = kNodes - 2, frac = 1u << kFracBits;  // the last node
    return {node * stride, frac};
}

// Tetrahedral interpolation: the cube around the colour is cut into six tetrahedra along its
// grey diagonal; the one holding the colour is picked by the order of the three positions
// and its four corners weighted by their differences. The order is looked up from the three
// comparisons rather than branched on, photographs giving no pattern to predict.
struct Tetrahedron {
    std::uint8_t largest, middle, smallest;  // positions 0 (red), 1 (green), 2 (blue)
    std::uint32_t second, third;             // the corners after the first and second step
};
constexpr std::uint32_t kR = ColourTable::kNodes * ColourTable::kNodes, kG = ColourTable::kNodes,
                        kB = 1;
// By (red >= green) * 4 + (green >= blue) * 2 + (red >= blue); 1 and 6 cannot happen.
constexpr Tetrahedron kTetrahedra[8] = {
    {2, 1, 0, kB, kG + kB}, {2, 1, 0, kB, kG + kB}, {1, 2, 0, kG, kG + kB}, {1, 0, 2, kG, kR + kG},
    {2, 0, 1, kB, kR + kB}, {0, 2, 1, kR, kR + kB}, {0, 1, 2, kR, kR + kG}, {0, 1, 2, kR, kR + kG},
};

inline void ColourTable::Interpolate(const Axis& r, const Axis& g, const Axis& b,
                                     std::uint16_t* const ink[4], int x) const {
    const std::array<std::uint16_t, 4>* base = &nodes_[r.offset + g.offset + b.offset];
    const std::int32_t f[3] = {static_cast<std::int32_t>(r.frac), static_cast<std::int32_t>(g.frac),
                               static_cast<std::int32_t>(b.frac)};
    const Tetrahedron& t = kTetrahedra[(f[0] >= f[1]) * 4 + (f[1] >= f[2]) * 2 + (f[0] >= f[2])];
    constexpr std::int32_t one = 1 << kFracBits;
    const std::int32_t w0 = one - f[t.largest], w1 = f[t.largest] - f[t.middle],
                       w2 = f[t.middle] - f[t.smallest], w3 = f[t.smallest];
    // The four inks of a node side by side, one a lane.
    const Quad v = Widen(base[0].data()) * w0 + Widen(base[t.second].data()) * w1 +
                   Widen(base[t.third].data()) * w2 + Widen(base[kR + kG + kB].data()) * w3;
    const Quad rounded = (v + (one >> 1)) >> kFracBits;
    for (int p = 0; p < 4; ++p) ink[p][x] = static_cast<std::uint16_t>(rounded[p]);
}

// A row of 8-bit triples; `Body` below for each processor.
template <bool>
[[gnu::always_inline]] inline void ColourTable::Lookup8Body(const std::uint8_t* in, int width,
                                                            std::uint16_t* const ink[4]) const {
    // Pages are mostly runs of one colour (white above all): a row of one colour takes the
    // inks of its first pixel, and a pixel like the one before it takes its inks.
    if (width > 1 && std::memcmp(in, in + 3, static_cast<std::size_t>(width - 1) * 3) == 0) {
        Interpolate(axis8_[0][in[0]], axis8_[1][in[1]], axis8_[2][in[2]], ink, 0);
        for (int p = 0; p < 4; ++p) std::fill(ink[p] + 1, ink[p] + width, ink[p][0]);
        return;
    }
    // A run's pixels are found a block at a time: the bytes of a block equal to those one
    // pixel before them are all the pixel before the block.
    constexpr int kBlock = 16;
    for (int x = 0; x < width; ++x, in += 3) {
        if (x > 0 && in[0] == in[-3] && in[1] == in[-2] && in[2] == in[-1]) {
            int run = 1;
            while (x + run + kBlock <= width &&
                   std::memcmp(in + 3 * run, in + 3 * run - 3, std::size_t{3} * kBlock) == 0) {
                run += kBlock;
            }
            for (int p = 0; p < 4; ++p) std::fill_n(ink[p] + x, run, ink[p][x - 1]);
            x += run - 1;
            in += 3 * (run - 1);
            continue;
        }
        Interpolate(axis8_[0][in[0]], axis8_[1][in[1]], axis8_[2][in[2]], ink, x);
    }
}

#if QX_PRINT_AVX2
[[gnu::target("avx2")]] void ColourTable::Lookup8Avx2(const std::uint8_t* in, int width,
                                                      std::uint16_t* const ink[4]) const {
    Lookup8Body<true>(in, width, ink);
}
#endif

void ColourTable::Lookup8(const std::uint8_t* in, int width, std::uint16_t* const ink[4]) const {
#if QX_PRINT_AVX2
    if (MachineHasAvx2()) return Lookup8Avx2(in, width, ink);
#endif
    Lookup8Body<false>(in, width, ink);
}

void ColourTable::Lookup16(const std::uint16_t* in, int width, std::uint16_t* const ink[4]) const {
    constexpr std::uint32_t maxValue = 65535;
    for (int x = 0; x < width; ++x, in += 3)
        Interpolate(AxisOf(in[0], maxValue, kNodes * kNodes), AxisOf(in[1], maxValue, kNodes),
                    AxisOf(in[2], maxValue, 1), ink, x);
}

}  // namespace qxprint::detail
