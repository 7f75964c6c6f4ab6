// Dot-pattern substitution: the random patterns of modes 1 and 2, drawn from the context's
// generator, and the alternating patterns of mode 3.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "context.h"
#include "qxcore/rasterout_patterns.h"
#include "scan.h"

namespace qxro {
namespace {

using patterns::Alternatives;
using patterns::kMode1;
using patterns::kMode2;
using patterns::kMode3First;
using patterns::kMode3Second;

// The generator: state' = state * kLcgMul + kLcgAdd; a draw is bits 16-30 of the new state.
constexpr std::uint32_t kLcgMul = 214013u;
constexpr std::uint32_t kLcgAdd = 2531011u;
constexpr int kDrawShift = 16;
constexpr std::uint32_t kDrawMask = 0x7FFF;

constexpr std::uint32_t DrawOf(std::uint32_t state) { return (state >> kDrawShift) & kDrawMask; }

// The generator step of NextRandom on a state held by the caller.
inline int Draw(std::uint32_t* state) {
    *state = *state * kLcgMul + kLcgAdd;
    return static_cast<int>(DrawOf(*state));
}

// The step over kDrawLanes draws at once: state'' = state * mul + add, the generator run
// kDrawLanes times.
constexpr int kDrawLanes = 8;
constexpr std::uint32_t LcgPowerMul(int k) {
    std::uint32_t m = 1;
    for (int i = 0; i < k; ++i) m *= kLcgMul;
    return m;
}
constexpr std::uint32_t LcgPowerAdd(int k) {
    std::uint32_t a = 0;
    for (int i = 0; i < k; ++i) a = a * kLcgMul + kLcgAdd;
    return a;
}
constexpr std::uint32_t kLaneMul = LcgPowerMul(kDrawLanes);
constexpr std::uint32_t kLaneAdd = LcgPowerAdd(kDrawLanes);

// What a draw picks: the random index draw / (32767 / count + 1) among two, four or six
// alternatives. Among four it is draw >> 13 (the divisor 8192), among two its upper bit of
// those, among six (draw * 49147) >> 28 (exact for every draw from 0 to 32767). A draw is kept
// as one byte holding the index among four in bits 0-1 and the index among six in bits 2-4.
constexpr int kPickOfFourShift = 13;
constexpr int kPickOfSixShift = 2;
constexpr std::uint32_t kPickOfSixMul = 49147u;
constexpr int kPickOfSixMulShift = 28;
constexpr std::uint8_t PickByte(std::uint32_t draw) {
    return static_cast<std::uint8_t>((draw >> kPickOfFourShift) |
                                     ((draw * kPickOfSixMul) >> kPickOfSixMulShift)
                                         << kPickOfSixShift);
}
constexpr int kPickValues = 32;

static_assert([] {
    for (std::uint32_t d = 0; d < 32768; ++d) {
        const int pick = PickByte(d);
        if ((pick & 3) != static_cast<int>(d / (32767 / 4 + 1)) ||
            ((pick & 3) >> 1) != static_cast<int>(d / (32767 / 2 + 1)) ||
            (pick >> kPickOfSixShift) != static_cast<int>(d / (32767 / 6 + 1)))
            return false;
    }
    return true;
}());

// The alternative of nibble value v that a pick byte selects.
constexpr int Alternative(const Alternatives& a, int pick) {
    switch (a.count) {
        case 2:
            return a.pattern[(pick & 3) >> 1];
        case 4:
            return a.pattern[pick & 3];
        case 6:  // pick bytes with an index of 6 or 7 among six are never made
            return a.pattern[std::min(pick >> kPickOfSixShift, 5)];
        default:
            return a.pattern[0];
    }
}

// Modes 1 and 2 as tables: for each nibble value and pick byte, the pattern (in the high
// nibble for the high-nibble table); for each byte, how many draws its two nibbles take
// (bits 1-2) and whether the high nibble takes one (bit 0).
// For the vector form, by nibble value: 0xFF where the value has two, four or six
// alternatives, and 1 where it draws.
struct RandomTables {
    std::array<std::array<std::uint8_t, kPickValues>, 16> high, low;
    std::array<std::uint8_t, 256> draws;
    std::array<std::uint8_t, 16> ofTwo, ofFour, ofSix, drawing;
    // Where every alternative is the value with bits added by the index among four (bit 0 of
    // the pick adds `bit0`, bit 1 adds `bit1`), as in mode 1: those bits, and true. The values
    // fall into at most four classes by those bits: for each value its class times four, and
    // for each class times four plus an index the bits added (in the low nibble, and in the
    // high one).
    std::array<std::uint8_t, 16> bit0, bit1;
    std::array<std::uint8_t, 16> bitClass, classBits, classBitsHigh;
    bool byBits;
    // The alternatives of every value in one table of 16 (values with the same ones sharing
    // them), and for each value where its own start; true when they fit.
    std::array<std::uint8_t, 16> patterns, patternStart;
    bool packed;
};

constexpr RandomTables MakeRandomTables(const Alternatives* table) {
    RandomTables t{};
    for (int v = 0; v < 16; ++v)
        for (int pick = 0; pick < kPickValues; ++pick) {
            const int pattern = Alternative(table[v], pick);
            t.high[v][pick] = static_cast<std::uint8_t>(pattern << 4);
            t.low[v][pick] = static_cast<std::uint8_t>(pattern);
        }
    for (int b = 0; b < 256; ++b) {
        const int h = table[b >> 4].count > 1, l = table[b & 0x0F].count > 1;
        t.draws[b] = static_cast<std::uint8_t>(h | (h + l) << 1);
    }
    for (int v = 0; v < 16; ++v) {
        const int count = table[v].count;
        t.ofTwo[v] = count == 2 ? 0xFF : 0;
        t.ofFour[v] = count == 4 ? 0xFF : 0;
        t.ofSix[v] = count == 6 ? 0xFF : 0;
        t.drawing[v] = count > 1;
    }
    t.byBits = true;
    for (int v = 0; v < 16; ++v) {
        const Alternatives& a = table[v];
        if (a.count == 2) t.bit1[v] = static_cast<std::uint8_t>(a.pattern[1] ^ a.pattern[0]);
        if (a.count == 4) {
            t.bit0[v] = static_cast<std::uint8_t>(a.pattern[1] ^ a.pattern[0]);
            t.bit1[v] = static_cast<std::uint8_t>(a.pattern[2] ^ a.pattern[0]);
        }
        for (int pick = 0; pick < 4; ++pick) {
            const int built = v | ((pick & 1) ? t.bit0[v] : 0) | ((pick & 2) ? t.bit1[v] : 0);
            if (a.count > 4 || (a.count > 1 && (a.pattern[0] != v || (t.bit0[v] & t.bit1[v]))) ||
                (a.count == 1 && a.pattern[0] != v) || built != Alternative(a, pick))
                t.byBits = false;
        }
    }
    int classes = 0;
    for (int v = 0; v < 16; ++v) {
        int c = 0;
        while (c < classes &&
               (t.classBits[4 * c + 1] != t.bit0[v] || t.classBits[4 * c + 2] != t.bit1[v]))
            ++c;
        if (c == classes) {
            if (classes == 4) {
                t.byBits = false;
                break;
            }
            ++classes;
            for (int pick = 0; pick < 4; ++pick) {
                const int bits = ((pick & 1) ? t.bit0[v] : 0) | ((pick & 2) ? t.bit1[v] : 0);
                t.classBits[4 * c + pick] = static_cast<std::uint8_t>(bits);
                t.classBitsHigh[4 * c + pick] = static_cast<std::uint8_t>(bits << 4);
            }
        }
        t.bitClass[v] = static_cast<std::uint8_t>(4 * c);
    }
    int used = 0;
    t.packed = true;
    for (int v = 0; v < 16 && t.packed; ++v) {
        const Alternatives& a = table[v];
        int start = 0;
        while (start < v && !(table[start].count == a.count &&
                              std::equal(a.pattern, a.pattern + a.count, table[start].pattern)))
            ++start;
        if (start < v) {
            t.patternStart[v] = t.patternStart[start];
        } else if (used + a.count > 16) {
            t.packed = false;
        } else {
            t.patternStart[v] = static_cast<std::uint8_t>(used);
            for (int j = 0; j < a.count; ++j)
                t.patterns[used++] = static_cast<std::uint8_t>(a.pattern[j]);
        }
    }
    return t;
}
constexpr RandomTables kMode1Tables = MakeRandomTables(kMode1);
constexpr RandomTables kMode2Tables = MakeRandomTables(kMode2);
// Mode 1's alternatives are built by bits: its draws need only the index among four. Mode 2's
// fit in one table of 16.
static_assert(kMode1Tables.byBits && !kMode2Tables.byBits && kMode2Tables.packed);

// The generator's state after n more steps from `state`: the steps composed by squaring.
constexpr std::uint32_t Advance(std::uint32_t state, std::uint32_t n) {
    std::uint32_t mul = kLcgMul, add = kLcgAdd;  // one step, then two, four, ...
    for (; n != 0; n >>= 1) {
        if (n & 1) state = state * mul + add;
        add = add * mul + add;
        mul *= mul;
    }
    return state;
}
static_assert(Advance(1, 1) == 1 * kLcgMul + kLcgAdd && Advance(7, 0) == 7 &&
              Advance(5, 1000) == Advance(Advance(5, 999), 1) &&
              Advance(5, 8) == 5 * kLaneMul + kLaneAdd);

// The pick byte of a draw, or where only the index among four (and two) is asked for, as in
// mode 1, that index alone: bits 29-30 of the state, without the multiplication for six.
template <bool kFourOnly>
constexpr std::uint8_t PickOf(std::uint32_t state) {
    if constexpr (kFourOnly) return static_cast<std::uint8_t>(DrawOf(state) >> kPickOfFourShift);
    return PickByte(DrawOf(state));
}

// Makes the pick bytes of the n draws after `state` (n a multiple of kDrawLanes); returns the
// state after them.
template <bool kFourOnly>
std::uint32_t MakePicks(std::uint8_t* picks, int n, std::uint32_t state) {
    std::uint32_t lanes[kDrawLanes];
    for (auto& lane : lanes) lane = state = state * kLcgMul + kLcgAdd;
    for (int k = 0; k < n; k += kDrawLanes)
        for (int j = 0; j < kDrawLanes; ++j) {
            picks[k + j] = PickOf<kFourOnly>(lanes[j]);
            lanes[j] = lanes[j] * kLaneMul + kLaneAdd;
        }
    return Advance(state, static_cast<std::uint32_t>(n - kDrawLanes));
}

#if QX_SCAN_AVX2
// The draws the vector form makes at a time (four vectors of eight lanes), and for lane j the
// step from a state to the one j + 1 draws later.
constexpr int kVectorDraws = 4 * kDrawLanes;
constexpr auto kLaneSteps = [] {
    std::array<std::array<std::uint32_t, kVectorDraws>, 2> steps{};  // multipliers, addends
    for (int j = 0; j < kVectorDraws; ++j) {
        steps[0][j] = LcgPowerMul(j + 1);
        steps[1][j] = LcgPowerAdd(j + 1);
    }
    return steps;
}();

// PickOf of eight generator states, in 32-bit lanes.
template <bool kFourOnly>
[[gnu::target("avx2")]] inline __m256i PickLanes(__m256i state) {
    const __m256i d = _mm256_and_si256(_mm256_srli_epi32(state, kDrawShift),
                                       _mm256_set1_epi32(static_cast<int>(kDrawMask)));
    if constexpr (kFourOnly) return _mm256_srli_epi32(d, kPickOfFourShift);
    const __m256i six =
        _mm256_srli_epi32(_mm256_mullo_epi32(d, _mm256_set1_epi32(static_cast<int>(kPickOfSixMul))),
                          kPickOfSixMulShift);
    return _mm256_or_si256(_mm256_srli_epi32(d, kPickOfFourShift),
                           _mm256_slli_epi32(six, kPickOfSixShift));
}

// The same with 32 draws in four vectors of eight lanes at a time, the lanes started from
// `state` by the steps of kLaneSteps (n a multiple of kVectorDraws).
template <bool kFourOnly>
[[gnu::target("avx2")]] std::uint32_t MakePicksAvx2(std::uint8_t* picks, int n,
                                                    std::uint32_t state) {
    __m256i lanes[4];
    const __m256i start = _mm256_set1_epi32(static_cast<int>(state));
    for (int v = 0; v < 4; ++v) {
        const auto* mul = reinterpret_cast<const __m256i*>(kLaneSteps[0].data() + v * kDrawLanes);
        const auto* add = reinterpret_cast<const __m256i*>(kLaneSteps[1].data() + v * kDrawLanes);
        lanes[v] = _mm256_add_epi32(_mm256_mullo_epi32(start, _mm256_loadu_si256(mul)),
                                    _mm256_loadu_si256(add));
    }
    const __m256i mul = _mm256_set1_epi32(static_cast<int>(LcgPowerMul(kVectorDraws)));
    const __m256i add = _mm256_set1_epi32(static_cast<int>(LcgPowerAdd(kVectorDraws)));
    // The packs leave the groups of four draws of the vectors a, b, c, d as a0 b0 c0 d0 in the
    // lower half and a1 b1 c1 d1 in the upper; the permutation puts them in draw order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (int k = 0; k < n; k += kVectorDraws) {
        const __m256i ab =
            _mm256_packus_epi32(PickLanes<kFourOnly>(lanes[0]), PickLanes<kFourOnly>(lanes[1]));
        const __m256i cd =
            _mm256_packus_epi32(PickLanes<kFourOnly>(lanes[2]), PickLanes<kFourOnly>(lanes[3]));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(ab, cd), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(picks + k), bytes);
        for (auto& lane : lanes) lane = _mm256_add_epi32(_mm256_mullo_epi32(lane, mul), add);
    }
    return Advance(state, static_cast<std::uint32_t>(n));
}
#endif

