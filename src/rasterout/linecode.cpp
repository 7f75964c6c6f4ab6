// The raster line code: zero-run prefix, run encoder and line encoder.
#include "linecode.h"

#include <algorithm>
#include <cstring>

#include "scan.h"

namespace qxro {

int EncodeZeroRun(std::uint8_t* dst, int n) {
    std::uint8_t* out = dst;
    while (n > 128) {
        *out++ = 0x81;
        *out++ = 0x00;
        n -= 128;
    }
    *out++ = static_cast<std::uint8_t>(1 - n);
    *out++ = 0x00;
    return static_cast<int>(out - dst);
}

namespace {

// The first k >= i at which three equal bytes start (a run of three or more), or n.
// Neighbours are compared eight positions at a time.
int NextTriple(const std::uint8_t* src, int i, int n) {
    int k = i;
    for (; k + 10 <= n; k += 8) {
        const std::uint64_t w0 = LoadWord(src + k), w1 = LoadWord(src + k + 1);
        const std::uint64_t w2 = LoadWord(src + k + 2);
        if (const std::uint64_t triple = ZeroBytes(w0 ^ w1) & ZeroBytes(w1 ^ w2))
            return k + FirstNonZeroInWord(triple);
    }
    for (; k + 2 < n; ++k)
        if (src[k] == src[k + 1] && src[k] == src[k + 2]) return k;
    return n;
}

// The length of the run of bytes equal to src[i] from i on, given that it is at least r.
int RunLength(const std::uint8_t* src, int i, int r, int n) {
    const std::uint64_t copies = src[i] * 0x0101010101010101ull;
    for (; i + r + 8 <= n; r += 8)
        if (const std::uint64_t differ = LoadWord(src + i + r) ^ copies)
            return r + FirstNonZeroInWord(differ);
    while (i + r < n && src[i + r] == src[i]) ++r;
    return r;
}

// The state of the encoder between groups: the open literal group, if any.
struct Literal {
    std::uint8_t* header = nullptr;  // its header byte; null when no literal is open
    int count = 0;                   // the bytes it holds, 1 to 127
};

// Appends src[0, n) to the open literal.
std::uint8_t* JoinLiteral(std::uint8_t* out, Literal* lit, const std::uint8_t* src, int n) {
    std::memcpy(out, src, static_cast<std::size_t>(n));
    lit->count += n;
    *lit->header = static_cast<std::uint8_t>(lit->count - 1);
    return out + n;
}

// Encodes src[i, end), a stretch of single bytes and pairs (no three equal bytes in a row).
// Outside a literal a pair is a repeat group and a single byte opens a literal. In a literal a
// single byte joins it (closing it at 128 bytes) and a pair joins it while it stays within 127
// bytes, otherwise opening a literal of its own. Up to 126 bytes in a literal none of this
// makes a difference, so a literal takes the bytes up to there, or the whole rest of the
// stretch when that fits in 127, in one copy; only the bytes around the end of a literal are
// looked at one run at a time.
std::uint8_t* EncodeStretch(std::uint8_t* out, Literal* lit, const std::uint8_t* src, int i,
                            int end) {
    while (i < end) {
        const bool pair = i + 1 < end && src[i] == src[i + 1];
        if (lit->header == nullptr) {
            if (pair) {
                *out++ = 0xFF;
                *out++ = src[i];
                i += 2;
                continue;
            }
            lit->header = out++;
            lit->count = 0;
        } else {
            const int room = 127 - lit->count;
            if (end - i <= room) return JoinLiteral(out, lit, src + i, end - i);
            // A pair cut in two here still joins whole: the literal holds at most 125 bytes
            // before it.
            const int take = room - 1;
            if (take > 0) {
                out = JoinLiteral(out, lit, src + i, take);
                i += take;
                continue;
            }
            if (pair) {
                if (lit->count > 125) {
                    lit->header = out++;
                    lit->count = 0;
                }
                out = JoinLiteral(out, lit, src + i, 2);
                i += 2;
                continue;
            }
        }
        out = JoinLiteral(out, lit, src + i, 1);
        ++i;
        if (lit->count == 128) lit->header = nullptr;
    }
    return out;
}

}  // namespace

// One pass from left to right: stretches of single bytes and pairs go into literal groups; a run
// of three or more closes the open literal and becomes repeat groups of up to 128 copies, a
// remainder of one opening a literal.
int EncodeRuns(std::uint8_t* dst, const std::uint8_t* src, int n) {
    std::uint8_t* out = dst;
    Literal lit;
    int i = 0;
    while (i < n) {
        const int run = NextTriple(src, i, n);
        out = EncodeStretch(out, &lit, src, i, run);
        if (run == n) break;
        const std::uint8_t c = src[run];
        int r = RunLength(src, run, 3, n);
        i = run + r;
        lit.header = nullptr;
        while (r > 128) {
            *out++ = 0x81;
            *out++ = c;
            r -= 128;
        }
        if (r >= 2) {
            *out++ = static_cast<std::uint8_t>(1 - r);
            *out++ = c;
        } else {
            lit.header = out;
            lit.count = 1;
            *out++ = 0x00;
            *out++ = c;
        }
    }
    return static_cast<int>(out - dst);
}

int EncodeLine(std::uint8_t* dst, const std::uint8_t* line, int first, int last, bool blank) {
    std::uint8_t* out = dst;
    if (!blank) {
        if (first > 0) out += EncodeZeroRun(out, first);
        out += EncodeRuns(out, line + first, last - first + 1);
    }
    *out++ = kEndOfLine;
    return static_cast<int>(out - dst);
}

}  // namespace qxro
