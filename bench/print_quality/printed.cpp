// Today's Floyd-Steinberg, the well-spread reference and qxprint's halftoner, each printed as
// the raster library prints: the values after its dot-pattern substitution, as their dots' ink.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "context.h"
#include "print_quality.h"
#include "structure.h"

namespace qxquality {

using qxprint::detail::DotInk;

// Today's levels: the value's ink before substitution.
std::vector<FloatLevel> TodaysLevels(PlaneSetup s) {
    if (s.bits == 1) return {{0, 0.0f}, {1, 1.0f}};
    if (s.bits == 2) return {{0, 0.0f}, {1, 1 / 3.0f}, {2, 2 / 3.0f}, {3, 1.0f}};
    // Four-bit values are codes, not steps of ink: in mode 3 the value 4 stands for 0.75 ink and 6
    // for full ink.
    if (s.patternMode == 3) return {{0, 0.0f}, {1, 0.25f}, {2, 0.5f}, {4, 0.75f}, {6, 1.0f}};
    if (s.patternMode == 2) return {{0, 0.0f}, {1, 0.25f}, {2, 0.5f}, {3, 0.75f}, {4, 1.0f}};
    return {{0, 0.0f}, {1, 0.25f}, {3, 0.5f}, {7, 0.75f}, {15, 1.0f}};
}

// Errors sit at x + 1, leaving a spare cell at each end, so edge pixels need no bounds test; what
// lands in those cells is dropped. Rows must come in order, as the errors and the direction carry
// over.
void FloydSteinberg::Row(const std::uint16_t* ink, std::uint8_t* values) {
    // After the swap this buffer still holds errors that were already used.
    std::fill(next_.begin(), next_.end(), 0.0f);
    const int step = reverse_ ? -1 : 1;
    for (int i = 0; i < width_; ++i) {
        const int x = reverse_ ? width_ - 1 - i : i;
        const float want = ink[x] / float(kFullInk) + current_[x + 1];
        const FloatLevel* best = &levels_.front();
        for (const FloatLevel& l : levels_)
            if (std::fabs(l.ink - want) < std::fabs(best->ink - want)) best = &l;
        const float err = want - best->ink;
        // The sign of step mirrors the weights with the direction. A want of 0.4 on thirds picks
        // 1/3 and passes 7/16 of the 0.067 left over to the next pixel.
        current_[x + 1 + step] += err * (7.0f / 16);
        next_[x + 1 - step] += err * (3.0f / 16);
        next_[x + 1] += err * (5.0f / 16);
        next_[x + 1 + step] += err * (1.0f / 16);
        values[x] = best->value;
    }
    std::swap(current_, next_);
    reverse_ = !reverse_;
}

namespace {

const std::vector<int>& TileRanks() {
    // Computed on the first call only, then shared by every later picture.
    static const std::vector<int> ranks = qxprint::detail::WellSpreadRanks(kTileSide);
    return ranks;
}

}  // namespace

Plane Printed(const std::vector<std::uint16_t>& ink, int width, int height, PlaneSetup setup,
              Method method, int planeIndex) {
    // Built for every method, because its levels and row size serve the others too.
    qxprint::detail::Halftoner ours(width, setup, planeIndex);
    std::vector<FloatLevel> fsLevels;
    if (method == Method::Today) fsLevels = TodaysLevels(setup);
    for (const auto& l : ours.levels()) fsLevels.push_back({l.value, float(l.ink) / kFullInk});
    // Cuts off the true levels appended above, so that Today keeps its own table alone.
    if (method == Method::Today) fsLevels.resize(TodaysLevels(setup).size());
    FloydSteinberg fs(width, fsLevels);
    OutputContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.generator = 1;
    // At 2 bits a byte holds four pixels, the leftmost in the top bits: pixel 5 is in byte 1,
    // shifted by 4.
    const int perByte = 8 / setup.bits, mask = (1 << setup.bits) - 1;
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(ours.rowBytes())), values(width);
    Plane out(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const std::uint16_t* row = &ink[static_cast<std::size_t>(y) * width];
        if (method == Method::Qxprint) {
            ours.Row(row, packed.data());
        } else if (method == Method::WellSpread) {
            const auto& levels = ours.levels();
            std::fill(packed.begin(), packed.end(), 0);
            for (int x = 0; x < width; ++x) {
                // Stops at the last pair of levels at the latest, so j + 1 stays valid for full
                // ink.
                std::size_t j = 0;
                while (j + 2 < levels.size() && levels[j + 1].ink <= row[x]) ++j;
                // The share of the way from the lower level to the upper; at 0.25, pixels ranked
                // below 4096 of 16384 take the upper one.
                const double q =
                    double(row[x] - levels[j].ink) / double(levels[j + 1].ink - levels[j].ink);
                const int rank = TileRanks()[(y % kTileSide) * kTileSide + x % kTileSide];
                const int v =
                    rank < q * kTileSide * kTileSide ? levels[j + 1].value : levels[j].value;
                packed[x / perByte] |=
                    static_cast<std::uint8_t>(v << (8 - setup.bits * (x % perByte + 1)));
            }
        } else {
            fs.Row(row, values.data());
            // Pixels are ORed in, so bits of the previous row must go first.
            std::fill(packed.begin(), packed.end(), 0);
            for (int x = 0; x < width; ++x)
                packed[x / perByte] |=
                    static_cast<std::uint8_t>(values[x] << (8 - setup.bits * (x % perByte + 1)));
        }
        // Works on the packed row in place, so the read-back below sees the substituted values,
        // whichever method made them.
        if (setup.patternMode)
            qxro::SubstitutePatterns(packed.data(), ours.rowBytes(), setup.patternMode, &ctx);
        for (int x = 0; x < width; ++x)
            out[static_cast<std::size_t>(y) * width + x] = static_cast<float>(DotInk(
                (packed[x / perByte] >> (8 - setup.bits * (x % perByte + 1))) & mask, setup.bits));
    }
    return out;
}

}  // namespace qxquality