// The generator's draws ahead of the bytes: the draws are one fixed sequence whatever the
// bytes, so they are made many at a time and kept as pick bytes in the context's cache; the
// bytes take them in order, and the generator's state is worked out from how many they took.
// The picks are a function of the generator's state alone, so the cache serves the next call
// when it starts from the state this one leaves (the next line of the page) and is made
// afresh otherwise.
class DrawStream {
  public:
    static constexpr int kAhead = kDrawCacheSize / 2;  // the most draws Ahead promises

    // `fourOnly`: the picks hold only the index among four (PickOf); `wide`: the draws are
    // made with 32-byte vectors (the processor has them).
    DrawStream(DrawCache* cache, std::uint32_t state, bool fourOnly, bool wide)
        : c_(*cache), start_(state) {
        const auto kind = static_cast<std::int16_t>(1 + fourOnly + 2 * wide);
        if (c_.kind != kind || c_.state != state) {
            c_.kind = kind;
            c_.state = c_.made = state;
            c_.pos = c_.filled = 0;
        }
    }

    // The next kAhead draws, made when fewer lie ahead.
    const std::uint8_t* Ahead() {
        if (c_.filled - c_.pos < kAhead) Refill();
        return c_.picks + c_.pos;
    }
    // Takes n draws from the front.
    void Take(int n) {
        c_.pos = static_cast<std::int16_t>(c_.pos + n);
        taken_ += static_cast<std::uint32_t>(n);
    }
    // The generator's state after the draws taken; the cache starts from there next time.
    std::uint32_t Finish() {
        c_.state = Advance(start_, taken_);
        return c_.state;
    }

