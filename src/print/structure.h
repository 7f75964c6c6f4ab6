// How a flat tint's dots lie: the share of them that line up in chains, and a well-spread
// pattern to hold a halftone against. The eye sees lone dots that line up (rows of dots in a
// highlight, rows of holes in a shadow) long after it stops seeing the dots themselves.
// Measured by the print-quality figures and by the halftoning's tests.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

namespace qxprint::detail {

// Chains are this many dots or more.
constexpr int kChainDots = 5;
// The share of the pixels above which dots are no lone dots.
constexpr double kMostDots = 0.25;

// Of a plane's pixels (any values, one a pixel, row by row), those that are not of the most
// common value are its dots: lone dots in a highlight, holes in a shadow, the dots of the next
// level in a tint between two. Two dots are linked when they lie on one line (a row, a column,
// a diagonal) with no dot between them and at most half the mean gap of a line apart (the
// gap is 1 / share of dots pixels of the line); a chain is kChainDots or more dots linked one
// to the next. The share of dots in chains, for the line direction that has the most:
// well-spread dots have few, dots that line up along a row most. 0 when there are no dots,
// and when they are more than kMostDots of the pixels: such dots touch, and make a texture
// that the eye does not resolve, not lone dots that line up.
template <typename Value>
double ChainShare(const std::vector<Value>& values, int width, int height) {
    std::map<Value, long> counts;
    for (const Value& v : values) ++counts[v];
    const Value common = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                             return a.second < b.second;
                         })->first;
    const long dots = static_cast<long>(values.size()) - counts[common];
    if (dots == 0 || double(dots) > kMostDots * double(values.size())) return 0;
    const int steps = std::max(1, static_cast<int>(0.5 * double(values.size()) / double(dots)));
    auto dot = [&](int x, int y) {
        return values[static_cast<std::size_t>(y) * width + x] != common;
    };
    // Rows, columns, diagonals, and the lines of a step across and one down or up (and of
    // one across and a step down), steps of 2 to 4: lines at every eighth of a right angle
    // or so.
    std::vector<std::array<int, 2>> directions = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
    for (int k = 2; k <= 4; ++k)
        for (const int sign : {1, -1}) {
            directions.push_back({k, sign});
            directions.push_back({sign, k});
        }
    double most = 0;
    for (const auto& d : directions) {
        long chained = 0;
        // Every line of the direction, from its first pixel inside the plane.
        auto walk = [&](int x, int y) {
            int run = 0, since = 0;  // dots in the chain so far; steps since its last dot
            for (; x >= 0 && x < width && y >= 0 && y < height; x += d[0], y += d[1]) {
                ++since;
                if (!dot(x, y)) continue;
                if (run > 0 && since > steps) {
                    if (run >= kChainDots) chained += run;
                    run = 0;
                }
                ++run;
                since = 0;
            }
            if (run >= kChainDots) chained += run;
        };
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int px = x - d[0], py = y - d[1];
                if (px < 0 || px >= width || py < 0 || py >= height) walk(x, y);
            }
        most = std::max(most, double(chained) / double(dots));
    }
    return most;
}

// A well-spread order of the pixels of a side x side tile that repeats, by Ulichney's void
// and cluster: a pattern of a tenth of the pixels chosen by a fixed hash is relaxed (its
// tightest cluster moved to its largest void until that moves nothing), then ranked, its
// pixels from the tightest cluster down and the pixels left from the largest void up; a
// cluster and a void by the sum of Gaussians (sigma 1.5 px) of the distances to the pattern's
// pixels, ties to the first. The first n pixels of the order are n well-spread dots. The
// order's rank of each pixel.
inline std::vector<int> WellSpreadRanks(int side) {
    constexpr double kSigma = 1.5;
    const std::size_t n = static_cast<std::size_t>(side) * side;
    // The Gaussian of each offset on the tile, the shorter way round.
    std::vector<double> kernel(n);
    for (int dy = 0; dy < side; ++dy)
        for (int dx = 0; dx < side; ++dx) {
            const int ex = std::min(dx, side - dx), ey = std::min(dy, side - dy);
            kernel[static_cast<std::size_t>(dy) * side + dx] =
                std::exp(-(ex * ex + ey * ey) / (2 * kSigma * kSigma));
        }
    std::vector<char> set(n, 0);
    std::vector<double> energy(n, 0);
    auto change = [&](std::size_t at, double sign) {
        set[at] = sign > 0;
        const int ax = static_cast<int>(at % side), ay = static_cast<int>(at / side);
        for (int y = 0; y < side; ++y) {
            const double* k = &kernel[static_cast<std::size_t>((y - ay + side) % side) * side];
            double* e = &energy[static_cast<std::size_t>(y) * side];
            for (int x = 0; x < side; ++x) e[x] += sign * k[(x - ax + side) % side];
        }
    };
    auto tightest = [&] {  // the set pixel of most energy
        std::size_t best = 0;
        double most = -HUGE_VAL;
        for (std::size_t i = 0; i < n; ++i)
            if (set[i] && energy[i] > most) most = energy[i], best = i;
        return best;
    };
    auto emptiest = [&] {  // the pixel not set of least energy
        std::size_t best = 0;
        double least = HUGE_VAL;
        for (std::size_t i = 0; i < n; ++i)
            if (!set[i] && energy[i] < least) least = energy[i], best = i;
        return best;
    };
    const std::size_t first = n / 10;
    std::size_t count = 0;
    for (std::uint32_t i = 0; count < first; ++i) {
        std::uint32_t h = i * 0x9E3779B1u;
        h ^= h >> 15, h *= 0x2C1B3C6Du, h ^= h >> 12;
        if (!set[h % n]) change(h % n, 1), ++count;
    }
    for (std::size_t moves = 0; moves < 4 * n; ++moves) {
        const std::size_t from = tightest();
        change(from, -1);
        const std::size_t to = emptiest();
        change(to, 1);
        if (to == from) break;
    }
    const std::vector<char> relaxed = set;
    const std::vector<double> relaxedEnergy = energy;
    std::vector<int> rank(n, 0);
    for (std::size_t r = first; r-- > 0;) {
        const std::size_t at = tightest();
        rank[at] = static_cast<int>(r);
        change(at, -1);
    }
    set = relaxed, energy = relaxedEnergy;
    for (std::size_t r = first; r < n; ++r) {
        const std::size_t at = emptiest();
        rank[at] = static_cast<int>(r);
        change(at, 1);
    }
    return rank;
}

}  // namespace qxprint::detail
