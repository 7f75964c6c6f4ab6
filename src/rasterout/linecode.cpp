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

constexpr int kWindow = 64;  // positions whose run ends one mask holds
// How far a step may start into a window before a new one is made from it: the window is
// used for most of its positions, and its last ones are rarely needed by a step of short
// runs from there.
constexpr int kRebase = 48;
// The most bytes of a literal a closed step copies at once, and how many bytes of the line must
// follow the step's start for it: the copy, the literal's header and the run's two bytes.
constexpr int kClosedCopy = 32;
constexpr int kClosedAhead = 40;
static_assert(kClosedAhead >= kClosedCopy + 1 + 2);
// How far ahead of a new window the line's bytes are asked for.
constexpr int kReadAhead = 512;

// Bit j set where p[j] differs from p[j + 1], for j from 0 to 63 (reads 65 bytes): with
// 16-byte vectors (or words), and with 32-byte vectors on processors with AVX2.
struct PairEnds {
    static std::uint64_t RunEnds(const std::uint8_t* p) {
        std::uint64_t same = 0;
#if defined(__SSE2__)
        for (int j = 0; j < kWindow; j += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j + 1));
            same |= std::uint64_t(std::uint16_t(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)))) << j;
        }
#else
        for (int j = 0; j < kWindow; j += 8)
            same |= PackFlags(ZeroBytes(LoadWord(p + j) ^ LoadWord(p + j + 1))) << j;
#endif
        return ~same;
    }
    static void Copy32(std::uint8_t* dst, const std::uint8_t* src) { std::memcpy(dst, src, 32); }
};

#if QX_SCAN_AVX2
struct AvxEnds {
    [[gnu::target("avx2")]] static std::uint64_t Same32(const std::uint8_t* p) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
        return std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b)));
    }
    [[gnu::target("avx2")]] static std::uint64_t RunEnds(const std::uint8_t* p) {
        return ~(Same32(p) | Same32(p + 32) << 32);
    }
    [[gnu::target("avx2")]] static void Copy32(std::uint8_t* dst, const std::uint8_t* src) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)));
    }
};
#endif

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

// The encoder between groups. `header` always points at a byte that holds count - 1: the
// header of the literal group last opened, or the first byte of the repeat group last
// written (then count - 1 is its 1 - length), or a spare byte holding 0 before the first
// group; so writing count - 1 there again changes nothing unless the literal grew. (The
// spare byte lies outside the Coder, so that the bytes written are not taken to change it.)
struct Coder {
    std::uint8_t* out;
    std::uint8_t* header;
    int count;  // bytes of the open literal
    int open;   // 1 while a literal is open: single bytes and pairs may join it

    // k >= 0 single bytes: each joins the open literal (which closes at 128 bytes) or opens one.
    [[gnu::always_inline]] void Singles(const std::uint8_t* src, int k) {
        while (k > 0) {
            if (!open) {
                header = out++;
                count = 0;
                open = 1;
            }
            const int take = std::min(k, 128 - count);
            CopyShort(out, src, take);
            out += take;
            src += take;
            k -= take;
            count += take;
            *header = static_cast<std::uint8_t>(count - 1);
            if (count == 128) open = 0;
        }
    }

    // A run of L >= 2 bytes c. A pair joins the open literal while it stays within 127 bytes,
    // otherwise opens a literal of its own; outside a literal it is a repeat group. A longer
    // run closes the literal and becomes repeat groups of up to 128 copies, a remainder of one
    // opening a literal.
    [[gnu::always_inline]] void Run(std::uint8_t c, int L) {
        if (open && L == 2) {
            if (count + 2 > 127) {
                header = out++;
                count = 0;
            }
            out[0] = out[1] = c;
            out += 2;
            count += 2;
            *header = static_cast<std::uint8_t>(count - 1);
            return;
        }
        open = 0;
        for (; L > 128; L -= 128) {
            *out++ = 0x81;
            *out++ = c;
        }
        header = out;
        count = 2 - L;  // 1 for a remainder of one: the literal it opens
        open = L == 1;
        out[0] = static_cast<std::uint8_t>(1 - L);
        out[1] = c;
        out += 2;
    }
};

// The masks of a window of 64 positions from `base`: bit j of `ends` says that byte base + j
// differs from the next one (a run ends there), of `triples` that three equal bytes start
// there. The last window of a line ends a run at its last byte and holds nothing past it.
struct Window {
    std::uint64_t ends, triples;
    int base;
    int tripleLimit;  // triples holds the positions base + [0, tripleLimit)
};

