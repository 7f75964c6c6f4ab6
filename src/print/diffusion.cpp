#include "diffusion.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace qxprint::detail {
namespace {

// Error weights (ahead, behind below, below, ahead below) out of 16 for the tone classes: a
// tone's place between its two levels, in kToneClasses steps. Floyd and Steinberg's 7, 3, 5, 1
// in the middle tones; near the levels, where lone dots must spread evenly instead of lining
// up, more of the error goes down and behind.
constexpr int kToneClasses = 8;
struct Weights {
    int ahead, behindBelow, below, aheadBelow;
};
constexpr Weights kWeights[kToneClasses] = {
    {8, 4, 4, 0}, {7, 4, 5, 0}, {7, 3, 5, 1}, {7, 3, 5, 1},
    {7, 3, 5, 1}, {7, 3, 5, 1}, {7, 4, 5, 0}, {8, 4, 4, 0},
};
static_assert([] {
    for (const Weights& w : kWeights)
        if (w.ahead + w.behindBelow + w.below + w.aheadBelow != 16) return false;
    return true;
}());

// How far the thresholds may be stirred, in 256ths of the step between two levels: most in
// the middle tones between two levels, where plain diffusion falls into regular patterns,
// and nothing at the levels themselves, where a stirred threshold would clump lone dots.
constexpr int kStirShare = 32;

// A fixed noise of the pixel's position, -128 to 127, fine-grained: white noise less the mean
// of its eight neighbours, on a tile that repeats every kTile pixels, so that it moves the
// dots about without adding the coarse blotches the eye would see.
constexpr int kTile = 64;
unsigned Hash(unsigned x, unsigned y) {
    unsigned h = x * 0x9E3779B1u ^ y * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h & 0xFF;
}
const auto kStirTile = [] {
    std::array<std::array<std::int8_t, kTile>, kTile> tile{};
    std::array<std::array<int, kTile>, kTile> white{};
    for (int y = 0; y < kTile; ++y)
        for (int x = 0; x < kTile; ++x) white[y][x] = static_cast<int>(Hash(x, y)) - 128;
    int peak = 1;
    std::array<std::array<int, kTile>, kTile> fine{};
    for (int y = 0; y < kTile; ++y)
        for (int x = 0; x < kTile; ++x) {
            int around = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (dx || dy) around += white[(y + dy + kTile) % kTile][(x + dx + kTile) % kTile];
            fine[y][x] = 8 * white[y][x] - around;
            peak = std::max(peak, std::abs(fine[y][x]));
        }
    for (int y = 0; y < kTile; ++y)
        for (int x = 0; x < kTile; ++x) tile[y][x] = static_cast<std::int8_t>(fine[y][x] * 127 / peak);
    return tile;
}();

}  // namespace

Halftoner::Halftoner(int width, PlaneSetup setup, int planeIndex)
    : width_(width),
      bits_(setup.bits),
      plane_(planeIndex),
      levels_(LevelsFor(setup)),
      current_(static_cast<std::size_t>(width) + 2, 0),
      next_(static_cast<std::size_t>(width) + 2, 0),
      chosen_(static_cast<std::size_t>(width), 0) {
    const int count = static_cast<int>(levels_.size());
    for (int i = 0; i < kMaxLevels - 1; ++i) {
        if (i + 1 < count) {
            const std::int32_t lo = levels_[i].ink, gap = levels_[i + 1].ink - lo;
            middle_[i] = lo + gap / 2;
            step_[i] = gap;
        } else {
            middle_[i] = INT32_MAX / 2;  // never passed
        }
    }
    for (int i = 0; i < count; ++i) values_[i] = levels_[i].value;
    for (int b = 0; b <= 256; ++b) {
        const std::int32_t ink = std::min(kFullInk, b * 256);
        int j = 0;
        while (j + 1 < count && levels_[j + 1].ink <= ink) ++j;
        int tone = 0;
        if (j + 1 < count) {
            const std::int32_t lo = levels_[j].ink, hi = levels_[j + 1].ink;
            tone = static_cast<int>((ink - lo) * kToneClasses / (hi - lo));
        }
        toneClass_[b] = static_cast<std::uint8_t>(std::clamp(tone, 0, kToneClasses - 1));
        if (j + 1 < count) {
            const std::int64_t lo = levels_[j].ink, gap = levels_[j + 1].ink - lo;
            const std::int64_t nearer = std::min<std::int64_t>(ink - lo, gap - (ink - lo));
            stirReach_[b] = static_cast<std::int32_t>(nearer * 2 * kStirShare / 256);
        }
    }
}

