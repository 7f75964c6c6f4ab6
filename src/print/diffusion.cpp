#include "diffusion.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// Four lanes of 32-bit integers, one a plane.
using Quad = std::int32_t __attribute__((vector_size(16)));
using QuadBytes = std::uint8_t __attribute__((vector_size(4)));

inline Quad Load(const std::int32_t* p) {
    Quad q;
    std::memcpy(&q, p, sizeof q);
    return q;
}
inline void Store(std::int32_t* p, Quad q) { std::memcpy(p, &q, sizeof q); }

}  // namespace

Halftoner::Halftoner(int width, const std::array<PlaneSetup, kLanes>& setups)
    : width_(width),
      planes_(kLanes),
      current_(static_cast<std::size_t>(width + 2) * kLanes, 0),
      next_(static_cast<std::size_t>(width + 2) * kLanes, 0),
      chosen_(static_cast<std::size_t>(width + 8) * kLanes, 0),
      blank_(static_cast<std::size_t>(width), 0) {
    for (int l = 0; l < kLanes; ++l) {
        Lane& lane = lanes_[l];
        lane.bits = setups[l].bits;
        lane.plane = l;
        lane.levels = LevelsFor(setups[l]);
        const int count = static_cast<int>(lane.levels.size());
        if (count < 2 || count > kMaxLevels) {
            throw Error("a plane of " + std::to_string(setups[l].bits) + " bits in pattern mode " +
                        std::to_string(setups[l].patternMode) + " has no levels to halftone onto");
        }
        thresholds_ = std::max(thresholds_, count - 1);
        for (int i = 0; i < kMaxLevels - 1; ++i) {
            if (i + 1 < count) {
                const std::int32_t lo = lane.levels[i].ink, gap = lane.levels[i + 1].ink - lo;
                middle_[i][l] = lo + gap / 2;
                step_[i][l] = gap;
            } else {
                middle_[i][l] = INT32_MAX / 2;  // never passed
            }
        }
        top_[l] = lane.levels.back().ink;
        residue_[l] = lane.levels[1].ink / kResidueShare;
        for (int b = 0; b <= 256; ++b) {
            const std::int32_t ink = std::min(kFullInk, b * 256);
            int j = 0;
            while (j + 1 < count && lane.levels[j + 1].ink <= ink) ++j;
            Tone& t = lane.tones[static_cast<std::size_t>(b)];
            int tone = 0;
            if (j + 1 < count) {
                const std::int64_t lo = lane.levels[j].ink, gap = lane.levels[j + 1].ink - lo;
                tone = static_cast<int>((ink - lo) * kToneClasses / gap);
                const std::int64_t nearer = std::min<std::int64_t>(ink - lo, gap - (ink - lo));
                t.stirReach = static_cast<std::int32_t>(nearer * 2 * kStirShare / 256);
            }
            const Weights& w = kWeights[std::clamp(tone, 0, kToneClasses - 1)];
            t.weights = w.ahead | w.behindBelow << 8 | w.below << 16;
        }
    }
}

Halftoner::Halftoner(int width, PlaneSetup setup, int planeIndex)
    : Halftoner(width, {setup, setup, setup, setup}) {
    // Lane 0 is the plane; the others, given no ink, stay blank.
    planes_ = 1;
    lanes_[0].plane = planeIndex;
}