template <class Ends>
[[gnu::always_inline]] inline Window MakeWindow(const std::uint8_t* src, int s, int n) {
    Window w;
    w.base = s;
    __builtin_prefetch(src + s + kReadAhead);
    std::uint64_t same;  // bit j: byte j equals byte j + 1
    if (n - s > kWindow) {
        w.ends = Ends::RunEnds(src + s);
        same = ~w.ends;
        w.tripleLimit = kWindow - 1;  // a triple at 63 would need byte 65
    } else {
        std::uint8_t tail[kWindow + 1] = {};
        std::memcpy(tail, src + s, static_cast<std::size_t>(n - s));
        const int last = n - 1 - s;
        w.ends = (Ends::RunEnds(tail) | 1ull << last) & (~0ull >> (kWindow - 1 - last));
        same = ~w.ends & ((1ull << last) - 1);
        w.tripleLimit = last + 1;
    }
    w.triples = same & (same >> 1);
    return w;
}

// The step ends of a window of 64 positions from a run start, taken with no literal open, as
// closed steps make them: the end of every run of three or more, and the end of each pair that
// follows one of those, another such pair or the window's start directly (a pair after a
// single byte joins the literal that the next run of three closes). The pairs of a chain of
// pairs are found at once: adding its lowest bit to the mask of the chain's bytes carries
// through the chain.
constexpr std::uint64_t ClosedStepEnds(std::uint64_t ends) {
    const std::uint64_t same = ~ends;
    const std::uint64_t longEnds = ends & (same << 1) & (same << 2);
    const std::uint64_t pairEnds = ends & (same << 1) & ((ends << 2) | 2);
    const std::uint64_t pairBytes = pairEnds | pairEnds >> 1;
    const std::uint64_t seeds = ((longEnds << 1) | 1) & pairBytes;
    return longEnds | (pairEnds & ~(pairBytes + seeds));
}

// The closed steps of a window of 64 positions from a run start, taken with no literal open:
// its run ends and where each step ends (ClosedStepEnds).
struct ClosedMasks {
    std::uint64_t ends, stepEnds;
};

template <class Ends>
[[gnu::always_inline]] inline ClosedMasks MakeClosedMasks(const std::uint8_t* p) {
    const std::uint64_t ends = Ends::RunEnds(p);
    return {ends, ClosedStepEnds(ends)};
}

// Where the last run of each closed step starts: of a run of three or more, the run start from
// which three bytes are equal; of a pair, the byte before its end.
constexpr std::uint64_t LastRunStarts(const ClosedMasks& w) {
    const std::uint64_t same = ~w.ends;
    const std::uint64_t longEnds = w.ends & (same << 1) & (same << 2);
    return ((w.ends << 1 | 1) & same & (same >> 1)) | (w.stepEnds & ~longEnds) >> 1;
}

// Closed steps from s, a run start with no literal open, window after window (noted in
// `track`): in each, every step that ends there, each a literal of the single bytes and pairs
// before the step's last run (fewer than 64, copied in two copies of kClosedCopy that need not
// be told apart: the second ends with the literal, or repeats the first when the literal is no
// longer), then that run as its repeat group. A step's end and its last run's start come from
// the masks, so that the only chain from one step to the next is their lowest bits cleared; the
// next window starts after the last step end of this one, so its masks are made before this
// one's steps. Windows are taken while kFastAhead bytes of the line follow their start; returns
// the position after the last step made (s when none was).
constexpr int kFastAhead = kWindow + kClosedAhead;

// What the closed steps of a line have found so far: how many steps they made, and a position
// where they stopped at a window without any (-1 when none): a run start where, with no literal
// open, the window from it holds no step end, so that the plain steps go first.
struct ClosedTrack {
    int steps = 0;
    int bare = -1;
};

template <class Ends, bool kPrefetch = true>
[[gnu::always_inline]] inline int ClosedSteps(Coder& coder, const std::uint8_t* src, int s, int n,
                                              ClosedTrack& track) {
    if constexpr (kPrefetch) __builtin_prefetch(src + s + kReadAhead);
    ClosedMasks w = MakeClosedMasks<Ends>(src + s);
    std::uint8_t* out = coder.out;
    const int from = s;
    while (true) {
        if (w.stepEnds == 0) {
            track.bare = s;
            break;
        }
        track.steps += std::popcount(w.stepEnds);
        const int next = s + kWindow - std::countl_zero(w.stepEnds);
        const bool more = n - next >= kFastAhead;
        ClosedMasks after{};
        if (more) {
            if constexpr (kPrefetch) __builtin_prefetch(src + next + kReadAhead);
            after = MakeClosedMasks<Ends>(src + next);
        }
        const std::uint8_t* const at = src + s;
        std::uint64_t b = 0;  // the start of the step, in the window
        std::uint64_t runStarts = LastRunStarts(w);
        for (; w.stepEnds != 0; w.stepEnds &= w.stepEnds - 1, runStarts &= runStarts - 1) {
            // (The builtins, as neither mask is zero here: every step has its last run.)
            const auto e = static_cast<std::uint64_t>(__builtin_ctzll(w.stepEnds));
            const auto t = static_cast<std::uint64_t>(__builtin_ctzll(runStarts));
            const std::uint64_t m = t - b;
            out[0] = static_cast<std::uint8_t>(m - 1);
            out += m != 0;
            const std::uint64_t last = std::max<std::uint64_t>(m, kClosedCopy) - kClosedCopy;
            Ends::Copy32(out, at + b);
            Ends::Copy32(out + last, at + b + last);
            out += m;
            out[0] = static_cast<std::uint8_t>(t - e);
            out[1] = at[t];
            out += 2;
            b = e + 1;
        }
        s = next;
        if (!more) break;
        w = after;
    }
    if (s != from) {
        coder.out = out;
        coder.header = out - 2;
        coder.count = static_cast<std::int8_t>(out[-2]) + 1;
    }
    return s;
}

