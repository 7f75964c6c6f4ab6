#include "diffusion.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lanes.h"

namespace qxprint::detail {
namespace {

// Error weights (ahead, behind below, below, ahead below) out of 16 for the tone classes: a
// tone's place between its two levels, in kToneClasses steps, the classes of the upper half
// those of the lower half in reverse (lone holes in a shadow spread as lone dots in a
// highlight). Floyd and Steinberg's 7, 3, 5, 1 in the middle tones; near the levels, where
// lone dots must spread evenly instead of lining up, more of the error goes down and behind.
// There each pixel's weights also sway by a fixed random choice of its position (SwayOf):
// `swayAhead` sixteenths from below to ahead or back, and `swayBehind` from ahead below to
// behind below or back, as far as the weights go. Weights that change at random from pixel to
// pixel break up the lines a left-to-right diffusion lays its lone dots along, where a
// threshold stirred harder would blur the tone more. `stir`, where not kStirByTone, is how far
// the class stirs the thresholds in 256ths of the step between the levels.
constexpr int kToneClasses = 16;
constexpr int kStirByTone = -1;  // the thresholds stirred by the tone (kLevelStir, kMiddleStir)
struct Weights {
    int ahead, behindBelow, below, aheadBelow;
    int swayAhead = 0, swayBehind = 0;
    int stir = kStirByTone;
};
constexpr Weights kLowerWeights[kToneClasses / 2] = {
    {8, 4, 4, 0, 4, 0}, {8, 4, 4, 0, 2, 0}, {7, 4, 5, 0, 1, 1}, {6, 4, 6, 0, 1, 1, 32},
    {7, 3, 5, 1},       {7, 3, 5, 1},       {7, 3, 5, 1},       {7, 3, 5, 1},
};
constexpr const Weights& WeightsOf(int toneClass) {
    return kLowerWeights[std::min(toneClass, kToneClasses - 1 - toneClass)];
}
static_assert([] {
    for (const Weights& w : kLowerWeights)
        if (w.ahead + w.behindBelow + w.below + w.aheadBelow != 16 || w.swayAhead < 0 ||
            w.swayBehind < 0 || w.stir < kStirByTone || w.stir > 128)
            return false;
    return true;
}());

// A pixel's sway, 0 to kSways - 1: bit 0 sways the weights ahead (else below), bit 1 behind
// below (else ahead below). A fixed hash of the position in a tile that repeats every kTile
// pixels: its bits have no pattern that the eye or the diffusion could lock onto.
constexpr std::uint8_t SwayOf(unsigned x, unsigned y) {
    std::uint32_t h = (x * 0x9E3779B1u) ^ (y * 0x85EBCA6Bu);
    h ^= h >> 15, h *= 0x2C1B3C6Du, h ^= h >> 12, h *= 0x297A2D39u, h ^= h >> 15;
    return static_cast<std::uint8_t>(h & (Halftoner::kSways - 1));
}

// The error's weights for a tone class and a sway (-1: unswayed), a byte each from the lowest:
// ahead, behind below, below (ahead below takes the rest).
constexpr std::int32_t SwayedWeights(int toneClass, int sway) {
    const Weights& w = WeightsOf(toneClass);
    const int toAhead = sway < 0   ? 0
                        : sway & 1 ? std::min(w.swayAhead, w.below)
                                   : -std::min(w.swayAhead, w.ahead);
    const int toBehind = sway < 0   ? 0
                         : sway & 2 ? std::min(w.swayBehind, w.aheadBelow)
                                    : -std::min(w.swayBehind, w.behindBelow);
    return (w.ahead + toAhead) | (w.behindBelow + toBehind) << 8 | (w.below - toAhead) << 16;
}

// Pixels of blank paper or full cover taken at once.
constexpr int kRun = 8;
// Pixels of a row of the four lanes diffused on one of several threads at most, and at least,
// before it looks again how far the row above has come (and tells the row below).
constexpr int kQuadStretch = 256, kLeast = 64;
// The planes of a pass over a row with no ink in any.
constexpr int kNoInk = 0;
// A pixel that passes error on, for a plane alone (above any value; a byte's top bit).
constexpr std::uint8_t kGoesOn = 0x80;
constexpr std::uint64_t kGoesOnAny = 0x8080808080808080;
static_assert(kRun % 4 == 0, "the ink of a run is read four pixels at a time");

// Pixel x has no ink or full cover in each of the first `Planes` planes, as a run of them
// holds it.
template <int Planes>
[[gnu::always_inline]] inline bool Plain(const std::uint16_t* const in[], int x) {
    bool plain = true;
    for (int l = 0; l < Planes; ++l) plain &= (in[l][x] == 0) | (in[l][x] == kFullInk);
    return plain;
}

// The share ahead fits in this many bits.
constexpr int kWeightBits = 4;
static_assert([] {
    for (int c = 0; c < kToneClasses; ++c)
        for (int sway = 0; sway < Halftoner::kSways; ++sway)
            if ((SwayedWeights(c, sway) & 0xFF) >= 1 << kWeightBits) return false;
    return true;
}());

// Ink owed on blank paper below this share of the plane's smallest dot is let go: conserved
// exactly, such a rest would wander the blank paper and print a stray dot far from anything.
constexpr int kResidueShare = 16;

// How far the thresholds may be stirred, in 256ths of the step between two levels: most at
// the levels themselves, where plain diffusion lines lone dots (or holes) up in rows, less
// towards the middle tones between two levels, where the diffusion alone spreads them well
// and stirring would only add noise; nothing at no ink, so that blank paper stays blank. A
// tone class may stir its thresholds by a reach of its own (Weights::stir).
constexpr int kLevelStir = 48, kMiddleStir = 8;

// A fixed noise of the pixel's position, -128 to 127, blue: the rank of each pixel in a
// well-spread (void-and-cluster) order of a tile that repeats every kTile pixels, so that a
// threshold stirred by it lets the dots of a light tint fall where they lie well apart, as
// a blue-noise pattern spreads them, while the diffusion keeps the tint's ink.
constexpr int kTile = Halftoner::kNoiseTile;
static_assert((kTile & (kTile - 1)) == 0, "a column of the tile is the position's low bits");
constexpr std::int8_t kStirTile[kTile][kTile] = {
#include "stirtile.inc"
};
static_assert(
    [] {
        int count[256] = {};
        for (const auto& row : kStirTile)
            for (const std::int8_t v : row) ++count[v + 128];
        for (const int c : count)
            if (c != kTile * kTile / 256) return false;
        return true;
    }(),
    "every noise value is as common as any other");
// The sways of the tile's pixels (SwayOf), a row of the tile after another.
constexpr auto kSwayTile = [] {
    std::array<std::array<std::uint8_t, kTile>, kTile> tile{};
    for (unsigned y = 0; y < kTile; ++y)
        for (unsigned x = 0; x < kTile; ++x) tile[y][x] = SwayOf(x, y);
    return tile;
}();

// The n bytes at p as a little-endian number, the first byte the lowest.
template <int n>
std::uint64_t LoadLittle(const std::uint8_t* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, n);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v) >> (64 - 8 * n);
    return v;
}

