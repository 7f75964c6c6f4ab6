/* The failure-injection hook of modelbase (test builds with QX_FAULT_INJECTION only). */
#pragma once

#include "qxcore/modelbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of operation that can be made to fail. */
#define QX_FAULT_MODELBASE_ALLOC 0   /* allocations from the global heap */
#define QX_FAULT_MODELBASE_SPOOLER 1 /* OpenPrinterW and GetPrinterDataW calls */
#define QX_FAULT_MODELBASE_KINDS 2

/* Returns the number of operations of that kind counted since the previous call for that
 * kind, then arms the hook so that the n-th next operation of that kind fails (n >= 1), or
 * disarms it (n = 0). An unknown kind returns -1 and changes nothing. */
QX_API int32_t QX_CALL qxModelbaseFaultInject(int32_t kind, int32_t n);

#ifdef __cplusplus
}
#endif
