#include "separation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "inktable.h"
#include "lanes.h"
#include "qxcore/print.h"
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
// Points of a plane's curve of ink for area; Newton's steps of the colour inks at most.
constexpr int kAreaSteps = 1024;
constexpr int kNewtonSteps = 12;
// Black tried in this many steps down to none (and up to full where the ink limit cut the
// colour inks); a patch this close in light has its colour.
constexpr int kBlackSteps = 8;
constexpr double kReached = 1e-4;
// Channels that differ by less than this (half an 8-bit step) make a neutral grey.
constexpr double kNeutral = 0.5 / 255;

// The sRGB transfer curve, for the lightness of the black-only separation.
double ToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double FromLinear(double v) {
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

}  // namespace

Separation SeparationFor(int mediaCode, const std::array<PlaneSetup, 4>* setups) {
    Separation s;
    s.inkLimit = mediaCode == kPlainPaper ? kPlainInkLimit
                 : mediaCode == kFilm     ? kFilmInkLimit
                                          : kCoatedInkLimit;
    if (!setups) return s;
    s.aimsAtPaper = true;
    s.model = InkModelFor(mediaCode);
    for (unsigned o = 0; o < 16; ++o) {
        Bands light{1, 1, 1};
        for (int p = 0; p < 4; ++p)
            if (o & (1u << p))
                for (int b = 0; b < 3; ++b) light[b] *= s.model.ink[p][b];
        for (int b = 0; b < 3; ++b)
            s.overprints[o][b] = std::pow(light[b], 1 / s.model.yuleNielsen);
    }
    // A plane's area for an ink: the halftoning mixes the two levels around it, each value's
    // dot covering its area.
    for (int p = 0; p < 4; ++p) {
        const std::vector<InkLevel> levels = LevelsFor((*setups)[p]);
        std::vector<double> inks(kAreaSteps + 1), areas(kAreaSteps + 1);
        for (int i = 0; i <= kAreaSteps; ++i) {
            const double ink = double(i) / kAreaSteps;
            std::size_t j = 0;
            while (j + 2 < levels.size() && levels[j + 1].ink < ink * kMaxInk) ++j;
            const double lo = levels[j].ink / double(kMaxInk);
            const double hi = levels.size() > 1 ? levels[j + 1].ink / double(kMaxInk) : 1.0;
            const double t = hi > lo ? std::clamp((ink - lo) / (hi - lo), 0.0, 1.0) : 1.0;
            const double loArea = AreaAfterPatterns(s.model, levels[j].value, (*setups)[p]);
            const double hiArea =
                levels.size() > 1 ? AreaAfterPatterns(s.model, levels[j + 1].value, (*setups)[p])
                                  : 1.0;
            inks[i] = ink;
            areas[i] = (1 - t) * loArea + t * hiArea;
        }
        s.areaForInk[p] = areas;
        // Inverted onto an even scale of areas (the areas rise with the ink).
        std::vector<double>& inverse = s.inkForArea[p];
        inverse.resize(kAreaSteps + 1);
        std::size_t k = 0;
        for (int i = 0; i <= kAreaSteps; ++i) {
            const double area = double(i) / kAreaSteps * areas.back();
            while (k + 2 < areas.size() && areas[k + 1] < area) ++k;
            const double span = areas[k + 1] - areas[k];
            const double t = span > 0 ? std::clamp((area - areas[k]) / span, 0.0, 1.0) : 0.0;
            inverse[i] = inks[k] + (inks[k + 1] - inks[k]) * t;
        }
    }
    return s;
}