// Eight values of 0 or 1, a byte each from the lowest, into one byte, the first in the top bit:
// the multiplication moves byte k's bit to bit 63 - k and no two of its products meet.
constexpr std::uint8_t PackOnes(std::uint64_t values) {
    return static_cast<std::uint8_t>((values * 0x8040201008040201ull) >> 56);
}
// Four values of 0 to 3, a byte each from the lowest, into one byte, the first in the top bits.
constexpr std::uint8_t PackTwos(std::uint32_t values) {
    return static_cast<std::uint8_t>((std::uint64_t{values} * 0x40100401ull) >> 24);
}
static_assert([] {
    for (unsigned bits = 0; bits < 256; ++bits) {
        std::uint64_t ones = 0;
        for (int k = 0; k < 8; ++k) ones |= std::uint64_t{(bits >> (7 - k)) & 1} << (8 * k);
        if (PackOnes(ones) != bits) return false;
        std::uint32_t twos = 0;
        for (int k = 0; k < 4; ++k) twos |= ((bits >> (6 - 2 * k)) & 3u) << (8 * k);
        if (PackTwos(twos) != bits) return false;
    }
    return true;
}());

}  // namespace

Halftoner::Halftoner(int width, const std::array<PlaneSetup, kLanes>& setups, int threads)
    : width_(width), planes_(kLanes) {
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
                valueStep_[i][l] = lane.levels[i + 1].value - lane.levels[i].value;
            } else {
                middle_[i][l] = INT32_MAX / 2;  // never passed
            }
        }
        top_[l] = lane.levels.back().ink;
        topValue_[l] = lane.levels.back().value;
        residue_[l] = lane.levels[1].ink / kResidueShare;
        for (int b = 0; b <= 256; ++b) {
            const std::int32_t ink = std::min(kFullInk, b * 256);
            int j = 0;
            while (j + 1 < count && lane.levels[j + 1].ink <= ink) ++j;
            Tone t;
            int tone = 0;
            if (j + 1 < count) {
                const std::int64_t lo = lane.levels[j].ink, gap = lane.levels[j + 1].ink - lo;
                tone = static_cast<int>((ink - lo) * kToneClasses / gap);
                const std::int64_t nearer = std::min<std::int64_t>(ink - lo, gap - (ink - lo));
                const int stir = WeightsOf(std::clamp(tone, 0, kToneClasses - 1)).stir;
                if (ink > 0)
                    t.stirReach = static_cast<std::int32_t>(
                        stir != kStirByTone
                            ? stir * gap / 256
                            : (kLevelStir * (gap - 2 * nearer) + kMiddleStir * 2 * nearer) / 256);
            }
            // No ink and full cover keep their weights: blank paper stays blank.
            const int toneClass = std::clamp(tone, 0, kToneClasses - 1);
            for (int sway = 0; sway < kSways; ++sway) {
                t.weights = SwayedWeights(toneClass, ink > 0 && j + 1 < count ? sway : -1);
                lane.tones[static_cast<std::size_t>(sway * kTones + b)] = t;
            }
        }
    }
    // Room for each thread's group of rows, the row above the first of them, and one row to
    // spare, as a plane alone has; one thread diffuses a row in one stretch.
    const std::size_t lanePixels = static_cast<std::size_t>(width + 2) * kLanes;
    zeros_.assign(lanePixels, 0);
    stretch_ = threads > 1 ? kQuadStretch : width;
    quads_.resize(static_cast<std::size_t>(std::max(threads, 1)) * kGroupRows + 2);
    for (auto& row : quads_) {
        row = std::make_unique<QuadSlot>();
        row->below.assign(lanePixels, 0);
        row->after = zeros_.data();
        // Room for the values past the row's end that the packing reads (zero).
        for (auto& values : row->chosen) values.assign(static_cast<std::size_t>(width) + kRun, 0);
        row->kept.assign(static_cast<std::size_t>(width) + kRun, kGoesOn);
        row->blank.fill(true);
        row->settledEarly.fill(true);
        row->settled.fill(true);
        row->clean.fill(true);
    }
}

