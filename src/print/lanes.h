// Four lanes of 32-bit integers, as the compiler's vector extension gives them, for the
// kernels that work on four values side by side (four planes, four inks); on x86 the kernels
// are built for AVX2 as well.
#pragma once

#include <cstdint>
#include <cstring>

#include "processor.h"

#if defined(__x86_64__) || defined(__i386__)
#define QX_PRINT_AVX2 1
#else
#define QX_PRINT_AVX2 0
#endif

namespace qxprint::detail {

using Quad = std::int32_t __attribute__((vector_size(16)));

inline Quad Load(const std::int32_t* p) {
    Quad q;
    std::memcpy(&q, p, sizeof q);
    return q;
}
inline void Store(std::int32_t* p, Quad q) { std::memcpy(p, &q, sizeof q); }

// Every lane of a comparison's result true (-1).
inline bool AllSet(Quad q) {
    std::uint64_t halves[2];
    std::memcpy(halves, &q, sizeof halves);
    return (halves[0] & halves[1]) == ~std::uint64_t{0};
}

// Four 16-bit values widened into the lanes.
inline Quad Widen(const std::uint16_t* p) {
    using Shorts = std::uint16_t __attribute__((vector_size(8)));
    Shorts s;
    std::memcpy(&s, p, sizeof s);
    return __builtin_convertvector(s, Quad);
}

using qxcommon::MachineHasAvx2;

}  // namespace qxprint::detail
