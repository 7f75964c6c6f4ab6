// The platform layer on Windows: the global heap, the print spooler, the local time and
// the user's locale, each through its Win32 call.
#include <windows.h>
#include <winspool.h>

#include "platform.h"

namespace qxmb::platform {
namespace {

LPWSTR Wide(const char16_t* text) { return reinterpret_cast<LPWSTR>(const_cast<char16_t*>(text)); }

}  // namespace

void* HeapAllocZeroed(size_t bytes) { return ::GlobalAlloc(GPTR, bytes ? bytes : 1); }

void HeapFree(void* block) {
    if (block) ::GlobalFree(block);
}

bool OpenPrinterByName(const char16_t* name, void** handle) {
    *handle = nullptr;
    HANDLE printer = nullptr;
    // No defaults structure: the spooler's default access for the caller.
    if (!::OpenPrinterW(Wide(name), &printer, nullptr) || printer == nullptr) return false;
    *handle = printer;
    return true;
}

uint32_t ReadPrinterValue(void* handle, const char16_t* valueName, uint32_t* type, uint8_t* data,
                          uint32_t size, uint32_t* needed) {
    if (!handle) return ERROR_INVALID_HANDLE;
    DWORD valueType = 0;
    DWORD valueNeeded = 0;
    DWORD result = ::GetPrinterDataW(static_cast<HANDLE>(handle), Wide(valueName), &valueType, data,
                                     size, &valueNeeded);
    *type = valueType;
    *needed = valueNeeded;
    return result;
}

void ClosePrinterHandle(void* handle) {
    if (handle) ::ClosePrinter(static_cast<HANDLE>(handle));
}

void LocalTimeNow(LocalTime* t) {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    t->year = now.wYear;
    t->month = now.wMonth;
    t->day = now.wDay;
    t->hour = now.wHour;
    t->minute = now.wMinute;
    t->second = now.wSecond;
}

int LocaleCountry(char* buf, int size) {
    if (size != 0 && !buf) return 0;
    return ::GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, size ? buf : nullptr, size);
}

}  // namespace qxmb::platform

static_assert(qxmb::platform::kNoPrinterValue == ERROR_FILE_NOT_FOUND);