Halftoner::Halftoner(int width, PlaneSetup setup, int planeIndex, int threads)
    : Halftoner(width, {setup, setup, setup, setup}) {
    // Lane 0 is the plane; the others, given no ink, stay blank.
    planes_ = 1;
    quads_.clear();
    lanes_[0].plane = planeIndex;
    // Room for each thread's row, the row above the first of them, and one row to spare, so
    // that a row seldom waits for its room.
    ring_.resize(static_cast<std::size_t>(std::max(threads, 1)) + 2);
    for (auto& row : ring_) {
        row = std::make_unique<RowSlot>();
        row->below.assign(static_cast<std::size_t>(width) + 2, 0);
        row->chosen.assign(static_cast<std::size_t>(width) + kRun, 0);
        row->kept.assign(static_cast<std::size_t>(width) + kRun, kGoesOn);
    }
}

// One row of every lane: for each pixel the ink wanted with the error brought to it, the
// level by the stirred thresholds between levels (all compared at once), and the error left
// over spread to the pixels not yet done, ahead (to the right) in this row and in the row
// below: every row from left to right, so that a row needs of the row above only its errors
// from a few pixels ahead, and rows can overlap. Only the chain through the error ahead runs from
// one pixel to the next, and the four lanes run it side by side. Here pixels from .. to - 1 of
// the row, the errors carried on from the last of them kept in the row's slot.
template <int Thresholds, int Planes, bool LaneProducts>
[[gnu::always_inline]] inline void Halftoner::PassBody(const std::uint16_t* const ink[],
                                                       QuadSlot& row, const std::int32_t* above,
                                                       int from, int to) const {
    const std::uint16_t* in[kLanes] = {};
    const Tone* tones[kLanes];
    for (int l = 0; l < kLanes; ++l) {
        if (l < Planes) in[l] = ink[l];
        tones[l] = lanes_[l].tones.data();
    }
    const std::int32_t(*const noise)[kLanes] = row.noise;
    const Tone* const(*const sway)[kLanes] = row.sway;
    Quad middle[kMaxLevels - 1], step[kMaxLevels - 1], valueStep[kMaxLevels - 1];
    for (int t = 0; t < kMaxLevels - 1; ++t) {
        middle[t] = Load(middle_[t].data());
        step[t] = Load(step_[t].data());
        valueStep[t] = Load(valueStep_[t].data());
    }
    const Quad top = Load(top_.data()), residue = Load(residue_.data()),
               topValue = Load(topValue_.data());
    const Quad none = {}, full = none + kFullInk, byte = none + 0xFF;
    // `above` is the error from the row before (at pixel 0).
    std::int32_t* below = row.below.data() + kLanes;  // error for the row after
    std::uint8_t* const chosen[kLanes] = {row.chosen[0].data(), row.chosen[1].data(),
                                          row.chosen[2].data(), row.chosen[3].data()};
    // A blank row's values are no ink but where a pixel owed enough makes a dot.
    if constexpr (Planes == kNoInk)
        for (std::uint8_t* values : chosen)
            std::memset(values + from, 0, static_cast<std::size_t>(to - from));
    Quad carry = Load(row.carry);            // error for the next pixel of this row
    Quad belowHere = Load(row.belowHere);    // the row below at this pixel, so far
    Quad belowAhead = Load(row.belowAhead);  // the row below one pixel ahead, so far
    const int width = to;                    // runs do not cross the stretch's end
    // A row of blank paper in every lane: each pixel has the weights of no ink.
    Quad blankReach = {}, blankWeights = {};
    for (int l = 0; l < kLanes; ++l) {
        blankReach[l] = tones[l][0].stirReach;
        blankWeights[l] = tones[l][0].weights;  // no ink does not sway
    }
    // A run that would hold a pixel before this one that passes error on is not looked for.
    int runFrom = row.runFrom;
    for (int i = from; i < width; ++i) {
        const int x = i;
        if constexpr (Planes == kNoInk) {
            // On a blank row a pixel owed less than the residue, with nothing carried to it,
            // drops its debt as a run does below; most of the row goes this way, also where
            // the row above left error here and there: a run of such pixels at once where
            // there is one, else a pixel.
            if (i + kRun <= width && AllSet(carry == none)) {
                Quad owedLess = Load(above + x * kLanes) < residue;
                for (int k = 1; k < kRun; ++k) owedLess &= Load(above + (x + k) * kLanes) < residue;
                if (AllSet(owedLess)) {
                    Store(below + (x - 1) * kLanes, belowHere);
                    Store(below + x * kLanes, belowAhead);
                    for (int k = 1; k < kRun - 1; ++k) Store(below + (x + k) * kLanes, none);
                    belowHere = belowAhead = none;
                    i += kRun - 1;
                    continue;
                }
            }
            if (AllSet((Load(above + x * kLanes) < residue) & (carry == none))) {
                Store(below + (x - 1) * kLanes, belowHere);
                belowHere = belowAhead;
                belowAhead = none;
                continue;
            }
        } else if (i >= runFrom && i + kRun <= width && Plain<Planes>(in, x)) {
            // Blank paper or full cover in every plane, owed less than the residue or given
            // ink to spare by the row above: each of these pixels drops its debt (below), so
            // a run of them goes at once, the row below getting what was on its way and then
            // nothing. Much of a page goes this way.
            const int lo = x;                       // the run's leftmost pixel
            Quad blank = none - 1, covered = none;  // lanes all of no ink, of full ink
            bool plain = true;
            for (int l = 0; l < Planes; ++l) {
                std::uint64_t any = 0, all = ~std::uint64_t{0};
                for (int k = 0; k < kRun; k += 4) {
                    std::uint64_t four;
                    std::memcpy(&four, in[l] + lo + k, sizeof four);
                    any |= four;
                    all &= four;
                }
                blank[l] = any == 0 ? -1 : 0;
                covered[l] = all == ~std::uint64_t{0} ? -1 : 0;
                plain = plain && (blank[l] | covered[l]);
            }
            if (plain) {
                static_assert(kFullInk == 0xFFFF, "full cover is every bit of a pixel's ink");
                Quad owed = Load(above + x * kLanes) + carry;
                Quad kept = (blank & (owed < residue)) | (covered & (owed + full >= top));
                int lastMissed = 0;  // the last pixel of the run that passes error on
                for (int k = 1; k < kRun; ++k) {
                    owed = Load(above + (x + k) * kLanes);
                    const Quad here = (blank & (owed < residue)) | (covered & (owed + full >= top));
                    kept &= here;
                    lastMissed = AllSet(here) ? lastMissed : k;
                }
                runFrom = i + lastMissed + 1;
                if (AllSet(kept)) {
                    Store(below + (x - 1) * kLanes, belowHere);
                    Store(below + x * kLanes, belowAhead);
                    for (int k = 1; k < kRun - 1; ++k) Store(below + (x + k) * kLanes, none);
                    const Quad value = covered & topValue;
                    for (int l = 0; l < kLanes; ++l)
                        std::memset(chosen[l] + lo, static_cast<std::uint8_t>(value[l]), kRun);
                    carry = belowHere = belowAhead = none;
                    i += kRun - 1;
                    continue;
                }
            }
        }
        // The lanes without a plane stay at no ink.
        Quad wanted = {}, stirReach = {}, weights = {};
        if constexpr (Planes == kNoInk) stirReach = blankReach, weights = blankWeights;
        for (int l = 0; l < Planes; ++l) {
            wanted[l] = in[l][x];
            const Tone& t = sway[x & (kTile - 1)][l][wanted[l] >> 8];
            stirReach[l] = t.stirReach;
            weights[l] = t.weights;
        }
        const Quad reach = (stirReach * Load(noise[x & (kTile - 1)])) >> 7;
        // Without a multiplication of lanes (it takes several steps there), the product on
        // the chain is made of the share ahead's bits: a shift and a mask each.
        Quad aheadBits[kWeightBits];
        if constexpr (!LaneProducts)
            for (int b = 0; b < kWeightBits; ++b) aheadBits[b] = -((weights >> b) & 1);
        const Quad want = wanted + Load(above + x * kLanes) + carry;
        // The thresholds passed (-1 each) and the ink reached, summed in pairs to keep the
        // chain from one pixel to the next short.
        Quad over[kMaxLevels - 1] = {}, gained[kMaxLevels - 1] = {};
        for (int k = 0; k < Thresholds; ++k) {
            over[k] = want > middle[k] + reach;
            gained[k] = over[k] & step[k];
        }
        const Quad value = ((over[0] & valueStep[0]) + (over[1] & valueStep[1])) +
                           ((over[2] & valueStep[2]) + (over[3] & valueStep[3]));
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
        Quad ahead;
        if constexpr (LaneProducts) {
            ahead = (err * (weights & byte)) >> 4;
        } else {
            Quad parts[kWeightBits];
            for (int b = 0; b < kWeightBits; ++b) parts[b] = (err << b) & aheadBits[b];
            static_assert(kWeightBits == 4, "the parts are summed in pairs");
            ahead = ((parts[0] + parts[1]) + (parts[2] + parts[3])) >> 4;
        }
        const Quad behindBelow = (err * ((weights >> 8) & byte)) >> 4,
                   straightBelow = (err * (weights >> 16)) >> 4;
        carry = ahead;
        Store(below + (x - 1) * kLanes, belowHere + behindBelow);
        belowHere = belowAhead + straightBelow;
        belowAhead = err - ahead - behindBelow - straightBelow;
        for (int l = 0; l < kLanes; ++l) chosen[l][x] = static_cast<std::uint8_t>(value[l]);
    }
    Store(row.carry, carry);
    Store(row.belowHere, belowHere);
    Store(row.belowAhead, belowAhead);
    row.runFrom = runFrom;
}