  private:
    // Moves the draws not taken to the front and makes draws behind them to the end.
    void Refill() {
        const int keep = c_.filled - c_.pos;
        std::memmove(c_.picks, c_.picks + c_.pos, static_cast<std::size_t>(keep));
        c_.pos = 0;
        const bool fourOnly = (c_.kind - 1) & 1, wide = (c_.kind - 1) & 2;
        int n = (kDrawCacheSize - keep) / kDrawLanes * kDrawLanes;
#if QX_SCAN_AVX2
        if (wide) {
            n = (kDrawCacheSize - keep) / kVectorDraws * kVectorDraws;
            c_.made = fourOnly ? MakePicksAvx2<true>(c_.picks + keep, n, c_.made)
                               : MakePicksAvx2<false>(c_.picks + keep, n, c_.made);
        } else
#endif
            c_.made = fourOnly ? MakePicks<true>(c_.picks + keep, n, c_.made)
                               : MakePicks<false>(c_.picks + keep, n, c_.made);
        (void)wide;
        c_.filled = static_cast<std::int16_t>(keep + n);
    }

    DrawCache& c_;
    std::uint32_t start_;      // the state before the first draw of this call
    std::uint32_t taken_ = 0;  // draws taken in this call
};

#if QX_SCAN_AVX2
// A 16-byte table in both halves of a vector, for look-ups by _mm256_shuffle_epi8.
[[gnu::target("avx2")]] inline __m256i Broadcast16(const std::uint8_t* table) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
}

