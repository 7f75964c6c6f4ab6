// Line analysis (edge clearing, byte range, band position) and dot-pattern substitution.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "context.h"
#include "patterns.h"
#include "scan.h"

namespace qxro {
namespace {

// The value of pixel p of a line with the given pixel shift.
inline int PixelAt(const std::uint8_t* d, int p, int shift) {
    const int bits = 8 >> shift;
    const int j = p & ((1 << shift) - 1);
    return (d[p >> shift] >> (8 - (j + 1) * bits)) & ((1 << bits) - 1);
}

// The first non-zero pixel of [s0, e0), or -1: single pixels in the byte where the search
// starts and where it stops, whole zero bytes in between.
int FirstNonZeroPixel(const ByteScan& scan, const std::uint8_t* d, int s0, int e0, int shift) {
    const int mask = (1 << shift) - 1;
    int p = s0;
    for (; p < e0 && (p & mask) != 0; ++p)
        if (PixelAt(d, p, shift)) return p;
    if (p >= e0) return -1;
    // Whole bytes lie below byte e0 >> shift; the byte found (or the partial last byte) is
    // searched pixel by pixel. A partial last byte whose pixels in the range are zero ends the
    // search at once.
    const int byte = scan.first(d, p >> shift, e0 >> shift);
    if (byte == e0 >> shift) {
        const int partial = e0 & mask;  // pixels of the last byte inside the range
        if (partial == 0 || (d[byte] >> (8 - partial * (8 >> shift))) == 0) return -1;
    }
    for (p = byte << shift; p < e0; ++p)
        if (PixelAt(d, p, shift)) return p;
    return -1;
}

// The last non-zero pixel of [s0, e0), or -1, searching from the right in the same way.
int LastNonZeroPixel(const ByteScan& scan, const std::uint8_t* d, int s0, int e0, int shift) {
    const int mask = (1 << shift) - 1;
    int p = e0 - 1;
    for (; p >= s0 && ((p + 1) & mask) != 0; --p)
        if (PixelAt(d, p, shift)) return p;
    if (p < s0) return -1;
    // Whole bytes start at byte (s0 + mask) >> shift.
    const int byte = scan.last(d, (s0 + mask) >> shift, (p + 1) >> shift);
    for (p = ((byte + 1) << shift) - 1; p >= s0; --p)
        if (PixelAt(d, p, shift)) return p;
    return -1;
}

// The pixels found by the edge clearing of one plane.
struct Edges {
    bool searched = false;      // the valid range was searched
    int first = -1, last = -1;  // first and last non-zero pixel of the range, -1 for none
};

// Clears the pixels outside the valid range in the two edge bytes that hold the first and
// the last non-zero pixel of the range.
// `from` is a pixel at or after the range start before which the range holds no ink.
Edges ClearEdges(const ByteScan& scan, const PlaneLine& pl, int shift, int from) {
    Edges edges;
    const int s0 = pl.firstPixel;
    int e0 = pl.width - pl.rightTrim;
    if (s0 < 0 || e0 - s0 < 0) return edges;
    e0 = std::min<int>(e0, pl.width);  // no pixel lies beyond the line
    edges.searched = true;
    const int s = FirstNonZeroPixel(scan, pl.data, std::max(s0, from), e0, shift);
    if (s < 0) return edges;
    const int t = LastNonZeroPixel(scan, pl.data, s, e0, shift);
    const int bits = 8 >> shift;
    const int mask = (1 << shift) - 1;
    pl.data[s >> shift] &= static_cast<std::uint8_t>(0xFF >> ((s & mask) * bits));
    pl.data[t >> shift] &= static_cast<std::uint8_t>(0xFF << (8 - ((t & mask) + 1) * bits));
    edges.first = s;
    edges.last = t;
    return edges;
}

// The bytes [begin, end] that hold the plane's valid range, cut to the line; begin > end
// when it holds none.
struct ByteSpan {
    int begin, end;
};

ByteSpan SpanOf(const PlaneLine& pl, int shift) {
    return {std::max(pl.firstPixel >> shift, 0),
            std::min((pl.width - pl.rightTrim - 1) >> shift, (pl.width - 1) >> shift)};
}

// Finds the first and last non-zero byte of the plane's valid range; blank when none.
// After an edge search of the range, only the two edge bytes of the scan can hold pixels the
// search did not see; every byte between them lies inside the range, so it is non-zero only
// from the byte of the first non-zero pixel to that of the last. This holds even when planes
// share bytes: edge clearing never turns a zero byte into a non-zero one, nor empties a byte
// (it keeps the non-zero pixel it found there).
void FindByteRange(const ByteScan& scan, const PlaneLine& pl, int shift, const Edges& edges,
                   LineState* s) {
    s->blank = kLineBlank;
    s->firstByte = s->lastByte = 0;
    if (pl.data == nullptr || pl.firstPixel == pl.width) return;
    // The scan stays inside the line even when the range given reaches outside it.
    const auto [begin, end] = SpanOf(pl, shift);
    if (begin > end) return;
    const std::uint8_t* d = pl.data;
    int first, last;
    if (!edges.searched) {
        first = scan.first(d, begin, end + 1);
        if (first > end) return;
        last = scan.last(d, first, end + 1);
    } else if (edges.first >= 0) {
        first = d[begin] != 0 ? begin : edges.first >> shift;
        last = d[end] != 0 ? end : edges.last >> shift;
    } else {
        first = d[begin] != 0 ? begin : d[end] != 0 ? end : -1;
        if (first < 0) return;
        last = d[end] != 0 ? end : begin;
    }
    s->firstByte = first;
    s->lastByte = last;
    s->blank = kLineData;
}

using patterns::Alternatives;
using patterns::kMode1;
using patterns::kMode2;
using patterns::kMode3First;
using patterns::kMode3Second;

// The generator step of NextRandom on a state held by the caller.
inline int Draw(std::uint32_t* state) {
    *state = *state * 214013u + 2531011u;
    return static_cast<int>((*state >> 16) & 0x7FFF);
}

// Modes 1 and 2 without branches on the data: the random index draw / (32767 / count + 1)
// (divisors 16384, 8192 and 5462 for two, four and six alternatives) is (draw * m) >> 28 with
// the multiplier m of the count, exact for every draw from 0 to 32767; a value with one
// alternative (and the zero nibble, whose one alternative is 0) has m = 0 and keeps the
// generator where it was.
constexpr std::uint32_t IndexMultiplier(int count) {
    return count == 2 ? 1u << 14 : count == 4 ? 1u << 15 : count == 6 ? 49147u : 0u;
}

static_assert([] {
    for (int d = 0; d < 32768; ++d)
        for (int k : {2, 4, 6})
            if ((static_cast<std::uint32_t>(d) * IndexMultiplier(k)) >> 28 !=
                static_cast<std::uint32_t>(d / (32767 / k + 1)))
                return false;
    for (const auto* table : {kMode1, kMode2})
        for (int v = 0; v < 16; ++v)
            if (table[v].count != 1 && IndexMultiplier(table[v].count) == 0) return false;
    return true;
}());

// The multipliers of a table's values.
constexpr std::array<std::uint32_t, 16> Multipliers(const Alternatives* table) {
    std::array<std::uint32_t, 16> m{};
    for (int v = 0; v < 16; ++v) m[v] = IndexMultiplier(table[v].count);
    return m;
}
constexpr auto kMode1Multipliers = Multipliers(kMode1);
constexpr auto kMode2Multipliers = Multipliers(kMode2);

inline std::uint8_t RandomPattern(const std::uint8_t* patterns, std::uint32_t m,
                                  std::uint32_t* state) {
    const std::uint32_t next = *state * 214013u + 2531011u;
    const std::uint32_t draw = (next >> 16) & 0x7FFF;
    if (m != 0) *state = next;
    return patterns[(draw * m) >> 28];
}

// Mode 3 as a table over bytes: the toggles of values 1, 3 and 5 are bits 0, 1 and 2 of a
// state; for each state and byte the table gives the new byte (high nibble first, then low)
// and the state after it. A zero nibble gives 0 and toggles nothing.
struct Mode3Step {
    std::uint8_t byte;
    std::uint8_t state;
};

constexpr int ToggleBit(int v) { return v == 1 ? 1 : v == 3 ? 2 : v == 5 ? 4 : 0; }

constexpr std::uint8_t AlternatingPattern(int v, int* state) {
    if (v > 6) return 0;
    const std::uint8_t result = (*state & ToggleBit(v)) ? kMode3Second[v] : kMode3First[v];
    *state ^= ToggleBit(v);
    return result;
}

constexpr auto kMode3Steps = [] {
    std::array<std::array<Mode3Step, 256>, 8> steps{};
    for (int s = 0; s < 8; ++s)
        for (int b = 0; b < 256; ++b) {
            int state = s;
            const int h = AlternatingPattern(b >> 4, &state);
            const int l = AlternatingPattern(b & 0x0F, &state);
            steps[s][b] = {static_cast<std::uint8_t>((h << 4) | l),
                           static_cast<std::uint8_t>(state)};
        }
    return steps;
}();

}  // namespace

void AnalyseLine(OutputContext* ctx, const LineRecord* line) {
    const ByteScan& scan = MachineScan();
    Edges edges[kPlanes];
    // A plane whose bytes over its range are all zero is blank: its edge search would find no
    // pixel and clear nothing, and clearing other planes' edges only makes more zero bytes. So
    // the bytes are scanned first, and the edge search starts at the first byte with ink.
    bool zero[kPlanes] = {};
    for (int p = 0; p < kPlanes; ++p) {
        const PlaneLine& pl = line->plane[p];
        if (pl.data == nullptr || pl.firstPixel == pl.width) continue;
        const int shift = ctx->planes[p].pixelShift;
        const ByteSpan span = SpanOf(pl, shift);
        const int ink = span.begin <= span.end ? scan.first(pl.data, span.begin, span.end + 1) : 0;
        zero[p] = span.begin <= span.end && ink > span.end;
        if (!zero[p]) edges[p] = ClearEdges(scan, pl, shift, ink << shift);
    }
    bool anyData = false;
    const std::int32_t number = line->lineNumber;
    // Bands are 1, 8 or 16 lines high: a shift and a mask instead of a division.
    const int height = ctx->bandHeight;
    std::int32_t bandNumber;
    std::int16_t lineInBand;
    if (number >= 0 && height > 0 && (height & (height - 1)) == 0) {
        bandNumber = number >> std::countr_zero(static_cast<unsigned>(height));
        lineInBand = static_cast<std::int16_t>(number & (height - 1));
    } else {
        bandNumber = number / height;
        lineInBand = static_cast<std::int16_t>(number % height);
    }
    for (int p = 0; p < kPlanes; ++p) {
        LineState& s = ctx->planes[p].current;
        if (zero[p]) {
            s.blank = kLineBlank;
            s.firstByte = s.lastByte = 0;
        } else {
            FindByteRange(scan, line->plane[p], ctx->planes[p].pixelShift, edges[p], &s);
        }
        s.lineInBand = lineInBand;
        s.lineNumber = number;
        s.bandNumber = bandNumber;
        anyData |= s.blank == kLineData;
    }
    if (anyData) ctx->lastDataLine = number;
}

int NextRandom(OutputContext* ctx) { return Draw(&ctx->generator); }

void SubstitutePatterns(std::uint8_t* bytes, int count, int mode, OutputContext* ctx) {
    std::memset(ctx->alternation, 0, sizeof ctx->alternation);
    if (mode == 3) {
        int state = 0;
        for (int i = 0; i < count; ++i) {
            const Mode3Step step = kMode3Steps[state][bytes[i]];
            bytes[i] = step.byte;
            state = step.state;
        }
        for (int v : {1, 3, 5}) ctx->alternation[v] = (state & ToggleBit(v)) != 0;
        return;
    }
    // The generator is worked on in a local and stored back at the end.
    std::uint32_t state = ctx->generator;
    const Alternatives* table = mode == 1 ? kMode1 : kMode2;
    const std::uint32_t* mul = (mode == 1 ? kMode1Multipliers : kMode2Multipliers).data();
    for (int i = 0; i < count; ++i) {
        const int b = bytes[i];
        const int h = RandomPattern(table[b >> 4].pattern, mul[b >> 4], &state);
        const int l = RandomPattern(table[b & 0x0F].pattern, mul[b & 0x0F], &state);
        bytes[i] = static_cast<std::uint8_t>((h << 4) | l);
    }
    ctx->generator = state;
}

}  // namespace qxro
