/* calibrate: test hook, exported only from builds with QX_FAULT_INJECTION. */
#pragma once

#include "qxcore/calibrate.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of operations the hook counts. */
#define QX_FAULT_CALIBRATE_ALLOC 0 /* every allocation fails as if the heap were exhausted */
#define QX_FAULT_CALIBRATE_FILE                                        \
    1 /* every file operation (open, create, read, write, position,    \
         size, flush, delete, replace, directory lock, directory list) \
         fails as the platform would report it */
#define QX_FAULT_CALIBRATE_CRASH                                       \
    2 /* the process ends at once (exit code 86), without cleaning up, \
         just before the file operation would take place: a kill at    \
         that point of the call */
#define QX_FAULT_CALIBRATE_KINDS 3

/* Returns the number of operations of `kind` counted since the previous call for that kind,
 * then arms the hook so that the n-th next operation of that kind fails (n >= 1), or disarms
 * it (n = 0). Counters are atomic and shared by all threads. */
QX_API int32_t QX_CALL qxCalibrateFaultInject(int32_t kind, int32_t n);

#ifdef __cplusplus
}
#endif
