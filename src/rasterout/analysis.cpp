// Line analysis (edge clearing, byte range, band position) and dot-pattern substitution.
#include <algorithm>
#include <cstring>

#include "context.h"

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
int FirstNonZeroPixel(const std::uint8_t* d, int s0, int e0, int shift) {
    const int mask = (1 << shift) - 1;
    int p = s0;
    for (; p < e0 && (p & mask) != 0; ++p)
        if (PixelAt(d, p, shift)) return p;
    while (p + mask < e0 && d[p >> shift] == 0) p += mask + 1;
    for (; p < e0; ++p)
        if (PixelAt(d, p, shift)) return p;
    return -1;
}

// The last non-zero pixel of [s0, e0), or -1, searching from the right in the same way.
int LastNonZeroPixel(const std::uint8_t* d, int s0, int e0, int shift) {
    const int mask = (1 << shift) - 1;
    int p = e0 - 1;
    for (; p >= s0 && ((p + 1) & mask) != 0; --p)
        if (PixelAt(d, p, shift)) return p;
    while (p - mask >= s0 && d[p >> shift] == 0) p -= mask + 1;
    for (; p >= s0; --p)
        if (PixelAt(d, p, shift)) return p;
    return -1;
}

// Clears the pixels outside the valid range in the two edge bytes that hold the first and
// the last non-zero pixel of the range.
void ClearEdges(const PlaneLine& pl, int shift) {
    const int s0 = pl.firstPixel;
    int e0 = pl.width - pl.rightTrim;
    if (s0 < 0 || e0 - s0 < 0) return;
    e0 = std::min<int>(e0, pl.width);  // no pixel lies beyond the line
    const int s = FirstNonZeroPixel(pl.data, s0, e0, shift);
    if (s < 0) return;
    const int t = LastNonZeroPixel(pl.data, s0, e0, shift);
    const int bits = 8 >> shift;
    const int mask = (1 << shift) - 1;
    pl.data[s >> shift] &= static_cast<std::uint8_t>(0xFF >> ((s & mask) * bits));
    pl.data[t >> shift] &= static_cast<std::uint8_t>(0xFF << (8 - ((t & mask) + 1) * bits));
}

// Finds the first and last non-zero byte of the plane's valid range; blank when none.
void FindByteRange(const PlaneLine& pl, int shift, LineState* s) {
    s->blank = kLineBlank;
    s->firstByte = s->lastByte = 0;
    if (pl.data == nullptr || pl.firstPixel == pl.width) return;
    // The scan stays inside the line even when the range given reaches outside it.
    const int begin = std::max(pl.firstPixel >> shift, 0);
    const int end = std::min((pl.width - pl.rightTrim - 1) >> shift, (pl.width - 1) >> shift);
    int first = begin;
    while (first <= end && pl.data[first] == 0) ++first;
    if (first > end) return;
    int last = end;
    while (pl.data[last] == 0) --last;
    s->firstByte = first;
    s->lastByte = last;
    s->blank = kLineData;
}

// Dot patterns of modes 1 and 2: the alternatives for each nibble value, drawn at random.
struct Alternatives {
    std::uint8_t count;
    std::uint8_t pattern[6];
};

// clang-format off
constexpr Alternatives kMode1[16] = {
    {1, {0}},          {2, {1, 3}},   {1, {2}},  {1, {3}},
    {2, {4, 12}},      {4, {5, 7, 13, 15}}, {2, {6, 14}}, {2, {7, 15}},
    {1, {8}},          {2, {9, 11}},  {1, {10}}, {1, {11}},
    {1, {12}},         {2, {13, 15}}, {1, {14}}, {1, {15}},
};
constexpr Alternatives kMode2[16] = {
    {1, {0}},  {4, {1, 2, 4, 8}}, {6, {3, 6, 5, 9, 10, 12}}, {4, {7, 11, 13, 14}},
    {1, {15}}, {1, {0}}, {1, {0}}, {1, {0}}, {1, {0}}, {1, {0}}, {1, {0}}, {1, {0}},
    {1, {0}},  {1, {0}}, {1, {0}}, {1, {0}},
};
// Mode 3: values 1, 3 and 5 alternate between two patterns; the others have one.
constexpr std::uint8_t kMode3First[16] = {0, 1, 5, 3, 7, 11, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr std::uint8_t kMode3Second[16] = {0, 4, 5, 6, 7, 14, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// clang-format on

static_assert([] {
    for (const auto* table : {kMode1, kMode2})
        for (int v = 0; v < 16; ++v)
            for (int i = 0; i < table[v].count; ++i)
                if (table[v].pattern[i] > 15) return false;
    return true;
}());

// The pattern for a non-zero nibble value v in the given mode.
std::uint8_t Pattern(int v, int mode, OutputContext* ctx) {
    if (mode == 3) {
        if (v > 6) return 0;
        std::uint8_t& toggle = ctx->alternation[v];
        const std::uint8_t result = toggle ? kMode3Second[v] : kMode3First[v];
        if (v == 1 || v == 3 || v == 5) toggle = !toggle;
        return result;
    }
    const Alternatives& a = (mode == 1 ? kMode1 : kMode2)[v];
    if (a.count == 1) return a.pattern[0];
    return a.pattern[NextRandom(ctx) / (32767 / a.count + 1)];
}

}  // namespace

void AnalyseLine(OutputContext* ctx, const LineRecord* line) {
    for (int p = 0; p < kPlanes; ++p) {
        const PlaneLine& pl = line->plane[p];
        if (pl.data != nullptr && pl.firstPixel != pl.width)
            ClearEdges(pl, ctx->planes[p].pixelShift);
    }
    bool anyData = false;
    const std::int32_t number = line->lineNumber;
    for (int p = 0; p < kPlanes; ++p) {
        LineState& s = ctx->planes[p].current;
        FindByteRange(line->plane[p], ctx->planes[p].pixelShift, &s);
        s.lineInBand = static_cast<std::int16_t>(number % ctx->bandHeight);
        s.lineNumber = number;
        s.bandNumber = number / ctx->bandHeight;
        anyData |= s.blank == kLineData;
    }
    if (anyData) ctx->lastDataLine = number;
}

int NextRandom(OutputContext* ctx) {
    ctx->generator = ctx->generator * 214013u + 2531011u;
    return static_cast<int>((ctx->generator >> 16) & 0x7FFF);
}

void SubstitutePatterns(std::uint8_t* bytes, int count, int mode, OutputContext* ctx) {
    std::memset(ctx->alternation, 0, sizeof ctx->alternation);
    for (int i = 0; i < count; ++i) {
        const int b = bytes[i];
        if (b == 0) continue;
        const int high = b >> 4;
        const int low = b & 0x0F;
        const int h = high ? Pattern(high, mode, ctx) : 0;
        const int l = low ? Pattern(low, mode, ctx) : 0;
        bytes[i] = static_cast<std::uint8_t>((h << 4) | l);
    }
}

}  // namespace qxro
