/* modelbase: the model database of the printer driver.
 *
 * Six exports, one per database, answer items by a 16-bit item number under a query
 * context. Values are copied into the caller's buffer with a size protocol: a null or short
 * buffer gives DB_BUFFER_TOO_SMALL and the required size in *sizeOut. */
#pragma once

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#include "qxcore/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Return codes. */
#define DB_OK 0
#define DB_NO_VALUE 1
#define DB_BUFFER_TOO_SMALL 2
#define DB_UNKNOWN_ITEM 3
#define DB_ERROR (-1)
#define DB_NO_STRING_OPTION (-2)
#define DB_NO_INT_OPTION (-3)
#define DB_NO_CONTEXT (-4)

/* The query context, owned by the caller; the library never writes to it. */
typedef struct QueryContext {
    void* hPrinter;              /* an open spooler handle for the printer, or null */
    uint32_t reserved;           /* carried into derived contexts, not interpreted */
    uint32_t strOptCount;        /* number of string options */
    const char* const* strOpts;  /* narrow NUL-terminated strings; a null entry reads as "" */
    uint32_t intOptCount;        /* number of integer options */
    const int32_t* intOpts;      /* integer options */
    const char16_t* printerName; /* the printer's name (UTF-16, NUL-terminated), or null */
} QueryContext;

/* Each export: (item number, context, buffer size, buffer, out size) -> return code.
 * Root answers items 1-4095, Drv 4097-8191, LM 8193-12287, Mnt 12289-16383,
 * PA 16385-20479, SM 24577-28671; only the low 16 bits of the item number count. */
QX_API int32_t QX_CALL TVO_AccessRootDataBase(uint32_t item, const QueryContext* context,
                                              uint32_t bufferSize, void* buffer, uint32_t* sizeOut);
QX_API int32_t QX_CALL TVO_AccessDrvDataBase(uint32_t item, const QueryContext* context,
                                             uint32_t bufferSize, void* buffer, uint32_t* sizeOut);
QX_API int32_t QX_CALL TVO_AccessLMDataBase(uint32_t item, const QueryContext* context,
                                            uint32_t bufferSize, void* buffer, uint32_t* sizeOut);
QX_API int32_t QX_CALL TVO_AccessMntDataBase(uint32_t item, const QueryContext* context,
                                             uint32_t bufferSize, void* buffer, uint32_t* sizeOut);
QX_API int32_t QX_CALL TVO_AccessPADataBase(uint32_t item, const QueryContext* context,
                                            uint32_t bufferSize, void* buffer, uint32_t* sizeOut);
QX_API int32_t QX_CALL TVO_AccessSMDataBase(uint32_t item, const QueryContext* context,
                                            uint32_t bufferSize, void* buffer, uint32_t* sizeOut);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#if UINTPTR_MAX == 0xFFFFFFFF
#ifdef __cplusplus
static_assert(sizeof(QueryContext) == 28, "QueryContext is seven 32-bit words");
static_assert(offsetof(QueryContext, printerName) == 24, "QueryContext layout");
#endif
#else
#ifdef __cplusplus
static_assert(sizeof(QueryContext) == 48, "QueryContext on LP64");
#endif
#endif
#endif