// Pixels from .. to - 1 of a row of one lane of the pass above alone (the other lanes idle, or
// the one plane of a halftoner made for one), with a plain integer for each value in place of
// the lanes: the chain from one pixel to the next is shorter, and the values are the same. An
// idle lane owes nothing, so it keeps a run or a pixel whenever the residue is above nothing.
// The errors carried on from pixel to - 1 are kept in the lane's row.
template <int Thresholds, Halftoner::RowInk Ink, int Stride>
void Halftoner::PassOne(const Halftoner& h, int lane, LaneRow& row, const std::int32_t* above,
                        const std::uint16_t* in, const std::int32_t* noise, const Tone* const* sway,
                        int from, int to) {
    constexpr bool NoInk = Ink == RowInk::None;
    std::int32_t middle[kMaxLevels - 1], step[kMaxLevels - 1], valueStep[kMaxLevels - 1];
    for (int t = 0; t < kMaxLevels - 1; ++t) {
        middle[t] = h.middle_[t][lane];
        step[t] = h.step_[t][lane];
        valueStep[t] = h.valueStep_[t][lane];
    }
    const std::int32_t top = h.top_[lane], residue = h.residue_[lane];
    const bool idleKept = residue > 0;
    std::int32_t* below = row.below;
    std::uint8_t* const chosen = row.chosen;
    if constexpr (NoInk) std::memset(chosen + from, 0, static_cast<std::size_t>(to - from));
    const std::uint8_t* const kept = row.kept;
    std::int32_t carry = row.carry, belowHere = row.belowHere, belowAhead = row.belowAhead;
    auto owed = [&](int x) { return above[x * Stride]; };
    auto put = [&](int x, std::int32_t e) { below[x * Stride] = e; };
    for (int x = from; x < to; ++x) {
        if constexpr (NoInk) {
            if (x + kRun <= to && carry == 0 && idleKept) {
                bool all = true;
                for (int k = 0; k < kRun; ++k) all &= owed(x + k) < residue;
                if (all) {
                    put(x - 1, belowHere);
                    put(x, belowAhead);
                    for (int k = 1; k < kRun - 1; ++k) put(x + k, 0);
                    belowHere = belowAhead = 0;
                    x += kRun - 1;
                    continue;
                }
            }
            if (owed(x) < residue && carry == 0 && idleKept) {
                put(x - 1, belowHere);
                belowHere = belowAhead;
                belowAhead = 0;
                continue;
            }
        } else if (Ink == RowInk::Kept && kept[x] != kGoesOn) {
            // Blank paper or full cover that passes no error on, given the error ahead.
            const bool blank = in[x] == 0;
            if (blank ? owed(x) + carry < residue : owed(x) + carry + kFullInk >= top) {
                if (x + kRun <= to && (LoadLittle<8>(kept + x) & kGoesOnAny) == 0) {
                    // A run of such pixels.
                    put(x - 1, belowHere);
                    put(x, belowAhead);
                    for (int k = 1; k < kRun - 1; ++k) put(x + k, 0);
                    std::memcpy(chosen + x, kept + x, kRun);
                    carry = belowHere = belowAhead = 0;
                    x += kRun - 1;
                    continue;
                }
                put(x - 1, belowHere);
                belowHere = belowAhead;
                belowAhead = 0;
                carry = 0;
                chosen[x] = kept[x];
                continue;
            }
        }
        const std::int32_t wanted = NoInk ? 0 : in[x];
        const Tone& t = sway[x & (kTile - 1)][wanted >> 8];
        const std::int32_t reach = (t.stirReach * noise[x & (kTile - 1)]) >> 7;
        const std::int32_t want = wanted + owed(x) + carry;
        std::int32_t value = 0, reached = 0;
        for (int k = 0; k < Thresholds; ++k) {
            const bool over = want > middle[k] + reach;
            value += over ? valueStep[k] : 0;
            reached += over ? step[k] : 0;
        }
        const bool dropped = (wanted == 0 && want < residue) || (wanted == kFullInk && want >= top);
        const std::int32_t err = dropped ? 0 : want - reached;
        const std::int32_t ahead = (err * (t.weights & 0xFF)) >> 4,
                           behindBelow = (err * ((t.weights >> 8) & 0xFF)) >> 4,
                           straightBelow = (err * (t.weights >> 16)) >> 4;
        carry = ahead;
        put(x - 1, belowHere + behindBelow);
        belowHere = belowAhead + straightBelow;
        belowAhead = err - ahead - behindBelow - straightBelow;
        chosen[x] = static_cast<std::uint8_t>(value);
    }
    row.carry = carry, row.belowHere = belowHere, row.belowAhead = belowAhead;
}

