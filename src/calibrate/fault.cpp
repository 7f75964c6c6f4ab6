// calibrate: the failure points and the test hook that arms them.
#include "fault.h"

#include <cstdint>
#include <cstdlib>

#include "fault_point.h"
#include "qxcore/calibrate_testing.h"

#if defined(QX_FAULT_INJECTION)

namespace qxcal {
namespace {

// Exit code of a process that the hook stops at a file operation.
constexpr int kCrashExitCode = 86;

qxcommon::FaultPoints<QX_FAULT_CALIBRATE_KINDS> gFaults;

}  // namespace

bool AllocationFails() { return gFaults.Fails(QX_FAULT_CALIBRATE_ALLOC); }

bool FileOperationFails() {
    if (gFaults.Fails(QX_FAULT_CALIBRATE_CRASH)) std::_Exit(kCrashExitCode);
    return gFaults.Fails(QX_FAULT_CALIBRATE_FILE);
}

}  // namespace qxcal

extern "C" QX_API int32_t QX_CALL qxCalibrateFaultInject(int32_t kind, int32_t n) {
    return qxcal::gFaults.Arm(kind, n);
}
#endif  // QX_FAULT_INJECTION
