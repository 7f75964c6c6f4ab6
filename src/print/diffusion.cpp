#include "diffusion.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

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

// Ink owed on blank paper below this share of the plane's smallest dot is let go: conserved
// exactly, such a rest would wander the blank paper and print a stray dot far from anything.
constexpr int kResidueShare = 16;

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
                    if (dx || dy)
                        around += white[(y + dy + kTile) % kTile][(x + dx + kTile) % kTile];
            fine[y][x] = 8 * white[y][x] - around;
            peak = std::max(peak, std::abs(fine[y][x]));
        }
    for (int y = 0; y < kTile; ++y)
        for (int x = 0; x < kTile; ++x)
            tile[y][x] = static_cast<std::int8_t>(fine[y][x] * 127 / peak);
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
      chosen_(static_cast<std::size_t>(width) + 8, 0) {
    const int count = static_cast<int>(levels_.size());
    if (count < 2 || count > kMaxLevels) {
        throw Error("a plane of " + std::to_string(setup.bits) + " bits in pattern mode " +
                    std::to_string(setup.patternMode) + " has no levels to halftone onto");
    }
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
        Tone& t = tones_[static_cast<std::size_t>(b)];
        int tone = 0;
        if (j + 1 < count) {
            const std::int64_t lo = levels_[j].ink, gap = levels_[j + 1].ink - lo;
            tone = static_cast<int>((ink - lo) * kToneClasses / gap);
            const std::int64_t nearer = std::min<std::int64_t>(ink - lo, gap - (ink - lo));
            t.stirReach = static_cast<std::int32_t>(nearer * 2 * kStirShare / 256);
        }
        const Weights& w = kWeights[std::clamp(tone, 0, kToneClasses - 1)];
        t.ahead = static_cast<std::int8_t>(w.ahead);
        t.behindBelow = static_cast<std::int8_t>(w.behindBelow);
        t.below = static_cast<std::int8_t>(w.below);
    }
}

// One plane's pass over one row: what the loop reads, copied to locals first (the values it
// writes are bytes, which may alias anything, and would have every member read again after
// each pixel), and the error carried ahead and the sums for the row below, kept in registers.
struct Halftoner::Lane {
    std::int32_t middle[kMaxLevels - 1], step[kMaxLevels - 1];
    std::uint8_t values[kMaxLevels];
    const Tone* tones;
    std::int32_t top;
    std::int32_t residue;  // ink owed on blank paper that is let go
    std::uint8_t topValue;
    const std::uint16_t* ink;
    const std::int32_t* above;  // error from the row before, by pixel
    std::int32_t* below;        // error for the row after
    std::uint8_t* chosen;
    const std::int8_t* stirRow;
    unsigned stirShift;           // the planes' noises apart
    std::int32_t carry = 0;       // error for the next pixel of this row
    std::int32_t belowHere = 0;   // the row below at this pixel, so far
    std::int32_t belowAhead = 0;  // the row below one pixel ahead, so far

    Lane(Halftoner& h, const std::uint16_t* rowInk)
        : tones(h.tones_.data()),
          top(h.levels_.back().ink),
          residue(h.levels_[1].ink / kResidueShare),
          topValue(h.levels_.back().value),
          ink(rowInk),
          above(h.current_.data() + 1),
          below(h.next_.data() + 1),
          chosen(h.chosen_.data()),
          stirRow(kStirTile[static_cast<unsigned>(h.row_ + 17 * h.plane_) % kTile].data()),
          stirShift(static_cast<unsigned>(23 * h.plane_)) {
        for (int t = 0; t < kMaxLevels - 1; ++t) middle[t] = h.middle_[t], step[t] = h.step_[t];
        for (int t = 0; t < kMaxLevels; ++t) values[t] = h.values_[t];
    }