template <int Thresholds, int Planes>
void Halftoner::Pass(const Halftoner& h, const std::uint16_t* const ink[], QuadSlot& row,
                     const std::int32_t* above, int from, int to) {
    h.PassBody<Thresholds, Planes, false>(ink, row, above, from, to);
}

#if QX_PRINT_AVX2
// The same pass where the processor has AVX2: three-operand instructions, a multiplication
// of four lanes in one, and lanes filled in one step each.
template <int Thresholds, int Planes>
[[gnu::target("avx2")]] void Halftoner::PassAvx2(const Halftoner& h,
                                                 const std::uint16_t* const ink[], QuadSlot& row,
                                                 const std::int32_t* above, int from, int to) {
    h.PassBody<Thresholds, Planes, true>(ink, row, above, from, to);
}
#endif

// One lane alone: which pixels from .. to - 1 of the row pass no error on, and whether any does.
template <int Stride>
bool Halftoner::MarkKept(int lane, LaneRow& row, const std::int32_t* above, const std::uint16_t* in,
                         int from, int to) const {
    const std::int32_t top = top_[lane], residue = residue_[lane];
    const std::int32_t topValue = topValue_[lane];
    std::uint8_t* const kept = row.kept;
    std::uint8_t any = 0;
    for (int x = from; x < to; ++x) {
        const std::int32_t o = above[x * Stride];
        const int blank = (in[x] == 0) & (o < residue);
        const int covered = (in[x] == kFullInk) & (o + kFullInk >= top);
        kept[x] =
            static_cast<std::uint8_t>(kGoesOn + covered * (topValue - kGoesOn) - blank * kGoesOn);
        any |= static_cast<std::uint8_t>(blank | covered);
    }
    return any != 0;
}

