// What the processor offers beyond the build's baseline, for the kernels built a second time
// for it. Header-only, so each library keeps its own copy of the code.
#pragma once

namespace qxcommon {

// Whether the processor has AVX2 (always false off x86).
inline bool MachineHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
#else
    return false;
#endif
}

}  // namespace qxcommon
