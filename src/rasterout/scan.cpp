// The forms of the byte scans of line analysis and the choice among them. x86 processors
// with AVX2 test 128 blank bytes with four 32-byte loads instead of eight 16-byte ones; the
// choice is made once, from what the processor reports, and only the functions marked for
// AVX2 use it.
#include "scan.h"

#include "processor.h"

namespace qxro {
namespace {

int FirstPairs(const std::uint8_t* d, int a, int b) {
    return FirstNonZeroByteWith<PairBlocks>(d, a, b);
}
int LastPairs(const std::uint8_t* d, int a, int b) {
    return LastNonZeroByteWith<PairBlocks>(d, a, b);
}
constexpr ByteScan kPairScan{FirstPairs, LastPairs};

#if QX_SCAN_AVX2
[[gnu::target("avx2")]] inline __m256i Load32(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

struct AvxBlocks {
    static constexpr int kWide = 128;
    [[gnu::target("avx2")]] static bool ZeroWide(const std::uint8_t* p) {
        const __m256i any = _mm256_or_si256(_mm256_or_si256(Load32(p), Load32(p + 32)),
                                            _mm256_or_si256(Load32(p + 64), Load32(p + 96)));
        return _mm256_testz_si256(any, any) != 0;
    }
    [[gnu::target("avx2")]] static bool Zero64(const std::uint8_t* p) {
        const __m256i any = _mm256_or_si256(Load32(p), Load32(p + 32));
        return _mm256_testz_si256(any, any) != 0;
    }
};

[[gnu::target("avx2")]] int FirstAvx(const std::uint8_t* d, int a, int b) {
    return FirstNonZeroByteWith<AvxBlocks>(d, a, b);
}
[[gnu::target("avx2")]] int LastAvx(const std::uint8_t* d, int a, int b) {
    return LastNonZeroByteWith<AvxBlocks>(d, a, b);
}
constexpr ByteScan kAvxScan{FirstAvx, LastAvx};
#endif

}  // namespace

const ByteScan& BaselineScan() { return kPairScan; }

bool MachineHasAvx2() { return qxcommon::MachineHasAvx2(); }

const ByteScan* WideScan() {
#if QX_SCAN_AVX2
    if (MachineHasAvx2()) return &kAvxScan;
#endif
    return nullptr;
}

const ByteScan& MachineScan() {
    static const ByteScan* const scan = [] {
        const ByteScan* wide = WideScan();
        return wide != nullptr ? wide : &kPairScan;
    }();
    return *scan;
}

}  // namespace qxro