// Closed steps over the last bytes of a line, fewer than kFastAhead from s: the bytes are
// copied into a block where three bytes of another value follow them and then a run of a third
// value, so that a run ends at the line's last byte, the bytes after the last run of three or
// more end in a step of their own, whose repeat group is the three bytes (left out), and no
// step ends after it. The code is made in a block of its own and then copied, as the room left
// for it holds no more than the code itself. Returns the position after the last step made
// (n when the steps reached the line's end, s when none was made); a window without a step
// that they meet within the line is noted in the line's track.
// The block costs about what a few of the plain steps do: it is made only where the closed
// steps of the line so far made at least one step per kTailDensity bytes (a line of short
// runs, or a short line), not where long literals leave a step or two to its last bytes.
constexpr int kTailDensity = 32;

template <class Ends>
[[gnu::always_inline]] inline int ClosedTailSteps(Coder& coder, const std::uint8_t* src, int s,
                                                  int n, ClosedTrack& line) {
    constexpr int kMark = 3;  // the bytes of the run that closes the last step
    constexpr int kLength = kFastAhead + kMark + kFastAhead;
    const int k = n - s;
    const auto mark = static_cast<std::uint8_t>(src[n - 1] ^ 1);
    std::uint8_t in[kLength + 1];
    std::memset(in, mark ^ 2, sizeof in);
    std::memcpy(in, src + s, static_cast<std::size_t>(k));
    std::memset(in + k, mark, kMark);
    std::uint8_t code[2 * kFastAhead + kClosedAhead];
    std::uint8_t spare = 0;
    Coder tail{code, &spare, 1, 0};
    ClosedTrack track;
    const int done = ClosedSteps<Ends, false>(tail, in, 0, kLength, track);
    if (track.bare >= 0 && track.bare < k) line.bare = s + track.bare;
    if (done == 0) return s;
    const bool whole = done > k;  // the line's end reached: the marks' repeat group comes off
    const auto length = static_cast<std::size_t>(tail.out - code - (whole ? 2 : 0));
    std::memcpy(coder.out, code, length);
    coder.header = coder.out + (tail.header - code);
    coder.out += length;
    coder.count = tail.count;
    return whole ? n : s + done;
}