// Mode 2 on 16 bytes at a time: the 32 nibbles in order (eight bytes in each half of a
// vector), the draw each takes found by a running count of the nibbles before it that draw,
// its pick byte fetched from the stream by that count, its index among its alternatives made
// from the pick byte, and its alternative looked up at once in the table of them all, at the
// value's start plus that index. The draws of the lower half come before
// those of the upper half. `end - i` is a multiple of 16; returns the draws taken.
[[gnu::target("avx2")]] int RandomVectors(std::uint8_t* bytes, int i, int end,
                                          const RandomTables& t, const std::uint8_t* pick) {
    const __m256i patterns = Broadcast16(t.patterns.data());
    const __m256i patternStart = Broadcast16(t.patternStart.data());
    const __m256i ofTwo = Broadcast16(t.ofTwo.data()), ofFour = Broadcast16(t.ofFour.data());
    const __m256i ofSix = Broadcast16(t.ofSix.data()), drawing = Broadcast16(t.drawing.data());
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m256i one = _mm256_set1_epi8(1), three = _mm256_set1_epi8(3);
    const __m256i seven = _mm256_set1_epi8(7);
    const __m256i weights = _mm256_set1_epi16(0x0110);  // high nibble * 16 + low nibble
    int pos = 0;
    for (; i < end; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
        const __m128i lo = _mm_and_si128(v, nibble);
        const __m256i nib = _mm256_set_m128i(_mm_unpackhi_epi8(hi, lo), _mm_unpacklo_epi8(hi, lo));
        const __m256i draws = _mm256_shuffle_epi8(drawing, nib);
        __m256i before = _mm256_add_epi8(draws, _mm256_slli_si256(draws, 1));
        before = _mm256_add_epi8(before, _mm256_slli_si256(before, 2));
        before = _mm256_add_epi8(before, _mm256_slli_si256(before, 4));
        before = _mm256_add_epi8(before, _mm256_slli_si256(before, 8));
        before = _mm256_sub_epi8(before, draws);
        const auto mask =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(draws, 7)));
        const int lower = std::popcount(mask & 0xFFFFu), upper = std::popcount(mask >> 16);
        const __m256i window =
            _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(pick + pos + lower),
                                reinterpret_cast<const __m128i*>(pick + pos));
        const __m256i g = _mm256_shuffle_epi8(window, before);
        const __m256i index = _mm256_or_si256(
            _mm256_or_si256(
                _mm256_and_si256(_mm256_and_si256(_mm256_srli_epi16(g, 1), one),
                                 _mm256_shuffle_epi8(ofTwo, nib)),
                _mm256_and_si256(_mm256_and_si256(g, three), _mm256_shuffle_epi8(ofFour, nib))),
            _mm256_and_si256(_mm256_and_si256(_mm256_srli_epi16(g, kPickOfSixShift), seven),
                             _mm256_shuffle_epi8(ofSix, nib)));
        const __m256i out = _mm256_shuffle_epi8(
            patterns, _mm256_add_epi8(_mm256_shuffle_epi8(patternStart, nib), index));
        const __m256i words = _mm256_maddubs_epi16(out, weights);
        const __m256i packed = _mm256_packus_epi16(words, words);
        const __m128i result =
            _mm_unpacklo_epi64(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), result);
        pos += lower + upper;
    }
    return pos;
}