namespace {

// A row of a plane alone is diffused a stretch of this many pixels at a time, each once the
// row above is this far ahead of its end.
constexpr int kStretch = 512, kLead = 8;
static_assert(kStretch % kRun == 0, "runs of pixels do not cross a stretch's end");

// Waits until a row's progress reaches `target`: the row above is mostly a stretch's work
// (a few microseconds) from it, about what it takes to sleep and be woken, so a few spins
// first.
constexpr int kSpins = 256;
void WaitFor(const std::atomic<std::int64_t>& progress, std::int64_t target) {
    for (int spin = 0; spin < kSpins; ++spin) {
        if (progress.load(std::memory_order_acquire) >= target) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    for (std::int64_t now = progress.load(std::memory_order_acquire); now < target;
         now = progress.load(std::memory_order_acquire))
        progress.wait(now, std::memory_order_acquire);
}

void Publish(std::atomic<std::int64_t>& progress, std::int64_t value) {
    progress.store(value, std::memory_order_release);
    progress.notify_all();
}

}  // namespace

void Halftoner::RowAt(int y, const std::uint16_t* in, std::uint8_t* packed) noexcept {
    const int size = static_cast<int>(ring_.size());
    RowSlot& row = *ring_[static_cast<std::size_t>(y % size)];
    const RowSlot& above = *ring_[static_cast<std::size_t>((y + size - 1) % size)];
    const std::int64_t stride = std::int64_t{width_} + 2, done = std::int64_t{width_} + 1;
    const std::int64_t here = y * stride, aboveAt = (std::int64_t{y} - 1) * stride;
    // The slot's rows before: the row that wrote it and the row after that, which read it.
    WaitFor(ring_[static_cast<std::size_t>((y + 1) % size)]->progress,
            (std::int64_t{y} - size + 1) * stride + done);
    row.progress.store(here, std::memory_order_relaxed);
    const bool blank = in[0] == 0 && std::memcmp(in, in + 1, (width_ - 1) * sizeof *in) == 0;
    if (blank) {
        // Blank paper with no error brought to it: every value is 0 and no error goes on.
        WaitFor(above.progress, aboveAt + done);
        if (above.settled) {
            std::fill(row.below.begin(), row.below.end(), 0);
            std::memset(packed, 0, static_cast<std::size_t>(rowBytes()));
            row.settled = true;
            Publish(row.progress, here + done);
            return;
        }
    }
    std::int32_t noise[kTile];
    const Tone* sway[kTile];
    Noise(0, y, noise, sway);
    const std::int32_t* owed = above.below.data() + 1;
    LaneRow lane{row.below.data() + 1, row.chosen.data(), row.kept.data()};
    for (int from = 0; from < width_; from += kStretch) {
        const int to = std::min(width_, from + kStretch);
        WaitFor(above.progress, to + kLead >= width_ ? aboveAt + done : aboveAt + to + kLead);
        LaneStretch<1>(0, lane, owed, in, blank, noise, sway, from, to);
        if (to < width_) Publish(row.progress, here + to);
    }
    lane.below[width_ - 1] = lane.belowHere;
    lane.below[width_] = lane.belowAhead;
    // Blank paper mostly drops what it is owed: the rows after it may then owe nothing.
    row.settled = blank && std::all_of(row.below.begin(), row.below.end(),
                                       [](std::int32_t e) { return e == 0; });
    Pack(row.chosen.data(), lanes_[0].bits, packed);
    Publish(row.progress, here + done);
}

// The noise and the sways of a lane's plane in row y, for each column of the tile, each sway
// as the lane's tones of that sway: the planes' noises apart, down and across, their sways
// down.
void Halftoner::Noise(int lane, int y, std::int32_t* noise, const Tone** sway) const {
    const unsigned plane = static_cast<unsigned>(lanes_[static_cast<std::size_t>(lane)].plane);
    const unsigned row = (static_cast<unsigned>(y) + 17 * plane) % kTile;
    const std::int8_t* stir = kStirTile[row];
    for (unsigned x = 0; x < kTile; ++x) {
        noise[x] = stir[(x + 23 * plane) % kTile];
        sway[x] = lanes_[static_cast<std::size_t>(lane)].tones.data() + kSwayTile[row][x] * kTones;
    }
}

// A stretch of one lane's row by the pass for its thresholds and what ink the stretch has.
template <int Stride>
void Halftoner::LaneStretch(int lane, LaneRow& row, const std::int32_t* above,
                            const std::uint16_t* in, bool blank, const std::int32_t* noise,
                            const Tone* const* sway, int from, int to) const {
    using OneFunction =
        void (*)(const Halftoner&, int, LaneRow&, const std::int32_t*, const std::uint16_t*,
                 const std::int32_t*, const Tone* const*, int, int);
#define QX_ONE(THRESHOLDS)                                         \
    {                                                              \
        &Halftoner::PassOne<THRESHOLDS, RowInk::None, Stride>,     \
            &Halftoner::PassOne<THRESHOLDS, RowInk::Some, Stride>, \
            &Halftoner::PassOne<THRESHOLDS, RowInk::Kept, Stride>  \
    }
    static constexpr OneFunction kOne[kMaxLevels][3] = {
        {}, QX_ONE(1), QX_ONE(2), QX_ONE(3), QX_ONE(4)};
#undef QX_ONE
    const RowInk ink = blank                                              ? RowInk::None
                       : MarkKept<Stride>(lane, row, above, in, from, to) ? RowInk::Kept
                                                                          : RowInk::Some;
    const auto& levels = lanes_[static_cast<std::size_t>(lane)].levels;
    kOne[levels.size() - 1][static_cast<int>(ink)](*this, lane, row, above, in, noise, sway, from,
                                                   to);
}

// The end of the next stretch of a four-lane row from pixel `from`: as far as the row above
// (its progress, and where its row begins) has diffused, less the pixels whose errors below
// it may still add to, up to a stretch and at least a few runs of pixels; waiting for them, or
// (`wait` false) 0 while the row above has not come that far.
int Halftoner::NextStretch(const std::atomic<std::int64_t>& above, std::int64_t aboveAt, int from,
                           bool wait) const noexcept {
    const std::int64_t done = std::int64_t{width_} + 1;
    const int most = std::min(width_, from + stretch_), least = std::min(width_, from + kLeast);
    const std::int64_t needed = least + kLead >= width_ ? aboveAt + done : aboveAt + least + kLead;
    if (wait) {
        WaitFor(above, needed);
    } else if (above.load(std::memory_order_acquire) < needed) {
        return 0;
    }
    const std::int64_t reached = above.load(std::memory_order_acquire) - aboveAt;
    if (reached >= done) return most;
    return static_cast<int>(std::clamp<std::int64_t>(reached - kLead, least, most));
}

void Halftoner::Row(const std::uint16_t* const ink[], std::uint8_t* const packed[]) {
    if (planes_ == 1) {
        RowAt(row_++, ink[0], packed[0]);
    } else {
        RowAt(row_++, ink, packed);
    }
}

void Halftoner::RowAt(int y, const std::uint16_t* const ink[],
                      std::uint8_t* const packed[]) noexcept {
    RowPlanes row;
    for (int l = 0; l < kLanes; ++l) row.ink[l] = ink[l], row.packed[l] = packed[l];
    RowsAt(y, 1, &row);
}

// A row of the four lanes in work on this thread: how it goes, and how far it has come.
struct Halftoner::QuadWork {
    int y = 0, active = 0, only = 0, at = 0;  // at: its pixels done, or -1 once it is done
    bool clear = false;
    LaneRow lane{};
    std::int32_t noise[kTile];  // the one lane's
    const Tone* sway[kTile];
    using PassFunction = void (*)(const Halftoner&, const std::uint16_t* const[], QuadSlot&,
                                  const std::int32_t*, int, int);
    PassFunction pass = nullptr;
};

// Rows y .. y + count - 1: each row begun in turn, then their stretches of pixels diffused
// across the rows by turns, each row a little behind the one above it, so that the errors one
// leaves the next are still in this thread's cache; only the first waits for another thread's
// row. A lane blank with no error brought to it has every value 0 and passes no error on (no
// threshold is stirred at no ink), so the pass would only write zeros there: with no other
// lane left the row is zeros, with one that lane goes alone. A blank lane the row above leaves
// error in, or may (the row above it left error there and neither is done yet), goes with the
// others: the pass gives it the same zeros, and no row waits for the row above to end.
void Halftoner::RowsAt(int y, int count, const RowPlanes rows[]) noexcept {
    QuadWork work[kGroupRows];
    for (int i = 0; i < count; ++i) {
        work[i].y = y + i;
        BeginQuad(rows[i], work[i]);
    }
    for (bool left = true; left;) {
        left = false;
        for (int i = 0; i < count; ++i) {
            if (work[i].at < 0) continue;
            StepQuad(rows[i], work[i], i == 0 || work[i - 1].at < 0);
            left |= work[i].at >= 0;
        }
    }
}

// Whether the rows above row y (begun) leave no error in lane l: up the rows blank there to one
// known to leave none, as it began or once done (the rows blank below a row that leaves none
// leave none), within the rows whose slots this row's beginning keeps (a slot is taken again
// only by a row after this one).
bool Halftoner::SettledAbove(int y, int l) const noexcept {
    const int size = static_cast<int>(quads_.size());
    const std::int64_t stride = std::int64_t{width_} + 2, done = std::int64_t{width_} + 1;
    for (int j = 1; j < size; ++j) {
        if (y - j < 0) return true;  // above the page
        const QuadSlot& r = *quads_[static_cast<std::size_t>((y - j) % size)];
        if (!r.blank[l]) return false;
        if (r.settledEarly[l]) return true;
        if (r.progress.load(std::memory_order_acquire) >= (y - j) * stride + done)
            return r.settled[l];
    }
    return false;
}

void Halftoner::BeginQuad(const RowPlanes& planes, QuadWork& w) noexcept {
    const int y = w.y, size = static_cast<int>(quads_.size());
    QuadSlot& row = *quads_[static_cast<std::size_t>(y % size)];
    const QuadSlot& above = *quads_[static_cast<std::size_t>((y + size - 1) % size)];
    const std::int64_t stride = std::int64_t{width_} + 2, done = std::int64_t{width_} + 1;
    const std::int64_t here = y * stride, aboveAt = (std::int64_t{y} - 1) * stride;
    // The slot's rows before: the row that wrote it and the row after that, which read it.
    WaitFor(quads_[static_cast<std::size_t>((y + 1) % size)]->progress,
            (std::int64_t{y} - size + 1) * stride + done);
    WaitFor(above.progress, aboveAt);  // the row above has begun: its lanes are known
    w.active = 0;
    for (int l = 0; l < kLanes; ++l) {
        const std::uint16_t* in = planes.ink[l];
        const bool blank = in[0] == 0 && std::memcmp(in, in + 1, (width_ - 1) * sizeof *in) == 0;
        const bool settledAbove = blank && SettledAbove(y, l);
        row.blank[l] = blank;
        row.settledEarly[l] = row.settled[l] = blank && settledAbove;
        if (!row.settledEarly[l]) ++w.active, w.only = l;
    }
    if (w.active == 0) {
        row.after = zeros_.data();
        for (int l = 0; l < planes_; ++l) std::memset(planes.packed[l], 0, rowBytes(l));
        Publish(row.progress, here + done);
        w.at = -1;
        return;
    }
    row.after = row.below.data();
    std::memset(row.carry, 0, sizeof row.carry);
    std::memset(row.belowHere, 0, sizeof row.belowHere);
    std::memset(row.belowAhead, 0, sizeof row.belowAhead);
    row.runFrom = 0;
    for (int l = 0; l < kLanes; ++l) {
        std::int32_t noise[kTile];
        const Tone* sway[kTile];
        Noise(l, y, noise, sway);
        for (int x = 0; x < kTile; ++x) row.noise[x][l] = noise[x], row.sway[x][l] = sway[x];
    }
    w.at = 0;
    if (w.active == 1) {
        // The one lane alone, the others' errors nothing: cleared where the slot's last row
        // left any.
        for (int x = 0; x < kTile; ++x)
            w.noise[x] = row.noise[x][w.only], w.sway[x] = row.sway[x][w.only];
        w.lane = LaneRow{row.below.data() + kLanes + w.only,
                         row.chosen[static_cast<std::size_t>(w.only)].data(), row.kept.data()};
        w.clear = false;
        for (int l = 0; l < kLanes; ++l) w.clear |= l != w.only && !row.clean[l];
    } else {
        // The pass for the processor, the lanes' most thresholds and whether any has ink.
#define QX_PLANES(PASS, THRESHOLDS) \
    { &Halftoner::PASS<THRESHOLDS, kNoInk>, &Halftoner::PASS<THRESHOLDS, kLanes> }
#define QX_PASSES(PASS) \
    { {}, QX_PLANES(PASS, 1), QX_PLANES(PASS, 2), QX_PLANES(PASS, 3), QX_PLANES(PASS, 4) }
        static constexpr QuadWork::PassFunction kPasses[][kMaxLevels][2] = {
            QX_PASSES(Pass),
#if QX_PRINT_AVX2
            QX_PASSES(PassAvx2),
#endif
        };
#undef QX_PASSES
#undef QX_PLANES
        const bool blank = row.blank[0] && row.blank[1] && row.blank[2] && row.blank[3];
        w.pass = kPasses[MachineHasAvx2() ? 1 : 0][thresholds_][blank ? 0 : 1];
    }
    row.progress.store(here, std::memory_order_release);
}

// The row's next stretch of pixels, as far as the row above lets it (waiting for that, or
// none); the row's end once its last pixel is done.
void Halftoner::StepQuad(const RowPlanes& planes, QuadWork& w, bool wait) noexcept {
    const int y = w.y, size = static_cast<int>(quads_.size());
    QuadSlot& row = *quads_[static_cast<std::size_t>(y % size)];
    const QuadSlot& above = *quads_[static_cast<std::size_t>((y + size - 1) % size)];
    const std::int64_t stride = std::int64_t{width_} + 2, done = std::int64_t{width_} + 1;
    const std::int64_t here = y * stride, aboveAt = (std::int64_t{y} - 1) * stride;
    const int from = w.at, to = NextStretch(above.progress, aboveAt, from, wait);
    if (to == 0) return;
    const std::int32_t* owed = above.after + kLanes;
    std::int32_t* below = row.below.data() + kLanes;
    if (w.active == 1) {
        if (w.clear)
            std::memset(below + (from - 1) * kLanes, 0,
                        sizeof *below * kLanes * static_cast<std::size_t>(to - from));
        LaneStretch<kLanes>(w.only, w.lane, owed + w.only, planes.ink[w.only],
                            row.blank[static_cast<std::size_t>(w.only)], w.noise, w.sway, from, to);
    } else {
        w.pass(*this, planes.ink, row, owed, from, to);
    }
    w.at = to;
    if (to < width_) {
        Publish(row.progress, here + to);
        return;
    }
    if (w.active == 1) {
        if (w.clear) std::memset(below + (width_ - 1) * kLanes, 0, sizeof *below * kLanes * 2);
        w.lane.below[(width_ - 1) * kLanes] = w.lane.belowHere;
        w.lane.below[width_ * kLanes] = w.lane.belowAhead;
    } else {
        std::memcpy(below + (width_ - 1) * kLanes, row.belowHere, sizeof row.belowHere);
        std::memcpy(below + width_ * kLanes, row.belowAhead, sizeof row.belowAhead);
    }
    // Blank paper mostly drops what it is owed: the rows after it may then owe nothing.
    for (int l = 0; l < kLanes; ++l) {
        if (row.blank[l] && !row.settled[l]) {
            bool none = true;
            for (std::size_t i = static_cast<std::size_t>(l); i < row.below.size(); i += kLanes)
                none &= row.below[i] == 0;
            row.settled[l] = none;
        }
        row.clean[l] = row.settled[l] || (w.active == 1 && l != w.only);
    }
    for (int l = 0; l < planes_; ++l) {
        if (w.active == 1 && l != w.only) {
            std::memset(planes.packed[l], 0, static_cast<std::size_t>(rowBytes(l)));
        } else {
            Pack(row.chosen[static_cast<std::size_t>(l)].data(), lanes_[l].bits, planes.packed[l]);
        }
    }
    Publish(row.progress, here + done);
    w.at = -1;
}

// A row's values, a byte a pixel, packed `bits` a pixel, first pixel in the top bits (the
// values past the row's end stay 0).
void Halftoner::Pack(const std::uint8_t* c, int bits, std::uint8_t* out) const {
    const int bytes = (width_ * bits + 7) / 8;
    switch (bits) {
        case 1:
            for (int i = 0; i < bytes; ++i, c += 8) out[i] = PackOnes(LoadLittle<8>(c));
            break;
        case 2:
            for (int i = 0; i < bytes; ++i, c += 4)
                out[i] = PackTwos(static_cast<std::uint32_t>(LoadLittle<4>(c)));
            break;
        default:
            for (int i = 0; i < bytes; ++i, c += 2)
                out[i] = static_cast<std::uint8_t>(c[0] << 4 | c[1]);
            break;
    }
}

}  // namespace qxprint::detail
