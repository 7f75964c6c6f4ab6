#include "diffusion.h"

#include <algorithm>
#include <cstring>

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

// How far the threshold may be stirred, in 256ths of the step between two levels.
constexpr int kStirShare = 8;

// A fixed noise of the pixel's position and plane, -128 to 127.
inline int Stir(unsigned x, unsigned y, unsigned plane) {
    unsigned h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u * (plane + 1)) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return static_cast<int>(h & 0xFF) - 128;
}

}  // namespace

Halftoner::Halftoner(int width, PlaneSetup setup, int planeIndex)
    : width_(width),
      bits_(setup.bits),
      plane_(planeIndex),
      levels_(LevelsFor(setup)),
      current_(static_cast<std::size_t>(width) + 2, 0),
      next_(static_cast<std::size_t>(width) + 2, 0),
      values_(static_cast<std::size_t>(width), 0) {
    for (int b = 0; b <= 256; ++b) {
        const std::int32_t ink = std::min(kFullInk, b * 256);
        int j = 0;
        while (j + 1 < static_cast<int>(levels_.size()) && levels_[j + 1].ink <= ink) ++j;
        below_[b] = static_cast<std::uint8_t>(j);
        int tone = 0;
        if (j + 1 < static_cast<int>(levels_.size())) {
            const std::int32_t lo = levels_[j].ink, hi = levels_[j + 1].ink;
            tone = static_cast<int>((ink - lo) * kToneClasses / (hi - lo));
        }
        toneClass_[b] = static_cast<std::uint8_t>(std::clamp(tone, 0, kToneClasses - 1));
    }
}

void Halftoner::Row(const std::uint16_t* ink, std::uint8_t* packed) {
    std::fill(next_.begin(), next_.end(), 0);
    if (row_ & 1)
        Pass<-1>(ink);
    else
        Pass<1>(ink);
    std::swap(current_, next_);
    ++row_;
    // Pack, first pixel in the top bits.
    const int perByte = 8 / bits_;
    const int bytes = rowBytes();
    for (int i = 0; i < bytes; ++i) {
        unsigned byte = 0;
        const int first = i * perByte;
        for (int k = 0; k < perByte; ++k) {
            const int x = first + k;
            byte = (byte << bits_) | (x < width_ ? values_[static_cast<std::size_t>(x)] : 0u);
        }
        packed[i] = static_cast<std::uint8_t>(byte);
    }
}

// One pass over the row in the direction `Step`: for each pixel the ink wanted with the error
// brought to it, the nearest level by a stirred threshold, and the error left over spread to
// the pixels not yet done.
template <int Step>
void Halftoner::Pass(const std::uint16_t* ink) {
    const InkLevel* lv = levels_.data();
    const int count = static_cast<int>(levels_.size());
    std::int32_t* cur = current_.data() + 1;
    std::int32_t* nxt = next_.data() + 1;
    std::uint8_t* values = values_.data();
    const unsigned y = static_cast<unsigned>(row_), plane = static_cast<unsigned>(plane_);
    for (int i = 0; i < width_; ++i) {
        const int x = Step > 0 ? i : width_ - 1 - i;
        const std::int32_t want = ink[x] + cur[x];
        if (want == 0) {  // no ink and no error: nothing to spread (most of a page)
            values[x] = 0;
            continue;
        }
        int j = below_[static_cast<std::size_t>(std::clamp(want, 0, kFullInk) >> 8)];
        if (j + 1 < count && want >= lv[j + 1].ink) ++j;
        int chosen = j;
        if (j + 1 < count) {
            const std::int32_t lo = lv[j].ink, gap = lv[j + 1].ink - lo;
            const std::int32_t stir = gap * kStirShare / 256 * Stir(x, y, plane) / 128;
            if (want > lo + gap / 2 + stir) chosen = j + 1;
        }
        values[x] = lv[chosen].value;
        const std::int32_t err = want - lv[chosen].ink;
        const Weights& w = kWeights[toneClass_[ink[x] >> 8]];
        const std::int32_t ahead = err * w.ahead / 16, behindBelow = err * w.behindBelow / 16,
                           below = err * w.below / 16;
        cur[x + Step] += ahead;
        nxt[x - Step] += behindBelow;
        nxt[x] += below;
        nxt[x + Step] += err - ahead - behindBelow - below;
    }
}

}  // namespace qxprint::detail
