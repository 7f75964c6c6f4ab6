// The failure hooks of the platform layer, shared by its POSIX and Win32 forms: every
// allocation (an open printer included) and every spooler call that reaches the store or
// the spooler counts one operation of its kind.
#pragma once

#include <atomic>
#include <cstdint>

namespace qx::mb::platform {

// One failure hook per kind of operation: operations counted since the last call to the
// hook, and the count at which the armed operation fails (0: disarmed).
struct FaultHook {
    std::atomic<int64_t> count{0};
    std::atomic<int64_t> failAt{0};

    // Counts one operation; true when it is the one that is to fail.
    bool Fails() {
#ifdef QX_FAULT_INJECTION
        int64_t n = count.fetch_add(1) + 1;
        int64_t at = failAt.load();
        return at != 0 && n == at;
#else
        return false;
#endif
    }
};

extern FaultHook gAllocHook;    // kind 0
extern FaultHook gSpoolerHook;  // kind 1

}  // namespace qx::mb::platform