void Halftoner::Row(const std::uint16_t* ink, std::uint8_t* packed) {
    if (row_ & 1)
        Pass<-1>(ink);
    else
        Pass<1>(ink);
    std::swap(current_, next_);
    ++row_;
    // Pack, first pixel in the top bits.
    const int perByte = 8 / bits_;
    const int bytes = rowBytes();
    const std::uint8_t* v = chosen_.data();
    for (int i = 0; i < bytes; ++i) {
        unsigned byte = 0;
        const int first = i * perByte;
        for (int k = 0; k < perByte; ++k) {
            const int x = first + k;
            byte = (byte << bits_) | (x < width_ ? v[x] : 0u);
        }
        packed[i] = static_cast<std::uint8_t>(byte);
    }
}

// One pass over the row in the direction `Step`: for each pixel the ink wanted with the error
// brought to it, the level by the stirred thresholds between levels (all compared at once),
// and the error left over spread to the pixels not yet done. The error carried ahead and the
// sums for the row below stay in registers; each pixel of the row below is written once.
template <int Step>
void Halftoner::Pass(const std::uint16_t* ink) {
    const std::int32_t* above = current_.data() + 1;  // error from the row before, by pixel
    std::int32_t* below = next_.data() + 1;           // error for the row after
    std::uint8_t* chosen = chosen_.data();
    const std::int8_t* stirRow = kStirTile[static_cast<unsigned>(row_ + 17 * plane_) % kTile].data();
    const int stirShift = 23 * plane_;  // the planes' noises apart
    std::int32_t carry = 0;       // error for the next pixel of this row
    std::int32_t belowHere = 0;   // the row below at this pixel, so far
    std::int32_t belowAhead = 0;  // the row below one pixel ahead, so far
    for (int i = 0; i < width_; ++i) {
        const int x = Step > 0 ? i : width_ - 1 - i;
        const std::int32_t want = ink[x] + above[x] + carry;
        if (want == 0 && belowAhead == 0 && belowHere == 0) {  // no ink and no error (most of a page)
            chosen[x] = 0;
            below[x - Step] = 0;
            carry = 0;
            continue;
        }
        const std::int32_t reach =
            (stirReach_[ink[x] >> 8] * stirRow[static_cast<unsigned>(x + stirShift) % kTile]) >> 7;
        int level = 0;
        std::int32_t reached = levels_[0].ink;
        for (int t = 0; t < kMaxLevels - 1; ++t) {
            const bool over = want > middle_[t] + reach;
            level += over;
            reached += over ? step_[t] : 0;
        }
        chosen[x] = values_[static_cast<std::size_t>(level)];
        const std::int32_t err = want - reached;
        const Weights& w = kWeights[toneClass_[ink[x] >> 8]];
        const std::int32_t ahead = err * w.ahead / 16, behindBelow = err * w.behindBelow / 16,
                           straightBelow = err * w.below / 16;
        carry = ahead;
        below[x - Step] = belowHere + behindBelow;
        belowHere = belowAhead + straightBelow;
        belowAhead = err - ahead - behindBelow - straightBelow;
    }
    const int last = Step > 0 ? width_ - 1 : 0;
    below[last] = belowHere;
    below[last + Step] = belowAhead;
}

}  // namespace qxprint::detail
