// modelbase: the failure points above the platform layer and the test hook that arms them.
#include "fault.h"

#include "fault_point.h"
#include "platform.h"
#include "qxcore/modelbase_testing.h"

namespace qxmb {
namespace {

// The one state shared by the wrappers below: they consult it before reporting success, and
// FaultInject arms it.
qxcommon::FaultPoints<QX_FAULT_MODELBASE_KINDS> gFaults;

bool Fails(int kind) { return gFaults.Fails(kind); }

}  // namespace

void* AllocBlock(size_t bytes) {
    if (Fails(QX_FAULT_MODELBASE_ALLOC)) return nullptr;
    return platform::HeapAllocZeroed(bytes);
}

void FreeBlock(void* block) { platform::HeapFree(block); }

bool OpenPrinter(const char16_t* name, void** handle) {
    *handle = nullptr;
    if (Fails(QX_FAULT_MODELBASE_SPOOLER)) return false;
    void* printer = nullptr;
    if (!platform::OpenPrinterByName(name, &printer)) return false;
    // By now the printer is really open, so a simulated allocation failure must close it or the
    // handle leaks; *handle is still null. In a fault-injection build, arming this kind with n = 2
    // lets this open succeed and fails the next AllocBlock.
    if (Fails(QX_FAULT_MODELBASE_ALLOC)) {
        platform::ClosePrinterHandle(printer);
        return false;
    }
    *handle = printer;
    return true;
}

uint32_t ReadPrinterValue(void* handle, const char16_t* valueName, uint32_t* type, uint8_t* data,
                          uint32_t size, uint32_t* needed) {
    // Tested before the failure point, so a read on a null handle isn't counted as a spooler call.
    if (!handle) return platform::kNoPrinterValue;
    if (Fails(QX_FAULT_MODELBASE_SPOOLER)) return platform::kNoPrinterValue;
    return platform::ReadPrinterValue(handle, valueName, type, data, size, needed);
}

int32_t FaultInject(int32_t kind, int32_t n) { return gFaults.Arm(kind, n); }

}  // namespace qxmb
