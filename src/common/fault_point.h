// The failure points of a library: every allocation and every platform call of a kind asks
// `Fails(kind)` on its way to the platform layer, and the library's test hook
// (qxcore/<library>_testing.h) calls `Arm` to count them and make the n-th next one of a
// kind fail, once. In a build without QX_FAULT_INJECTION nothing is counted: `Fails` is
// constant false and `Arm` answers -1. Header-only, so each library keeps its own points.
#pragma once

#include <cstdint>

#if defined(QX_FAULT_INJECTION)
#include <atomic>
#endif

namespace qxcommon {

template <int Kinds>
class FaultPoints {
  public:
#if defined(QX_FAULT_INJECTION)
    // Counts one operation of `kind`; true when it is the one the hook armed.
    bool Fails(int kind) {
        Counter& counter = counters_[kind];
        const std::int64_t n = counter.count.fetch_add(1, std::memory_order_relaxed) + 1;
        std::int64_t armed = n;
        return counter.failAt.compare_exchange_strong(armed, 0, std::memory_order_relaxed);
    }

    // Returns the operations of `kind` counted since the last call for that kind, then arms
    // the n-th next one to fail (n >= 1) or disarms (n <= 0); -1, changing nothing, for a kind
    // the library does not have.
    std::int32_t Arm(int kind, std::int32_t n) {
        if (kind < 0 || kind >= Kinds) return -1;
        Counter& counter = counters_[kind];
        counter.failAt.store(0, std::memory_order_relaxed);
        const std::int64_t counted = counter.count.exchange(0, std::memory_order_relaxed);
        counter.failAt.store(n > 0 ? n : 0, std::memory_order_relaxed);
        return counted > INT32_MAX ? INT32_MAX : std::int32_t(counted);
    }

  private:
    struct Counter {
        std::atomic<std::int64_t> count{0};   // operations since the hook's last call
        std::atomic<std::int64_t> failAt{0};  // the count at which one fails; 0 none
    };
    Counter counters_[Kinds];
#else
    static constexpr bool Fails(int) { return false; }
    static constexpr std::int32_t Arm(int, std::int32_t) { return -1; }
#endif
};

}  // namespace qxcommon