namespace {

// The light (to the power 1 / n) of a patch of these areas, per band, and how it changes with
// each area.
void PatchLight(const Separation& s, const std::array<double, 4>& area, Bands& light,
                std::array<Bands, 4>& slope) {
    light = {};
    slope = {};
    for (unsigned o = 0; o < 16; ++o) {
        // Each plane's factor of the overprint's weight, and the products of those before and
        // after each plane (the weight's change with a plane's area leaves that plane out).
        double f[4], before[5], after[5];
        for (int p = 0; p < 4; ++p) f[p] = (o & (1u << p)) ? area[p] : 1 - area[p];
        before[0] = after[4] = 1;
        for (int p = 0; p < 4; ++p) before[p + 1] = before[p] * f[p];
        for (int p = 3; p >= 0; --p) after[p] = after[p + 1] * f[p];
        const double w = before[4];
        for (int b = 0; b < 3; ++b) light[b] += w * s.overprints[o][b];
        for (int p = 0; p < 4; ++p) {
            const double d = ((o & (1u << p)) ? 1.0 : -1.0) * before[p] * after[p + 1];
            for (int b = 0; b < 3; ++b) slope[p][b] += d * s.overprints[o][b];
        }
    }
}

// The area of black alone whose patch reflects `light` (to the power 1 / n) in the green band.
double BlackArea(const Separation& s, double light) {
    const double full = s.overprints[1][1];
    return std::clamp((1 - light) / (1 - full), 0.0, 1.0);
}

// How far a patch of these areas is from the wanted light, in its largest band.
double Miss(const Separation& s, const std::array<double, 4>& area, const Bands& wanted) {
    Bands light{};
    for (unsigned o = 0; o < 16; ++o) {
        double w = 1;
        for (int p = 0; p < 4; ++p) w *= (o & (1u << p)) ? area[p] : 1 - area[p];
        for (int b = 0; b < 3; ++b) light[b] += w * s.overprints[o][b];
    }
    return std::max({std::fabs(light[0] - wanted[0]), std::fabs(light[1] - wanted[1]),
                     std::fabs(light[2] - wanted[2])});
}

double InkFor(const Separation& s, int plane, double area) {
    return ThroughCurve(s.inkForArea[plane], std::clamp(area, 0.0, 1.0));
}

// The colour inks' areas that, over black's, give the patch's light (Newton's steps on the
// three bands, each area kept within 0 and 1).
std::array<double, 4> ColourAreas(const Separation& s, double black, const Bands& wanted) {
    std::array<double, 4> area{black, 0, 0, 0};
    const Bands over = {(1 - black) + black * s.overprints[1][0],
                        (1 - black) + black * s.overprints[1][1],
                        (1 - black) + black * s.overprints[1][2]};
    // A first guess as if each ink took one band alone: yellow blue, magenta green, cyan red.
    for (int p = 1; p < 4; ++p) {
        const int b = 3 - p;
        area[p] = std::clamp((over[b] - wanted[b]) / (over[b] * (1 - s.overprints[1u << p][b])),
                             0.0, 1.0);
    }
    for (int step = 0; step < kNewtonSteps; ++step) {
        Bands light;
        std::array<Bands, 4> slope;
        PatchLight(s, area, light, slope);
        // Solve slope (3 x 3, the colour inks) x delta = wanted - light.
        double m[3][4];
        for (int b = 0; b < 3; ++b) {
            for (int c = 0; c < 3; ++c) m[b][c] = slope[c + 1][b];
            m[b][3] = wanted[b] - light[b];
        }
        bool solved = true;
        for (int c = 0; c < 3 && solved; ++c) {
            int pivot = c;
            for (int r = c + 1; r < 3; ++r)
                if (std::fabs(m[r][c]) > std::fabs(m[pivot][c])) pivot = r;
            if (std::fabs(m[pivot][c]) < 1e-12) solved = false;
            if (!solved) break;
            std::swap(m[c], m[pivot]);
            for (int r = 0; r < 3; ++r) {
                if (r == c) continue;
                const double f = m[r][c] / m[c][c];
                for (int k = c; k < 4; ++k) m[r][k] -= f * m[c][k];
            }
        }
        if (!solved) break;
        double moved = 0;
        for (int c = 0; c < 3; ++c) {
            const double next = std::clamp(area[c + 1] + m[c][3] / m[c][c], 0.0, 1.0);
            moved = std::max(moved, std::fabs(next - area[c + 1]));
            area[c + 1] = next;
        }
        if (moved < 1e-7) break;
    }
    return area;
}

}  // namespace

