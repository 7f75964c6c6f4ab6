// The platform layer of modelbase: the only way the library reaches the system.
//
// platform_win32.cpp maps these calls onto the Win32 calls of the same names;
// platform_posix.cpp provides them with the printer-data store of printer_store.h,
// calloc/free, localtime_r and the C library's locale data. No other file of the library
// includes a platform header.
#ifndef QX_MODELBASE_PLATFORM_H
#define QX_MODELBASE_PLATFORM_H

#include <cstddef>
#include <cstdint>

namespace qx::mb::platform {

// Global heap: a zero-filled block of at least `bytes` bytes (also for 0), or null.
// Every allocation of the library comes from here (the failure hook counts them).
void* GlobalAlloc(size_t bytes);
// Returns a block of GlobalAlloc; ignores null.
void GlobalFree(void* block);

// Print spooler. OpenPrinterW opens the printer of that name with the spooler's default
// access; on failure it returns false and sets *handle to null.
bool OpenPrinterW(const char16_t* name, void** handle);
// Reads the printer-data value `valueName` into data (at most `size` bytes). Returns 0
// on success (the value's length in *needed, its type in *type) or a non-zero error
// (no such value, a value longer than `size`, an unreadable handle).
uint32_t GetPrinterDataW(void* handle, const char16_t* valueName, uint32_t* type, uint8_t* data,
                         uint32_t size, uint32_t* needed);
// Closes a handle that OpenPrinterW gave.
void ClosePrinter(void* handle);

// The computer's local time.
struct LocalTime {
    uint16_t year, month, day, hour, minute, second;
};
void GetLocalTime(LocalTime* time);

// The country code of the user's default locale as text (LOCALE_ICOUNTRY of
// LOCALE_USER_DEFAULT): with size 0 returns the length the text needs, terminator
// included; otherwise writes the NUL-terminated text into buf and returns its length with
// the terminator, or 0 when it does not fit or cannot be found.
int GetLocaleCountry(char* buf, int size);

// The failure hook (see modelbase_testing.h): kind 0 allocations, kind 1 spooler calls.
int32_t FaultInject(int32_t kind, int32_t n);

}  // namespace qx::mb::platform

#endif