// The picks at draw indices 0 to 31 of each half, from two windows of 16 a half: the first is
// looked up by the index plus 0x70 (whose high bit, set from index 16 on, gives 0), the second
// by the index less 16 (likewise below 16).
[[gnu::target("avx2")]] inline __m256i PicksAt(__m256i w0, __m256i w1, __m256i index) {
    return _mm256_or_si256(_mm256_shuffle_epi8(w0, _mm256_add_epi8(index, _mm256_set1_epi8(0x70))),
                           _mm256_shuffle_epi8(w1, _mm256_sub_epi8(index, _mm256_set1_epi8(16))));
}

// Mode 1 (alternatives built by bits) on 32 bytes at a time, the bytes as they lie: the draws
// each byte's two nibbles take (the high nibble's first) counted in the byte ahead of it
// within each half of the vector, the picks of a half fetched from its 32 draws by that
// count, and the bits each pick adds put on the nibbles. A stretch that draws nothing stays
// as it is. The draws of the lower half come before those of the upper half. `end - i` is a
// multiple of 32; returns the draws taken.
constexpr int kBitsStep = 32;
[[gnu::target("avx2")]] int BitsVectors(std::uint8_t* bytes, int i, int end, const RandomTables& t,
                                        const std::uint8_t* pick) {
    const __m256i drawing = Broadcast16(t.drawing.data());
    const __m256i bitClass = Broadcast16(t.bitClass.data());
    const __m256i classBits = Broadcast16(t.classBits.data());
    const __m256i classBitsHigh = Broadcast16(t.classBitsHigh.data());
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    int pos = 0;
    for (; i < end; i += kBitsStep) {
        auto* p = reinterpret_cast<__m256i*>(bytes + i);
        const __m256i v = _mm256_loadu_si256(p);
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
        const __m256i lo = _mm256_and_si256(v, nibble);
        const __m256i dh = _mm256_shuffle_epi8(drawing, hi), dl = _mm256_shuffle_epi8(drawing, lo);
        const __m256i count = _mm256_add_epi8(dh, dl);
        if (_mm256_testz_si256(count, count)) continue;
        __m256i before = _mm256_add_epi8(count, _mm256_slli_si256(count, 1));
        before = _mm256_add_epi8(before, _mm256_slli_si256(before, 2));
        before = _mm256_add_epi8(before, _mm256_slli_si256(before, 4));
        before = _mm256_add_epi8(before, _mm256_slli_si256(before, 8));
        before = _mm256_sub_epi8(before, count);
        const auto mh = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(dh, 7)));
        const auto ml = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(dl, 7)));
        const int lower = std::popcount(mh & 0xFFFFu) + std::popcount(ml & 0xFFFFu);
        const int upper = std::popcount(mh >> 16) + std::popcount(ml >> 16);
        const std::uint8_t* first = pick + pos;
        const std::uint8_t* second = first + lower;
        const __m256i w0 = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(second),
                                               reinterpret_cast<const __m128i*>(first));
        const __m256i w1 = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(second + 16),
                                               reinterpret_cast<const __m128i*>(first + 16));
        const __m256i gh = PicksAt(w0, w1, before);
        const __m256i gl = PicksAt(w0, w1, _mm256_add_epi8(before, dh));
        // The bits each nibble's pick adds, looked up by its class and the pick (0 to 3).
        const __m256i addHigh = _mm256_shuffle_epi8(
            classBitsHigh, _mm256_or_si256(_mm256_shuffle_epi8(bitClass, hi), gh));
        const __m256i addLow =
            _mm256_shuffle_epi8(classBits, _mm256_or_si256(_mm256_shuffle_epi8(bitClass, lo), gl));
        _mm256_storeu_si256(p, _mm256_or_si256(v, _mm256_or_si256(addHigh, addLow)));
        pos += lower + upper;
    }
    return pos;
}
#endif

