// The platform layer of modelbase: the only way the library reaches the system.
//
// platform_win32.cpp maps these calls onto the Win32 calls (GlobalAlloc, the spooler,
// GetLocalTime, GetLocaleInfoA); platform_posix.cpp provides them with the printer-data store of
// printer_store.h, calloc/free, localtime_r and the C library's locale data. No other file of the
// library includes a platform header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qxmb::platform {

// Global heap: a zero-filled block of at least `bytes` bytes (also for 0), or null.
void* HeapAllocZeroed(size_t bytes);
// Returns a block of HeapAllocZeroed; ignores null.
void HeapFree(void* block);

// Print spooler (OpenPrinterW, GetPrinterDataW, ClosePrinter on Windows). OpenPrinterByName
// opens the printer of that name with the spooler's default access; on failure it returns
// false and sets *handle to null.
bool OpenPrinterByName(const char16_t* name, void** handle);
// Reads the printer-data value `valueName` into data (at most `size` bytes). Returns 0
// on success (the value's length in *needed, its type in *type) or a non-zero error
// (no such value, a value longer than `size`, an unreadable handle).
uint32_t ReadPrinterValue(void* handle, const char16_t* valueName, uint32_t* type, uint8_t* data,
                          uint32_t size, uint32_t* needed);
// The error of a value that is not there (ERROR_FILE_NOT_FOUND).
constexpr uint32_t kNoPrinterValue = 2;
// Closes a handle that OpenPrinterByName gave; ignores null.
void ClosePrinterHandle(void* handle);

// The computer's local time.
struct LocalTime {
    uint16_t year, month, day, hour, minute, second;
};
void LocalTimeNow(LocalTime* time);

// The country code of the user's default locale as text (LOCALE_ICOUNTRY of
// LOCALE_USER_DEFAULT): with size 0 returns the length the text needs, terminator
// included; otherwise writes the NUL-terminated text into buf and returns its length with
// the terminator, or 0 when it does not fit or cannot be found.
int LocaleCountry(char* buf, int size);

}  // namespace qxmb::platform