// One pass from left to right over the runs of equal bytes, found from masks made for a
// window of 64 positions: where a run ends (a byte differs from the next) and where three
// equal bytes start. Two kinds of step, by whether a literal is open:
// - closed: when a single byte starts at s, a literal of every byte up to the next three equal
//   ones (single bytes and pairs; at most kClosedCopy of them: a header and one copy of that
//   many bytes, of which the part past them is written over by what follows), then the run
//   there as its repeat group; when a run of two or more starts at s, its repeat group alone.
//   No branch depends on which of these the bytes are.
// - open: every byte up to the next three equal bytes joins the literal in copies of 16 (in a
//   literal a single byte and a pair both join while it stays within 125 bytes, so they need
//   not be told apart, and a pair cut at the end of a copy still joins whole), then the run
//   becomes its repeat group and closes the literal.
// With no literal open, the closed steps of whole windows are made at once (ClosedSteps, or
// ClosedTailSteps over a line's last bytes), a window from each run start where the last one
// stopped; the steps below take over where they make none.
// Copies go only where enough of the line follows (kClosedAhead, or a window's 64 bytes for
// copies of up to 64): there the room for the line's code holds that many bytes past the
// code so far (the code so far is at most the worst case for the bytes so far, and the worst
// case for the rest is at least the rest). Whatever these steps leave (long runs and literals,
// pairs at a full literal, the last bytes of a line after a literal) goes through the Coder's
// plain steps.
template <class Ends>
[[gnu::always_inline]] inline int EncodeRunsWith(std::uint8_t* dst, const std::uint8_t* src,
                                                 int n) {
    if (n <= 0) return 0;
    std::uint8_t spare = 0;
    Coder coder{dst, &spare, 1, 0};
    // The first window is made by the first step that needs one (most lines need none, the
    // closed steps reaching their end).
    Window w{};
    w.base = -kRebase - 1;
    // The length of the run of two or more from s, whose end lies in the window or further on.
    auto runAt = [&](int s, std::uint64_t rest) {
        return rest != 0 ? std::countr_zero(rest) + 1 : RunLength(src, s, w.base + kWindow - s, n);
    };
    int s = 0;
    ClosedTrack track;
    while (s < n) {
        if (!coder.open & (s != track.bare)) {
            const int next = n - s >= kFastAhead ? ClosedSteps<Ends>(coder, src, s, n, track)
                             : track.steps * kTailDensity >= s
                                 ? ClosedTailSteps<Ends>(coder, src, s, n, track)
                                 : s;
            if (next != s) {
                s = next;
                continue;
            }
        }
        if (s - w.base > kRebase) w = MakeWindow<Ends>(src, s, n);
        const int j = s - w.base;
        const std::uint64_t x = w.ends >> j;
        if (!coder.open) {
            // A literal from s, when a single byte starts there, holds everything up to the
            // next three equal bytes; then comes the run, the literal's or the one at s.
            const int single = static_cast<int>(x & 1);
            const int m = std::countr_zero(w.triples >> j) & -single;  // 64: no triple follows
            if ((m <= kClosedCopy) & (s + kClosedAhead <= n) & (m < w.tripleLimit - j)) {
                coder.out[0] = static_cast<std::uint8_t>(m - 1);
                coder.out += single;
                std::memcpy(coder.out, src + s, kClosedCopy);
                coder.out += m;
                s += m;
                const int L = runAt(s, w.ends >> (s - w.base));
                const std::uint8_t c = src[s];
                if (L <= 128) {
                    coder.out[0] = static_cast<std::uint8_t>(1 - L);
                    coder.out[1] = c;
                    coder.header = coder.out;
                    coder.count = 2 - L;
                    coder.out += 2;
                } else {
                    coder.Run(c, L);
                }
                s += L;
                continue;
            }
        } else {
            const std::uint64_t t = w.triples >> j;
            const int limit = w.tripleLimit - j;
            const int m = t != 0 ? std::countr_zero(t) : std::max(limit, 0);
            if ((coder.count + m <= 125) & (s + kWindow <= n) & (m <= limit)) {
                for (int q = 0; q < m; q += 16) std::memcpy(coder.out + q, src + s + q, 16);
                coder.out += m;
                coder.count += m;
                *coder.header = static_cast<std::uint8_t>(coder.count - 1);
                s += m;
                if (t == 0) continue;  // no three equal bytes in the window
                const int L = runAt(s, w.ends >> (s - w.base));
                const std::uint8_t c = src[s];
                if (L > 128) {
                    coder.Run(c, L);
                } else {
                    coder.out[0] = static_cast<std::uint8_t>(1 - L);
                    coder.out[1] = c;
                    coder.header = coder.out;
                    coder.count = 2 - L;
                    coder.out += 2;
                    coder.open = 0;
                }
                s += L;
                continue;
            }
        }
        // The plain step: the single bytes from s, then the run behind them.
        const int k = std::countr_zero(~x);
        coder.Singles(src + s, k);
        s += k;
        if ((k == kWindow - j) | (s >= n)) continue;
        const int L = runAt(s, x >> k);
        coder.Run(src[s], L);
        s += L;
    }
    return static_cast<int>(coder.out - dst);
}

int EncodeRunsPairs(std::uint8_t* dst, const std::uint8_t* src, int n) {
    return EncodeRunsWith<PairEnds>(dst, src, n);
}

#if QX_SCAN_AVX2
[[gnu::target("avx2")]] int EncodeRunsAvx(std::uint8_t* dst, const std::uint8_t* src, int n) {
    return EncodeRunsWith<AvxEnds>(dst, src, n);
}
#endif

}  // namespace

RunEncoder BaselineRunEncoder() { return EncodeRunsPairs; }

RunEncoder WideRunEncoder() {
#if QX_SCAN_AVX2
    if (MachineHasAvx2()) return EncodeRunsAvx;
#endif
    return nullptr;
}

int EncodeRuns(std::uint8_t* dst, const std::uint8_t* src, int n) {
#if QX_SCAN_AVX2
    if (MachineHasAvx2()) return EncodeRunsAvx(dst, src, n);
#endif
    return EncodeRunsPairs(dst, src, n);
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
