/* rasterout test hook, exported when the library is built with QX_FAULT_INJECTION. */
#pragma once

#include "qxcore/rasterout.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of operations that can be made to fail. */
#define QX_FAULT_RASTEROUT_ALLOC 0 /* global-heap allocations */
#define QX_FAULT_RASTEROUT_KINDS 1

/* Returns the number of operations of `kind` counted since the previous call, then arms the
 * hook so that the n-th next operation of that kind fails (n >= 1), or disarms it (n = 0).
 * Only the armed operation fails; later ones succeed again. Unknown kinds return -1. */
QX_API int32_t QX_CALL qxRasteroutFaultInject(int32_t kind, int32_t n);

#ifdef __cplusplus
}
#endif
