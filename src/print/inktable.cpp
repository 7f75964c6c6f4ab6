#include "inktable.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "qxcore/rasterout_patterns.h"

namespace qxprint::detail {
namespace {

// The patterns a nibble may become under a pattern mode, each as likely. Mode 3 alternates
// between its two patterns, which over a line is the same share of each.
std::vector<int> PatternsOf(int nibble, int mode) {
    namespace pt = qxro::patterns;
    if (nibble == 0 || mode == 0) return {nibble};
    if (mode == 3) {
        if (pt::kMode3First[nibble] == pt::kMode3Second[nibble]) return {pt::kMode3First[nibble]};
        return {pt::kMode3First[nibble], pt::kMode3Second[nibble]};
    }
    const pt::Alternatives& a = (mode == 1 ? pt::kMode1 : pt::kMode2)[nibble];
    return {a.pattern, a.pattern + a.count};
}

// The ink of every pixel of a nibble together, pixels of `bits` bits.
double NibbleInk(int nibble, int bits) {
    if (bits == 4) return DotInk(nibble, 4);
    double sum = 0;
    for (int shift = 0; shift < 4; shift += bits)
        sum += DotInk((nibble >> shift) & ((1 << bits) - 1), bits);
    return sum;
}

constexpr double kSameInk = 1e-9;

}  // namespace

double DotInk(int value, int bits) {
    switch (bits) {
        case 1:
            return value ? 1.0 : 0.0;
        case 2:
            return value / 3.0;
        default:
            return std::popcount(static_cast<unsigned>(value & 0x0F)) / 4.0;
    }
}

ValueInk InkAfterPatterns(int value, PlaneSetup setup) {
    // The value alone in the low pixel of its nibble: with 1- and 2-bit pixels a pattern may
    // add dots beside it, which are its ink too.
    const std::vector<int> patterns = PatternsOf(value, setup.patternMode);
    double sum = 0, squares = 0;
    for (int p : patterns) {
        const double ink = NibbleInk(p, setup.bits);
        sum += ink;
        squares += ink * ink;
    }
    const double n = static_cast<double>(patterns.size());
    ValueInk result;
    result.mean = sum / n;
    result.spread = std::sqrt(std::max(0.0, squares / n - result.mean * result.mean));
    return result;
}

std::vector<std::vector<double>> PixelInksAfterPatterns(int value, PlaneSetup setup) {
    std::vector<std::vector<double>> pixels;
    for (int p : PatternsOf(value, setup.patternMode)) {
        std::vector<double>& inks = pixels.emplace_back();
        if (setup.bits == 4) {
            inks.push_back(DotInk(p, 4));
            continue;
        }
        for (int shift = 0; shift < 4; shift += setup.bits)
            inks.push_back(DotInk((p >> shift) & ((1 << setup.bits) - 1), setup.bits));
    }
    return pixels;
}

std::vector<InkLevel> LevelsFor(PlaneSetup setup) {
    struct Candidate {
        int value;
        ValueInk ink;
    };
    std::vector<Candidate> best;
    for (int v = 1; v < (1 << setup.bits); ++v) {
        const ValueInk ink = InkAfterPatterns(v, setup);
        if (ink.mean <= kSameInk) continue;
        auto same = std::find_if(best.begin(), best.end(), [&](const Candidate& c) {
            return std::fabs(c.ink.mean - ink.mean) < kSameInk;
        });
        if (same == best.end()) {
            best.push_back({v, ink});
        } else if (ink.spread + kSameInk < same->ink.spread) {
            *same = {v, ink};
        }
    }
    std::sort(best.begin(), best.end(),
              [](const Candidate& a, const Candidate& b) { return a.ink.mean < b.ink.mean; });
    std::vector<InkLevel> levels{{0, 0}};
    for (const Candidate& c : best) {
        // A pattern with more ink than a full dot (1-bit dots that spill into a neighbour)
        // still counts as full cover.
        const double ink = std::min(1.0, c.ink.mean);
        if (ink <= levels.back().ink / double(kFullInk) + kSameInk) continue;
        levels.push_back({static_cast<std::uint8_t>(c.value),
                          static_cast<std::int32_t>(std::lround(ink * kFullInk))});
    }
    return levels;
}

}  // namespace qxprint::detail