    // Pixel x: the ink wanted with the error brought to it, the level by the stirred
    // thresholds between levels (all compared at once), and the error left over spread to
    // the pixels not yet done; `Step` is the pass's direction.
    template <int Step, int Thresholds>
    inline void Pixel(int x) {
        const std::int32_t want = ink[x] + above[x] + carry;
        if ((ink[x] == 0 && want < residue) || (ink[x] == kFullInk && want >= top)) {
            // Blank paper owing ink (the overshoot of the dots before it) or owed less than a
            // small part of its smallest dot, or full cover with ink to spare: the debt is
            // dropped rather than carried into the next thing printed, whose first dots it
            // would hold back, or left to wander the blank paper until it makes a stray dot.
            // Most of a page goes this way.
            chosen[x] = ink[x] == 0 ? 0 : topValue;
            carry = 0;
            below[x - Step] = belowHere;
            belowHere = belowAhead;
            belowAhead = 0;
            return;
        }
        const Tone& tone = tones[ink[x] >> 8];
        const std::int32_t reach =
            (tone.stirReach * stirRow[(static_cast<unsigned>(x) + stirShift) % kTile]) >> 7;
        // The thresholds passed and the ink reached, summed in pairs to keep the chain from
        // one pixel to the next short.
        int over[kMaxLevels - 1] = {};
        std::int32_t gained[kMaxLevels - 1] = {};
        for (int t = 0; t < Thresholds; ++t) {
            over[t] = want > middle[t] + reach;
            gained[t] = over[t] ? step[t] : 0;
        }
        const int level = (over[0] + over[1]) + (over[2] + over[3]);
        const std::int32_t reached = (gained[0] + gained[1]) + (gained[2] + gained[3]);
        chosen[x] = values[level];
        const std::int32_t err = want - reached;
        // Sixteenths rounded down (an arithmetic shift); the last share takes what is left, so
        // no error is lost.
        const std::int32_t ahead = (err * tone.ahead) >> 4,
                           behindBelow = (err * tone.behindBelow) >> 4,
                           straightBelow = (err * tone.below) >> 4;
        carry = ahead;
        below[x - Step] = belowHere + behindBelow;
        belowHere = belowAhead + straightBelow;
        belowAhead = err - ahead - behindBelow - straightBelow;
    }

    template <int Step>
    void Finish(int width) {
        const int last = Step > 0 ? width - 1 : 0;
        below[last] = belowHere;
        below[last + Step] = belowAhead;
    }
};

template <int Step, int Thresholds>
void Halftoner::Pass(const std::uint16_t* ink) {
    Lane lane(*this, ink);
    const int width = width_;
    for (int i = 0; i < width; ++i) lane.Pixel<Step, Thresholds>(Step > 0 ? i : width - 1 - i);
    lane.Finish<Step>(width);
}

// The plane's number of thresholds between levels, for the passes.
int Halftoner::thresholds() const { return static_cast<int>(levels_.size()) - 1; }

void Halftoner::Row(const std::uint16_t* ink, std::uint8_t* packed) {
    // The pass for the row's direction and the plane's number of thresholds.
    using PassFunction = void (Halftoner::*)(const std::uint16_t*);
    static constexpr PassFunction kPasses[2][kMaxLevels] = {
        {nullptr, &Halftoner::Pass<1, 1>, &Halftoner::Pass<1, 2>, &Halftoner::Pass<1, 3>,
         &Halftoner::Pass<1, 4>},
        {nullptr, &Halftoner::Pass<-1, 1>, &Halftoner::Pass<-1, 2>, &Halftoner::Pass<-1, 3>,
         &Halftoner::Pass<-1, 4>}};
    (this->*kPasses[row_ & 1][thresholds()])(ink);
    EndRow(packed);
}

// After a pass: the row below's errors become the next row's, and the values are packed,
// first pixel in the top bits (the values past the row's end stay 0).
void Halftoner::EndRow(std::uint8_t* packed) {
    std::swap(current_, next_);
    ++row_;
    const std::uint8_t* v = chosen_.data();
    const int bytes = rowBytes();
    switch (bits_) {
        case 1:
            for (int i = 0; i < bytes; ++i, v += 8)
                packed[i] =
                    static_cast<std::uint8_t>(v[0] << 7 | v[1] << 6 | v[2] << 5 | v[3] << 4 |
                                              v[4] << 3 | v[5] << 2 | v[6] << 1 | v[7]);
            break;
        case 2:
            for (int i = 0; i < bytes; ++i, v += 4)
                packed[i] = static_cast<std::uint8_t>(v[0] << 6 | v[1] << 4 | v[2] << 2 | v[3]);
            break;
        default:
            for (int i = 0; i < bytes; ++i, v += 2)
                packed[i] = static_cast<std::uint8_t>(v[0] << 4 | v[1]);
            break;
    }
}

}  // namespace qxprint::detail
