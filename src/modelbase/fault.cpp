// The failure hooks of the platform layer and the test hook that arms them.
#include "fault.h"

#include "platform.h"

namespace qx::mb::platform {

FaultHook gAllocHook;
FaultHook gSpoolerHook;

int32_t FaultInject(int32_t kind, int32_t n) {
    FaultHook* hook = kind == 0 ? &gAllocHook : kind == 1 ? &gSpoolerHook : nullptr;
    if (!hook) return -1;
    int64_t counted = hook->count.exchange(0);
    hook->failAt.store(n > 0 ? n : 0);
    return counted > INT32_MAX ? INT32_MAX : int32_t(counted);
}

}  // namespace qx::mb::platform
