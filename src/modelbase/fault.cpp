// modelbase: the failure points above the platform layer and the test hook that arms them.
#include "fault.h"

#include <atomic>

#include "platform.h"
#include "qxcore/modelbase_testing.h"

namespace qxmb {
namespace {

#if defined(QX_FAULT_INJECTION)
// One hook per kind of operation: operations counted since the last call to the hook, and
// the count at which the armed operation fails (0: disarmed).
struct FaultHook {
    std::atomic<int64_t> count{0};
    std::atomic<int64_t> failAt{0};
};
FaultHook gHooks[2];  // QX_MODELBASE_FAULT_ALLOC, QX_MODELBASE_FAULT_SPOOLER

// Counts one operation of the kind; true when it is the one that is to fail.
bool Fails(int kind) {
    FaultHook& hook = gHooks[kind];
    int64_t n = hook.count.fetch_add(1) + 1;
    int64_t at = hook.failAt.load();
    return at != 0 && n == at;
}
#else
constexpr bool Fails(int) { return false; }
#endif

}  // namespace

void* AllocBlock(size_t bytes) {
    if (Fails(QX_MODELBASE_FAULT_ALLOC)) return nullptr;
    return platform::HeapAllocZeroed(bytes);
}

void FreeBlock(void* block) { platform::HeapFree(block); }

bool OpenPrinter(const char16_t* name, void** handle) {
    *handle = nullptr;
    if (Fails(QX_MODELBASE_FAULT_SPOOLER)) return false;
    void* printer = nullptr;
    if (!platform::OpenPrinterByName(name, &printer)) return false;
    if (Fails(QX_MODELBASE_FAULT_ALLOC)) {
        platform::ClosePrinterHandle(printer);
        return false;
    }
    *handle = printer;
    return true;
}

uint32_t ReadPrinterValue(void* handle, const char16_t* valueName, uint32_t* type, uint8_t* data,
                          uint32_t size, uint32_t* needed) {
    if (!handle) return platform::kNoPrinterValue;
    if (Fails(QX_MODELBASE_FAULT_SPOOLER)) return platform::kNoPrinterValue;
    return platform::ReadPrinterValue(handle, valueName, type, data, size, needed);
}

int32_t FaultInject(int32_t kind, int32_t n) {
#if defined(QX_FAULT_INJECTION)
    if (kind != QX_MODELBASE_FAULT_ALLOC && kind != QX_MODELBASE_FAULT_SPOOLER) return -1;
    FaultHook& hook = gHooks[kind];
    int64_t counted = hook.count.exchange(0);
    hook.failAt.store(n > 0 ? n : 0);
    return counted > INT32_MAX ? INT32_MAX : int32_t(counted);
#else
    (void)kind;
    (void)n;
    return -1;
#endif
}

}  // namespace qxmb
