// The platform layer on Windows: the global heap, the print spooler, the local time and
// the user's locale, each the Win32 call of the same name. The failure hook counts the
// same operations as on POSIX: every allocation (an open printer included), and every
// OpenPrinterW and GetPrinterDataW call that reaches the spooler.
#include <windows.h>
#include <winspool.h>

#include "fault.h"
#include "platform.h"

namespace qx::mb::platform {
namespace {

LPWSTR Wide(const char16_t* text) { return reinterpret_cast<LPWSTR>(const_cast<char16_t*>(text)); }

}  // namespace

void* GlobalAlloc(size_t bytes) {
    if (gAllocHook.Fails()) return nullptr;
    return ::GlobalAlloc(GPTR, bytes ? bytes : 1);
}

void GlobalFree(void* block) {
    if (block) ::GlobalFree(block);
}

bool OpenPrinterW(const char16_t* name, void** handle) {
    *handle = nullptr;
    if (gSpoolerHook.Fails()) return false;
    HANDLE printer = nullptr;
    // No defaults structure: the spooler's default access for the caller.
    if (!::OpenPrinterW(Wide(name), &printer, nullptr) || printer == nullptr) return false;
    // The spooler keeps the open printer in memory of its own; it counts as one allocation,
    // as the printer-data store's handle does on POSIX, so that an exhausted heap fails
    // the open on both alike.
    if (gAllocHook.Fails()) {
        ::ClosePrinter(printer);
        return false;
    }
    *handle = printer;
    return true;
}

uint32_t GetPrinterDataW(void* handle, const char16_t* valueName, uint32_t* type, uint8_t* data, uint32_t size,
                         uint32_t* needed) {
    if (!handle) return ERROR_INVALID_HANDLE;
    if (gSpoolerHook.Fails()) return ERROR_FILE_NOT_FOUND;
    DWORD valueType = 0;
    DWORD valueNeeded = 0;
    DWORD result = ::GetPrinterDataW(static_cast<HANDLE>(handle), Wide(valueName), &valueType, data, size,
                                     &valueNeeded);
    *type = valueType;
    *needed = valueNeeded;
    return result;
}

void ClosePrinter(void* handle) {
    if (handle) ::ClosePrinter(static_cast<HANDLE>(handle));
}

void GetLocalTime(LocalTime* t) {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    t->year = now.wYear;
    t->month = now.wMonth;
    t->day = now.wDay;
    t->hour = now.wHour;
    t->minute = now.wMinute;
    t->second = now.wSecond;
}

int GetLocaleCountry(char* buf, int size) {
    if (size != 0 && !buf) return 0;
    return ::GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, size ? buf : nullptr, size);
}

}  // namespace qx::mb::platform
