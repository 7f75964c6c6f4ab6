// Scans over line bytes a word at a time: the blank parts of a line are skipped 128 bytes per
// step, then 64, the single bytes looked at only where a word is not zero. Line analysis
// reaches the scans through a ByteScan, so that a processor with wider vectors uses them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QX_SCAN_AVX2 1
#else
#define QX_SCAN_AVX2 0
#endif

namespace qxro {

// The eight bytes at p as one word, in memory order from the least significant end on
// little-endian machines.
inline std::uint64_t LoadWord(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Index within a non-zero word of its first byte in memory order that is not zero.
inline int FirstNonZeroInWord(std::uint64_t w) {
    if constexpr (std::endian::native == std::endian::little) return std::countr_zero(w) >> 3;
    return std::countl_zero(w) >> 3;
}

// Index within a non-zero word of its last byte in memory order that is not zero.
inline int LastNonZeroInWord(std::uint64_t w) {
    if constexpr (std::endian::native == std::endian::little) return 7 - (std::countl_zero(w) >> 3);
    return 7 - (std::countr_zero(w) >> 3);
}

// Sixteen bytes as two words, held in one vector register where the machine has them.
using Pair = std::uint64_t __attribute__((vector_size(16)));

inline Pair LoadPair(const std::uint8_t* p) {
    Pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// True when the 64 bytes at p are all zero.
inline bool ZeroBlock(const std::uint8_t* p) {
    const Pair any = LoadPair(p) | LoadPair(p + 16) | LoadPair(p + 32) | LoadPair(p + 48);
    return (any[0] | any[1]) == 0;
}

// True when the 128 bytes at p are all zero: eight loads folded into one test, so that the
// test and the loop branch are paid once for 128 bytes.
inline bool ZeroWideBlock(const std::uint8_t* p) {
    const Pair any =
        (LoadPair(p) | LoadPair(p + 16)) | (LoadPair(p + 32) | LoadPair(p + 48)) |
        ((LoadPair(p + 64) | LoadPair(p + 80)) | (LoadPair(p + 96) | LoadPair(p + 112)));
    return (any[0] | any[1]) == 0;
}

// A word with 0x80 in each byte where w has a zero byte and 0 elsewhere.
inline std::uint64_t ZeroBytes(std::uint64_t w) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((w & kLow7) + kLow7) | w | kLow7);
}

// The blank-block tests of the baseline scan: 16-byte vectors (or words).
struct PairBlocks {
    static constexpr int kWide = 128;
    static bool ZeroWide(const std::uint8_t* p) { return ZeroWideBlock(p); }
    static bool Zero64(const std::uint8_t* p) { return ZeroBlock(p); }
};

// Index of the first non-zero byte of d[a, b), or b when there is none. The bytes left behind
// the last whole step are tested at once by the step that ends at b, where there is room.
// `Blocks` tests Blocks::kWide (128 or more) and 64 bytes at a time.
template <class Blocks>
[[gnu::always_inline]] inline int FirstNonZeroByteWith(const std::uint8_t* d, int a, int b) {
    constexpr int W = Blocks::kWide;
    int i = a;
    while (i + W <= b && Blocks::ZeroWide(d + i)) i += W;
    if (i + W > b && b - a >= W && Blocks::ZeroWide(d + b - W)) return b;
    while (i + 64 <= b && Blocks::Zero64(d + i)) i += 64;
    if (i + 64 > b && b - a >= 64 && Blocks::Zero64(d + b - 64)) return b;
    for (; i + 8 <= b; i += 8)
        if (const std::uint64_t w = LoadWord(d + i); w != 0) return i + FirstNonZeroInWord(w);
    if (i < b && b - a >= 8 && LoadWord(d + b - 8) == 0) return b;
    while (i < b && d[i] == 0) ++i;
    return i;
}

// Index of the last non-zero byte of d[a, b), or a - 1 when there is none, tested from the
// right in the same way.
template <class Blocks>
[[gnu::always_inline]] inline int LastNonZeroByteWith(const std::uint8_t* d, int a, int b) {
    constexpr int W = Blocks::kWide;
    int i = b;  // d[i, b) is zero
    while (i - W >= a && Blocks::ZeroWide(d + i - W)) i -= W;
    if (i - W < a && b - a >= W && Blocks::ZeroWide(d + a)) return a - 1;
    while (i - 64 >= a && Blocks::Zero64(d + i - 64)) i -= 64;
    if (i - 64 < a && b - a >= 64 && Blocks::Zero64(d + a)) return a - 1;
    for (; i - 8 >= a; i -= 8)
        if (const std::uint64_t w = LoadWord(d + i - 8); w != 0)
            return i - 8 + LastNonZeroInWord(w);
    if (i > a && b - a >= 8 && LoadWord(d + a) == 0) return a - 1;
    while (i > a && d[i - 1] == 0) --i;
    return i - 1;
}

// The two byte scans of line analysis, in one of the forms below.
struct ByteScan {
    int (*first)(const std::uint8_t* d, int a, int b);  // FirstNonZeroByteWith
    int (*last)(const std::uint8_t* d, int a, int b);   // LastNonZeroByteWith
};

// The scans with 16-byte vectors, which every machine runs.
const ByteScan& BaselineScan();
// The scans with 32-byte vectors, or null where the processor has none.
const ByteScan* WideScan();
// The widest form this processor runs, picked on first use.
const ByteScan& MachineScan();
// True when the processor runs the functions marked for AVX2 (asked once).
bool MachineHasAvx2();

}  // namespace qxro
