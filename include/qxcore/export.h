/* qxcore: the export and calling-convention macros of the three libraries (modelbase,
 * calibrate, rasterout), included by each library's public header.
 *
 * QX_API marks a library's export: on Windows dllexport while the library itself is
 * compiled (its build defines QX_BUILDING_LIBRARY) and dllimport for its callers; elsewhere
 * default visibility, as the libraries hide everything else. The libraries never include
 * one another's headers, so every QX_API a library's own sources see is its own.
 *
 * QX_CALL is the calling convention of every export: callee-pops (__stdcall) on 32-bit x86
 * Windows, as the driver's other components call the DLLs (their .def files keep the names
 * undecorated); the platform's own convention everywhere else. */
#pragma once

#if defined(_WIN32)
#if defined(QX_BUILDING_LIBRARY)
#define QX_API __declspec(dllexport)
#else
#define QX_API __declspec(dllimport)
#endif
#else
#define QX_API __attribute__((visibility("default")))
#endif

#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#define QX_CALL __stdcall
#else
#define QX_CALL
#endif
