// Allocation through the platform heap, with the failure-injection hook of test builds.
#include "memory.h"

#include <cstdint>

#include "fault_point.h"
#include "platform.h"
#include "qxcore/rasterout_testing.h"

namespace qxro {
namespace {

qxcommon::FaultPoints<QX_FAULT_RASTEROUT_KINDS> gFaults;

}  // namespace

void* AllocBlock(std::size_t size) {
    if (gFaults.Fails(QX_FAULT_RASTEROUT_ALLOC)) return nullptr;
    return platform::HeapAllocZeroed(size);
}

void FreeRaw(void* block) { platform::HeapFree(block); }

}  // namespace qxro

#if defined(QX_FAULT_INJECTION)
extern "C" QX_API int32_t QX_CALL qxRasteroutFaultInject(int32_t kind, int32_t n) {
    return qxro::gFaults.Arm(kind, n);
}
#endif