// One row of every lane: for each pixel the ink wanted with the error brought to it, the
// level by the stirred thresholds between levels (all compared at once), and the error left
// over spread to the pixels not yet done, ahead in this row and in the row below; `Step` is
// the pass's direction. Only the chain through the error ahead runs from one pixel to the
// next, and the four lanes run it side by side.
template <int Step, int Thresholds>
void Halftoner::Pass(const std::uint16_t* const ink[]) {
    const std::uint16_t* in[kLanes];
    const Tone* tones[kLanes];
    // The noise of this row, each lane's for every column of the tile: the planes' noises
    // apart, down and across.
    std::int32_t noise[kTile][kLanes];
    for (int l = 0; l < kLanes; ++l) {
        in[l] = l < planes_ ? ink[l] : blank_.data();
        tones[l] = lanes_[l].tones.data();
        const unsigned plane = static_cast<unsigned>(lanes_[l].plane);
        const std::int8_t* stir =
            kStirTile[(static_cast<unsigned>(row_) + 17 * plane) % kTile].data();
        for (unsigned x = 0; x < kTile; ++x) noise[x][l] = stir[(x + 23 * plane) % kTile];
    }
    Quad middle[kMaxLevels - 1], step[kMaxLevels - 1];
    for (int t = 0; t < kMaxLevels - 1; ++t) {
        middle[t] = Load(middle_[t].data());
        step[t] = Load(step_[t].data());
    }
    const Quad top = Load(top_.data()), residue = Load(residue_.data());
    const Quad none = {}, full = none + kFullInk, byte = none + 0xFF;
    const std::int32_t* above = current_.data() + kLanes;  // error from the row before
    std::int32_t* below = next_.data() + kLanes;           // error for the row after
    std::uint8_t* chosen = chosen_.data();
    Quad carry = {};       // error for the next pixel of this row
    Quad belowHere = {};   // the row below at this pixel, so far
    Quad belowAhead = {};  // the row below one pixel ahead, so far
    const int width = width_;
    for (int i = 0; i < width; ++i) {
        const int x = Step > 0 ? i : width - 1 - i;
        const Quad wanted = {in[0][x], in[1][x], in[2][x], in[3][x]};
        const Tone* t[kLanes] = {&tones[0][wanted[0] >> 8], &tones[1][wanted[1] >> 8],
                                 &tones[2][wanted[2] >> 8], &tones[3][wanted[3] >> 8]};
        const Quad stirReach = {t[0]->stirReach, t[1]->stirReach, t[2]->stirReach, t[3]->stirReach};
        const Quad weights = {t[0]->weights, t[1]->weights, t[2]->weights, t[3]->weights};
        const Quad reach = (stirReach * Load(noise[x % kTile])) >> 7;
        const Quad want = wanted + Load(above + x * kLanes) + carry;
        // The thresholds passed (-1 each) and the ink reached, summed in pairs to keep the
        // chain from one pixel to the next short.
        Quad over[kMaxLevels - 1] = {}, gained[kMaxLevels - 1] = {};
        for (int k = 0; k < Thresholds; ++k) {
            over[k] = want > middle[k] + reach;
            gained[k] = over[k] & step[k];
        }
        const Quad level = -((over[0] + over[1]) + (over[2] + over[3]));
        const Quad reached = (gained[0] + gained[1]) + (gained[2] + gained[3]);
        // Blank paper owing ink (the overshoot of the dots before it) or owed less than a
        // small part of its smallest dot, or full cover with ink to spare: the debt is
        // dropped rather than carried into the next thing printed, whose first dots it would
        // hold back, or left to wander the blank paper until it makes a stray dot. Most of a
        // page goes this way; the level is then no ink or full cover all the same.
        const Quad dropped =
            ((wanted == none) & (want < residue)) | ((wanted == full) & (want >= top));
        const Quad err = (want - reached) & ~dropped;
        // Sixteenths rounded down (an arithmetic shift); the last share takes what is left, so
        // no error is lost.
        const Quad ahead = (err * (weights & byte)) >> 4,
                   behindBelow = (err * ((weights >> 8) & byte)) >> 4,
                   straightBelow = (err * (weights >> 16)) >> 4;
        carry = ahead;
        Store(below + (x - Step) * kLanes, belowHere + behindBelow);
        belowHere = belowAhead + straightBelow;
        belowAhead = err - ahead - behindBelow - straightBelow;
        const QuadBytes levels = __builtin_convertvector(level, QuadBytes);
        std::memcpy(chosen + x * kLanes, &levels, sizeof levels);
    }
    const int last = Step > 0 ? width - 1 : 0;
    Store(below + last * kLanes, belowHere);
    Store(below + (last + Step) * kLanes, belowAhead);
}

void Halftoner::Row(const std::uint16_t* const ink[], std::uint8_t* const packed[]) {
    // The pass for the row's direction and the lanes' most thresholds.
    using PassFunction = void (Halftoner::*)(const std::uint16_t* const[]);
    static constexpr PassFunction kPasses[2][kMaxLevels] = {
        {nullptr, &Halftoner::Pass<1, 1>, &Halftoner::Pass<1, 2>, &Halftoner::Pass<1, 3>,
         &Halftoner::Pass<1, 4>},
        {nullptr, &Halftoner::Pass<-1, 1>, &Halftoner::Pass<-1, 2>, &Halftoner::Pass<-1, 3>,
         &Halftoner::Pass<-1, 4>}};
    (this->*kPasses[row_ & 1][thresholds_])(ink);
    EndRow(packed);
}

// After a pass: the row below's errors become the next row's, and each plane's values are
// packed, first pixel in the top bits (the values past the row's end stay 0).
void Halftoner::EndRow(std::uint8_t* const packed[]) {
    std::swap(current_, next_);
    ++row_;
    for (int l = 0; l < planes_; ++l) {
        std::uint8_t values[kMaxLevels] = {};
        for (std::size_t i = 0; i < lanes_[l].levels.size(); ++i)
            values[i] = lanes_[l].levels[i].value;
        const std::uint8_t* c = chosen_.data() + l;
        auto v = [&](int i) { return values[c[i * kLanes]]; };
        std::uint8_t* out = packed[l];
        const int bytes = rowBytes(l);
        switch (lanes_[l].bits) {
            case 1:
                for (int i = 0; i < bytes; ++i, c += 8 * kLanes)
                    out[i] =
                        static_cast<std::uint8_t>(v(0) << 7 | v(1) << 6 | v(2) << 5 | v(3) << 4 |
                                                  v(4) << 3 | v(5) << 2 | v(6) << 1 | v(7));
                break;
            case 2:
                for (int i = 0; i < bytes; ++i, c += 4 * kLanes)
                    out[i] = static_cast<std::uint8_t>(v(0) << 6 | v(1) << 4 | v(2) << 2 | v(3));
                break;
            default:
                for (int i = 0; i < bytes; ++i, c += 2 * kLanes)
                    out[i] = static_cast<std::uint8_t>(v(0) << 4 | v(1));
                break;
        }
    }
}

}  // namespace qxprint::detail
