// Allocation through the platform heap, with the failure-injection hook of test builds.
#include "memory.h"

#include <atomic>
#include <cstdint>

#include "platform.h"
#include "qxcore/rasterout_testing.h"

namespace qxro {
namespace {

#if defined(QX_FAULT_INJECTION)
std::atomic<std::int32_t> gAllocCount{0};   // allocations since the hook's last call
std::atomic<std::int32_t> gAllocFailAt{0};  // count at which an allocation fails; 0 none

// True when this allocation is the one the hook was armed for.
bool InjectedAllocFailure() {
    const std::int32_t n = gAllocCount.fetch_add(1, std::memory_order_relaxed) + 1;
    std::int32_t armed = n;
    return gAllocFailAt.compare_exchange_strong(armed, 0, std::memory_order_relaxed);
}
#endif

}  // namespace

void* AllocBlock(std::size_t size) {
#if defined(QX_FAULT_INJECTION)
    if (InjectedAllocFailure()) return nullptr;
#endif
    return platform::HeapAllocZeroed(size);
}

void FreeRaw(void* block) { platform::HeapFree(block); }

}  // namespace qxro

#if defined(QX_FAULT_INJECTION)
extern "C" QX_API int32_t QX_CALL qxRasteroutFaultInject(int32_t kind, int32_t n) {
    using namespace qxro;
    if (kind != RASTEROUT_FAULT_ALLOC) return -1;
    gAllocFailAt.store(0, std::memory_order_relaxed);
    const std::int32_t counted = gAllocCount.exchange(0, std::memory_order_relaxed);
    gAllocFailAt.store(n > 0 ? n : 0, std::memory_order_relaxed);
    return counted;
}
#endif