// Rewrites bytes with the random patterns of a mode's tables, taking draws from the stream:
// with 32-byte vectors where `wide`, byte by byte behind them. Tables built by bits (mode 1)
// read only the index among four from a pick.
void SubstituteRandom(std::uint8_t* bytes, int count, const RandomTables& t, bool wide,
                      OutputContext* ctx) {
    DrawStream stream(&ctx->draws, ctx->generator, t.byBits, wide);
    DrawStream* draws = &stream;
    constexpr int kChunk = DrawStream::kAhead / 2;  // two draws a byte at most
    for (int i = 0; i < count;) {
        const int end = std::min(count, i + kChunk);
        const std::uint8_t* pick = draws->Ahead();
        int pos = 0;
#if QX_SCAN_AVX2
        if (wide && t.byBits) {
            const int whole = i + (end - i) / kBitsStep * kBitsStep;
            pos = BitsVectors(bytes, i, whole, t, pick);
            // The last bytes of the line as a whole step, behind them zero bytes, which draw
            // nothing.
            if (const int rest = end - whole; rest > 0) {
                std::uint8_t step[kBitsStep] = {};
                std::memcpy(step, bytes + whole, static_cast<std::size_t>(rest));
                pos += BitsVectors(step, 0, kBitsStep, t, pick + pos);
                std::memcpy(bytes + whole, step, static_cast<std::size_t>(rest));
            }
            i = end;
        } else if (wide) {
            const int whole = i + (end - i) / 16 * 16;
            pos = RandomVectors(bytes, i, whole, t, pick);
            i = whole;
        }
#else
        (void)wide;
#endif
        for (; i < end; ++i) {
            const int b = bytes[i];
            const int d = t.draws[b];
            bytes[i] = static_cast<std::uint8_t>(t.high[b >> 4][pick[pos]] |
                                                 t.low[b & 0x0F][pick[pos + (d & 1)]]);
            pos += d >> 1;
        }
        draws->Take(pos);
    }
    ctx->generator = draws->Finish();
}