namespace {

// A colour's grey part (1 less its largest channel), its chroma and the black ink of the grey
// part, a neutral grey that a profile left a trace off neutral made neutral.
struct GreyPart {
    double r, g, b, grey, chroma, black;
};
GreyPart GreyPartOf(const Separation& s, double r, double g, double b) {
    r = std::clamp(r, 0.0, 1.0), g = std::clamp(g, 0.0, 1.0), b = std::clamp(b, 0.0, 1.0);
    double chroma = std::max({r, g, b}) - std::min({r, g, b});
    if (chroma < kNeutral) {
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
    return {r, g, b, grey, chroma, k};
}

}  // namespace

Inks SeparateAreas(const Separation& s, double r, double g, double b) {
    const GreyPart c = GreyPartOf(s, r, g, b);
    // The light each band is to reflect, relative to the paper (to the power 1 / n); black
    // takes the share of the grey part that it takes in code values.
    const double n = s.model.yuleNielsen;
    const Bands wanted = {std::pow(ToLinear(c.r), 1 / n), std::pow(ToLinear(c.g), 1 / n),
                          std::pow(ToLinear(c.b), 1 / n)};
    const double lightest = std::max({wanted[0], wanted[1], wanted[2]});
    const double share = c.grey > 0 ? c.black / c.grey : 0;
    const double black = BlackArea(s, c.chroma == 0 ? wanted[1] : lightest) * share;
    std::array<double, 4> area{black, 0, 0, 0};
    if (c.chroma > 0) {
        // The colour inks over that black, then within the ink limit. Where they cannot reach
        // the colour so, less black (a dark colourful colour whose lightest band the colour
        // inks would darken too: the most black, in steps down, with which they reach it), or
        // more (a dark colour whose colour inks the limit cuts: the least black, in steps up);
        // else the closest.
        bool cut = false;  // whether the limit cut a colour's inks
        const auto within = [&](double k) {
            std::array<double, 4> tried = ColourAreas(s, k, wanted);
            const double colour = tried[1] + tried[2] + tried[3];
            if (tried[0] + colour > s.inkLimit && colour > 0) {
                const double keep = std::max(0.0, s.inkLimit - tried[0]) / colour;
                for (int p = 1; p < 4; ++p) tried[p] *= keep;
                cut = true;
            }
            return tried;
        };
        double best = 1e9;
        const auto consider = [&](double k) {
            const std::array<double, 4> tried = within(k);
            const double miss = Miss(s, tried, wanted);
            if (miss < best) best = miss, area = tried;
            return miss < kReached;
        };
        bool reached = consider(black);
        for (int step = 1; step <= kBlackSteps && !reached && black > 0; ++step)
            reached = consider(black * (1 - double(step) / kBlackSteps));
        for (int step = 1; step <= kBlackSteps && !reached && cut; ++step)
            reached = consider(black + (1 - black) * double(step) / kBlackSteps);
    }
    return area;
}

Inks InksForAreas(const Separation& s, const Inks& areas) {
    Inks ink{};
    for (int p = 0; p < 4; ++p)
        ink[p] = std::clamp(ThroughCurve(s.curves[p], InkFor(s, p, areas[p])), 0.0, 1.0);
    return ink;
}

namespace {}  // namespace

// The areas of every node of the colour table's grid over sRGB, made once a process for each
// separation's figures (they are the same at every quality): pages of sRGB pictures, whose
// grid nodes are these, take them from here rather than solving them again.
std::shared_ptr<const AreaGrid> AreasOfGrid(const Separation& s) {
    static std::mutex lock;
    static std::map<std::string, std::shared_ptr<AreaGrid>> made;
    char figures[96];
    std::snprintf(figures, sizeof figures, " %.17g %.17g %.17g", s.inkLimit, s.fullBlackFrom,
                  s.colourfulFrom);
    const std::string key = InkModelFigures(s.model) + figures;
    std::lock_guard<std::mutex> hold(lock);
    std::shared_ptr<AreaGrid>& grid = made[key];
    if (!grid) {
        grid = std::make_shared<AreaGrid>();
        constexpr int n = ColourTable::kNodes;
        grid->areas.resize(std::size_t{n} * n * n);
        // Each red slice of the grid is solved on its own (the nodes do not depend on each
        // other), on up to kMostUsefulThreads cores: the same areas however many take part.
        std::atomic<int> next{0};
        const auto solve = [&s, &next, &areas = grid->areas] {
            for (int r; (r = next++) < n;) {
                std::size_t i = std::size_t{static_cast<unsigned>(r)} * n * n;
                for (int g = 0; g < n; ++g)
                    for (int b = 0; b < n; ++b, ++i) {
                        const Inks a = SeparateAreas(s, r / double(n - 1), g / double(n - 1),
                                                     b / double(n - 1));
                        for (int p = 0; p < 4; ++p) areas[i][p] = a[p];
                    }
            }
        };
        const int helpers = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1,
                                       kMostUsefulThreads) -
                            1;
        std::vector<std::thread> threads;
        try {
            for (int t = 0; t < helpers; ++t) threads.emplace_back(solve);
        } catch (const std::system_error&) {
            // No thread to be had: this one solves what is left.
        }
        solve();
        for (std::thread& t : threads) t.join();
    }
    return grid;
}

