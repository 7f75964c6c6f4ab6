// calibrate: counters and arming of the failure-injection hook.
#include "fault.h"

#if defined(QX_FAULT_INJECTION)

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "qxcore/calibrate_testing.h"

namespace qxcal {
namespace {

constexpr int kKinds = 3;
// Exit code of a process that the hook stops at a file operation.
constexpr int kCrashExitCode = 86;

std::atomic<int32_t> counted[kKinds];
// Operations left before the armed one; 0 when disarmed.
std::atomic<int32_t> countdown[kKinds];

// Counts one operation of `kind`; true when it is the armed one.
bool tick(int kind) {
    counted[kind].fetch_add(1);
    int32_t left = countdown[kind].load();
    while (left > 0) {
        if (countdown[kind].compare_exchange_weak(left, left - 1)) return left == 1;
    }
    return false;
}

}  // namespace

bool allocationFails() { return tick(QXCAL_FAULT_ALLOC); }

bool fileOperationFails() {
    if (tick(QXCAL_FAULT_CRASH)) std::_Exit(kCrashExitCode);
    return tick(QXCAL_FAULT_FILE);
}

}  // namespace qxcal

extern "C" QX_API int32_t QX_CALL qxCalibrateFaultInject(int32_t kind, int32_t n) {
    using namespace qxcal;
    if (kind < 0 || kind >= kKinds) return -1;
    int32_t seen = counted[kind].exchange(0);
    countdown[kind].store(n > 0 ? n : 0);
    return seen;
}

#endif  // QX_FAULT_INJECTION