// Mode 3 as a table over bytes: the toggles of values 1, 3 and 5 are bits 0, 1 and 2 of a
// state; for each state and byte the table gives the new byte (high nibble first, then low),
// and for each byte the toggles it makes. A zero nibble gives 0 and toggles nothing. The
// state before a byte is the toggles of every byte before it, so the bytes need not wait for
// one another's table look-up.
constexpr int ToggleBit(int v) { return v == 1 ? 1 : v == 3 ? 2 : v == 5 ? 4 : 0; }

constexpr std::uint8_t AlternatingPattern(int v, int* state) {
    if (v > 6) return 0;
    const std::uint8_t result = (*state & ToggleBit(v)) ? kMode3Second[v] : kMode3First[v];
    *state ^= ToggleBit(v);
    return result;
}

constexpr int kMode3States = 8;

constexpr auto kMode3Bytes = [] {
    std::array<std::array<std::uint8_t, 256>, kMode3States> bytes{};
    for (int s = 0; s < kMode3States; ++s)
        for (int b = 0; b < 256; ++b) {
            int state = s;
            const int h = AlternatingPattern(b >> 4, &state);
            const int l = AlternatingPattern(b & 0x0F, &state);
            bytes[s][b] = static_cast<std::uint8_t>((h << 4) | l);
        }
    return bytes;
}();

constexpr auto kMode3Toggles = [] {
    std::array<std::uint8_t, 256> toggles{};
    for (int b = 0; b < 256; ++b)
        toggles[b] = static_cast<std::uint8_t>(ToggleBit(b >> 4) ^ ToggleBit(b & 0x0F));
    return toggles;
}();

// Mode 3 on bytes[from, count) with the toggles `state` made before them; returns the state
// after them.
int AlternateBytes(std::uint8_t* bytes, int from, int count, int state) {
    for (int i = from; i < count; ++i) {
        const int b = bytes[i];
        bytes[i] = kMode3Bytes[state][b];
        state ^= kMode3Toggles[b];
    }
    return state;
}

#if QX_SCAN_AVX2
constexpr auto kMode3NibbleToggles = [] {
    std::array<std::uint8_t, 16> t{};
    for (int v = 0; v < 16; ++v) t[v] = static_cast<std::uint8_t>(ToggleBit(v));
    return t;
}();

