// The raster line code: zero-run prefix, run encoder and line encoder.
#include "linecode.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Packs the flags of a word from ZeroBytes (0x80 in a byte or 0) into bits: the byte at
// memory offset b gives bit b.
constexpr std::uint64_t PackFlags(std::uint64_t flags) {
    if constexpr (std::endian::native == std::endian::big) flags = __builtin_bswap64(flags);
    return ((flags >> 7) * 0x0102040810204080ull) >> 56;
}

static_assert([] {
    for (std::uint64_t bits = 0; bits < 256; ++bits) {
        std::uint64_t flags = 0;
        for (int b = 0; b < 8; ++b)
            if (bits >> b & 1) flags |= 0x80ull << (8 * b);
        if constexpr (std::endian::native == std::endian::big) flags = __builtin_bswap64(flags);
        if (PackFlags(flags) != bits) return false;
    }
    return true;
}());

// Where the runs of a line are, 64 positions at a time: for a window of positions from
// `base`, bit k of `same` says that byte base + k equals the next one, bit k of `triple` that
// the next two equal it as well. The masks are made once per window, away from the chain of
// run ends, so that finding the next run or the end of one is a few operations on bits.
// Windows need 66 bytes of the line from their base; the last bytes of a line are looked at
// eight at a time.
class RunFinder {
  public:
    RunFinder(const std::uint8_t* src, int n) : src_(src), n_(n) {}

    // The first k >= i at which three equal bytes start, or n.
    int NextTriple(int i) {
        for (;;) {
            if (!Cover(i)) return qxro::NextTriple(src_, i, n_);
            if (const std::uint64_t t = triple_ >> (i - base_)) return i + std::countr_zero(t);
            i = base_ + kWindow;
        }
    }

    // The length of the run of three or more equal bytes that starts at q.
    int RunLength(int q) {
        int k = q;  // the bytes from q to k are equal
        for (;;) {
            if (!Cover(k)) return qxro::RunLength(src_, q, std::max(3, k - q + 1), n_);
            const std::uint64_t differ = ~(same_ >> (k - base_));
            if (differ != 0) {
                const int end = k + std::countr_zero(differ);
                if (end < base_ + kWindow) return end - q + 1;
            }
            k = base_ + kWindow;
        }
    }

  private:
    static constexpr int kWindow = 64;

    // Makes sure the window holds position i; false when too few bytes follow i for one.
    bool Cover(int i) {
        if (i >= base_ && i < base_ + kWindow) return true;
        if (i + kWindow + 2 > n_) return false;
        base_ = i;
        MakeMasks(src_ + i);
        return true;
    }

    void MakeMasks(const std::uint8_t* p) {
        std::uint64_t same = 0, triple = 0;
#if defined(__SSE2__)
        for (int j = 0; j < kWindow; j += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j + 1));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j + 2));
            const __m128i e = _mm_cmpeq_epi8(a, b);
            const __m128i t = _mm_and_si128(e, _mm_cmpeq_epi8(b, c));
            same |= std::uint64_t(std::uint16_t(_mm_movemask_epi8(e))) << j;
            triple |= std::uint64_t(std::uint16_t(_mm_movemask_epi8(t))) << j;
        }
#else
        for (int j = 0; j < kWindow; j += 8) {
            const std::uint64_t w0 = LoadWord(p + j), w1 = LoadWord(p + j + 1);
            const std::uint64_t w2 = LoadWord(p + j + 2);
            const std::uint64_t e = ZeroBytes(w0 ^ w1);
            same |= PackFlags(e) << j;
            triple |= PackFlags(e & ZeroBytes(w1 ^ w2)) << j;
        }
#endif
        same_ = same;
        triple_ = triple;
    }

    const std::uint8_t* src_;
    int n_;
    int base_ = -kWindow;  // no window yet
    std::uint64_t same_ = 0, triple_ = 0;
};

// The state of the encoder between groups: the open literal group, if any.
struct Literal {
    std::uint8_t* header = nullptr;  // its header byte; null when no literal is open
    int count = 0;                   // the bytes it holds, 1 to 127
};

// Copies the n >= 1 bytes of a literal stretch (at most 128) in place, without a call: two
// overlapping words cover 8 to 16 bytes, words of 16 bytes and one overlapping last word
// anything longer, and nothing is read or written outside [0, n).
inline void CopyShort(std::uint8_t* dst, const std::uint8_t* src, int n) {
    if (n >= 16) {
        for (int k = 0; k + 16 < n; k += 16) std::memcpy(dst + k, src + k, 16);
        std::memcpy(dst + n - 16, src + n - 16, 16);
    } else if (n >= 8) {
        std::uint64_t a = LoadWord(src), b = LoadWord(src + n - 8);
        std::memcpy(dst, &a, 8);
        std::memcpy(dst + n - 8, &b, 8);
    } else if (n >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, src, 4);
        std::memcpy(&b, src + n - 4, 4);
        std::memcpy(dst, &a, 4);
        std::memcpy(dst + n - 4, &b, 4);
    } else {
        dst[0] = src[0];
        dst[n >> 1] = src[n >> 1];
        dst[n - 1] = src[n - 1];
    }
}

// Appends src[0, n) to the open literal. With `spare`, 16 bytes may be read at src and written
// at out (the line goes on for 16 bytes or more), so that a short stretch is one copy of 16
// bytes whose part past n is written over by what follows.
std::uint8_t* JoinLiteral(std::uint8_t* out, Literal* lit, const std::uint8_t* src, int n,
                          bool spare = false) {
    if (spare && n <= 16) {
        std::memcpy(out, src, 16);
    } else {
        CopyShort(out, src, n);
    }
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
// `n` is the length of the line: where 16 bytes or more of it follow i, the room for the line's
// code also holds 16 bytes past out (the code so far is at most the worst case for the bytes
// so far, and the worst case for the rest is at least the rest).
std::uint8_t* EncodeStretch(std::uint8_t* out, Literal* lit, const std::uint8_t* src, int i,
                            int end, int n) {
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
            if (end - i <= room) return JoinLiteral(out, lit, src + i, end - i, i + 16 <= n);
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
    RunFinder runs(src, n);
    int i = 0;
    while (i < n) {
        const int run = runs.NextTriple(i);
        out = EncodeStretch(out, &lit, src, i, run, n);
        if (run == n) break;
        const std::uint8_t c = src[run];
        int r = runs.RunLength(run);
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
