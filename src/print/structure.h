// How a flat tint's dots lie: the share of them that line up in chains, and a well-spread
// pattern to hold a halftone against. The eye sees lone dots that line up (rows of dots in a
// highlight, rows of holes in a shadow) long after it stops seeing the dots themselves.
// Measured by the print-quality figures and by the halftoning's tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

namespace qxprint::detail {

// Chains are this many dots or more.
constexpr int kChainDots = 5;

// Of a plane's pixels (any values, one a pixel, row by row), those that are not of the most
// common value are its dots: lone dots in a highlight, holes in a shadow, the dots of the next
// level in a tint between two. Two dots are linked when they lie on one line (a row, a column,
// a diagonal) with no dot between them and at most half the mean gap of a line apart (the
// gap is 1 / share of dots pixels of the line); a chain is kChainDots or more dots linked one
// to the next. The share of dots in chains, for the line direction that has the most:
// well-spread dots have few, dots that line up along a row most. 0 when there are no dots.
template <typename Value>
double ChainShare(const std::vector<Value>& values, int width, int height) {
    std::map<Value, long> counts;
    for (const Value& v : values) ++counts[v];
    const Value common = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                             return a.second < b.second;
                         })->first;
    const long dots = static_cast<long>(values.size()) - counts[common];
    if (dots == 0) return 0;
    const int steps = std::max(1, static_cast<int>(0.5 * double(values.size()) / double(dots)));
    auto dot = [&](int x, int y) {
        return values[static_cast<std::size_t>(y) * width + x] != common;
    };
    const int directions[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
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
        if (d[1] == 0) {
            for (int y = 0; y < height; ++y) walk(0, y);
        } else if (d[0] == 0) {
            for (int x = 0; x < width; ++x) walk(x, 0);
        } else {
            const int startRow = d[1] > 0 ? 0 : height - 1;
            for (int x = 0; x < width; ++x) walk(x, startRow);
            for (int y = 0; y < height; ++y)
                if (y != startRow) walk(0, y);
        }
        most = std::max(most, double(chained) / double(dots));
    }
    return most;
}

// A well-spread order of the pixels of a side x side tile that repeats: each pixel in turn
// is the emptiest place left, where the Gaussians (sigma 1.5 px) of the distances to those
// before it sum least (the void-and-cluster way of making blue noise), ties broken by a fixed
// hash. The first n pixels of the order are n well-spread dots. The order's rank of each pixel.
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
    std::vector<double> energy(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t h = static_cast<std::uint32_t>(i) * 0x9E3779B1u;
        h ^= h >> 15, h *= 0x2C1B3C6Du, h ^= h >> 12;
        energy[i] = (h & 0xFFFF) * 1e-300;  // below any Gaussian that matters
    }
    std::vector<int> rank(n, -1);
    std::size_t at = 0;
    for (int r = 0; r < static_cast<int>(n); ++r) {
        rank[at] = r;
        const int ax = static_cast<int>(at % side), ay = static_cast<int>(at / side);
        for (int y = 0; y < side; ++y) {
            const double* k = &kernel[static_cast<std::size_t>((y - ay + side) % side) * side];
            double* e = &energy[static_cast<std::size_t>(y) * side];
            for (int x = 0; x < side; ++x) e[x] += k[(x - ax + side) % side];
        }
        double least = HUGE_VAL;
        for (std::size_t i = 0; i < n; ++i)
            if (rank[i] < 0 && energy[i] < least) least = energy[i], at = i;
    }
    return rank;
}

}  // namespace qxprint::detail