namespace {

// The node of the grid that a channel lies on, or -1.
int NodeOf(double v) {
    constexpr int last = ColourTable::kNodes - 1;
    const double pos = v * last;
    const double node = std::round(pos);
    return std::fabs(pos - node) < 1e-9 && node >= 0 && node <= last ? static_cast<int>(node) : -1;
}

}  // namespace

Inks Separate(const Separation& s, double r, double g, double b) {
    if (s.aimsAtPaper) {
        const int nr = NodeOf(r), ng = NodeOf(g), nb = NodeOf(b);
        if (nr < 0 || ng < 0 || nb < 0 || !s.grid)
            return InksForAreas(s, SeparateAreas(s, r, g, b));
        constexpr int n = ColourTable::kNodes;
        const std::array<double, 4>& a =
            s.grid->areas[(static_cast<std::size_t>(nr) * n + ng) * n + nb];
        return InksForAreas(s, {a[0], a[1], a[2], a[3]});
    }
    const GreyPart c = GreyPartOf(s, r, g, b);
    const double k = c.black;
    Inks ink{k, 0, 0, 0};
    if (k < 1.0) {
        ink[1] = 1.0 - c.b / (1.0 - k);  // yellow absorbs blue
        ink[2] = 1.0 - c.g / (1.0 - k);  // magenta absorbs green
        ink[3] = 1.0 - c.r / (1.0 - k);  // cyan absorbs red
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

Inks SeparateBlack(const Separation& s, double r, double g, double b) {
    if (!s.aimsAtPaper) return SeparateBlack(r, g, b);
    const double y = 0.2126 * ToLinear(std::clamp(r, 0.0, 1.0)) +
                     0.7152 * ToLinear(std::clamp(g, 0.0, 1.0)) +
                     0.0722 * ToLinear(std::clamp(b, 0.0, 1.0));
    return {InkFor(s, 0, BlackArea(s, std::pow(y, 1 / s.model.yuleNielsen))), 0, 0, 0};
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
    // pixel before them are all the pixel before the block; then pixel by pixel to its end.
    // Text is runs of two colours in turn (ink and paper): the colour before the one in work
    // keeps its inks, which a pixel of it takes without interpolating again.
    constexpr int kBlock = 16;
    const std::uint8_t* other = nullptr;  // that colour's first pixel, when there is one
    std::uint16_t otherInk[4] = {};
    for (int x = 0; x < width; ++x, in += 3) {
        if (x > 0 && in[0] == in[-3] && in[1] == in[-2] && in[2] == in[-1]) {
            int run = 1;
            while (x + run + kBlock <= width &&
                   std::memcmp(in + 3 * run, in + 3 * run - 3, std::size_t{3} * kBlock) == 0) {
                run += kBlock;
            }
            while (x + run < width && in[3 * run] == in[0] && in[3 * run + 1] == in[1] &&
                   in[3 * run + 2] == in[2]) {
                ++run;
            }
            for (int p = 0; p < 4; ++p) std::fill_n(ink[p] + x, run, ink[p][x - 1]);
            x += run - 1;
            in += 3 * (run - 1);
            continue;
        }
        const bool known = other && in[0] == other[0] && in[1] == other[1] && in[2] == other[2];
        std::uint16_t before[4] = {};
        if (x > 0) {
            for (int p = 0; p < 4; ++p) before[p] = ink[p][x - 1];
        }
        if (known) {
            for (int p = 0; p < 4; ++p) ink[p][x] = otherInk[p];
        } else {
            Interpolate(axis8_[0][in[0]], axis8_[1][in[1]], axis8_[2][in[2]], ink, x);
        }
        if (x > 0) {
            other = in - 3;
            std::copy(before, before + 4, otherInk);
        }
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
