// Line analysis: the edge clearing of each plane, its byte range and its place in a band.
#include <algorithm>
#include <bit>

#include "context.h"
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

}  // namespace qxro