// Mode 3 on 32 bytes at a time: the nibbles' toggles and patterns looked up in 16-entry
// tables, the state before each byte as the running exclusive-or of the toggles of the bytes
// before it (within each half, then the lower half's into the upper). Returns how many bytes
// it did (a multiple of 32) and leaves the state after them in *state.
[[gnu::target("avx2")]] int AlternateVectors(std::uint8_t* bytes, int count, int* state) {
    const __m256i toggles = Broadcast16(kMode3NibbleToggles.data());
    const __m256i first = Broadcast16(kMode3First);
    const __m256i second = Broadcast16(kMode3Second);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i lastByte = _mm256_set1_epi8(15);
    __m256i carry = _mm256_set1_epi8(static_cast<char>(*state));
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        auto* p = reinterpret_cast<__m256i*>(bytes + i);
        const __m256i v = _mm256_loadu_si256(p);
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
        const __m256i lo = _mm256_and_si256(v, nibble);
        const __m256i th = _mm256_shuffle_epi8(toggles, hi);
        const __m256i tl = _mm256_shuffle_epi8(toggles, lo);
        const __m256i t = _mm256_xor_si256(th, tl);
        __m256i run = _mm256_xor_si256(t, _mm256_slli_si256(t, 1));
        run = _mm256_xor_si256(run, _mm256_slli_si256(run, 2));
        run = _mm256_xor_si256(run, _mm256_slli_si256(run, 4));
        run = _mm256_xor_si256(run, _mm256_slli_si256(run, 8));
        // The lower half's total into every byte of the upper half.
        const __m256i halfTotals = _mm256_shuffle_epi8(run, lastByte);
        run = _mm256_xor_si256(run, _mm256_permute2x128_si256(halfTotals, halfTotals, 0x08));
        run = _mm256_xor_si256(run, carry);
        const __m256i before = _mm256_xor_si256(run, t);
        const __m256i beforeLow = _mm256_xor_si256(before, th);
        const __m256i zero = _mm256_setzero_si256();
        const __m256i keepH = _mm256_cmpeq_epi8(_mm256_and_si256(before, th), zero);
        const __m256i keepL = _mm256_cmpeq_epi8(_mm256_and_si256(beforeLow, tl), zero);
        const __m256i oh = _mm256_blendv_epi8(_mm256_shuffle_epi8(second, hi),
                                              _mm256_shuffle_epi8(first, hi), keepH);
        const __m256i ol = _mm256_blendv_epi8(_mm256_shuffle_epi8(second, lo),
                                              _mm256_shuffle_epi8(first, lo), keepL);
        _mm256_storeu_si256(p, _mm256_or_si256(_mm256_slli_epi16(oh, 4), ol));
        const __m256i totals = _mm256_shuffle_epi8(run, lastByte);
        carry = _mm256_permute2x128_si256(totals, totals, 0x11);
    }
    *state = _mm256_cvtsi256_si32(carry) & (kMode3States - 1);
    return i;
}
#endif

// Mode 3 on a line: vectors where `wide`, then byte by byte.
int Alternate(std::uint8_t* bytes, int count, bool wide) {
    int state = 0, done = 0;
#if QX_SCAN_AVX2
    if (wide) done = AlternateVectors(bytes, count, &state);
#else
    (void)wide;
#endif
    return AlternateBytes(bytes, done, count, state);
}

// The substitution of SubstitutePatterns, with 32-byte vectors or without.
template <bool kWide>
void SubstituteWith(std::uint8_t* bytes, int count, int mode, OutputContext* ctx) {
    std::memset(ctx->alternation, 0, sizeof ctx->alternation);
    if (mode == 3) {
        const int state = Alternate(bytes, count, kWide);
        for (int v : {1, 3, 5}) ctx->alternation[v] = (state & ToggleBit(v)) != 0;
        return;
    }
    SubstituteRandom(bytes, count, mode == 1 ? kMode1Tables : kMode2Tables, kWide, ctx);
}

}  // namespace

int NextRandom(OutputContext* ctx) { return Draw(&ctx->generator); }

void SubstitutePatterns(std::uint8_t* bytes, int count, int mode, OutputContext* ctx) {
#if QX_SCAN_AVX2
    if (MachineHasAvx2()) return SubstituteWith<true>(bytes, count, mode, ctx);
#endif
    SubstituteWith<false>(bytes, count, mode, ctx);
}

PatternSubstitution BaselineSubstitution() { return SubstituteWith<false>; }

PatternSubstitution WideSubstitution() {
#if QX_SCAN_AVX2
    if (MachineHasAvx2()) return SubstituteWith<true>;
#endif
    return nullptr;
}

}  // namespace qxro
