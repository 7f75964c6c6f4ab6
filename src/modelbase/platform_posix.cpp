// The platform layer on POSIX systems: calloc/free for the global heap, the printer-data
// store for the spooler, localtime_r and the C library's telephone locale data.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif
#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "qxcore/printer_store.h"

namespace qxmb::platform {

void* HeapAllocZeroed(size_t bytes) { return std::calloc(bytes ? bytes : 1, 1); }

void HeapFree(void* block) { std::free(block); }

bool OpenPrinterByName(const char16_t* name, void** handle) {
    *handle = nullptr;
    char path[qxstore::kMaxPath];
    if (!qxstore::PrinterPath(name, path, sizeof path) || !qxstore::PrinterExists(path))
        return false;
    auto* h = static_cast<qxstore::StoreHandle*>(HeapAllocZeroed(sizeof(qxstore::StoreHandle)));
    if (!h) return false;
    h->magic = qxstore::kHandleMagic;
    std::memcpy(h->path, path, sizeof path);
    *handle = h;
    return true;
}

uint32_t ReadPrinterValue(void* handle, const char16_t* valueName, uint32_t* type, uint8_t* data,
                          uint32_t size, uint32_t* needed) {
    auto* h = static_cast<const qxstore::StoreHandle*>(handle);
    if (!h || h->magic != qxstore::kHandleMagic) return qxstore::kReadBadHandle;
    return qxstore::ReadValue(h->path, valueName, type, data, size, needed);
}

void ClosePrinterHandle(void* handle) {
    auto* h = static_cast<qxstore::StoreHandle*>(handle);
    if (!h) return;
    h->magic = 0;
    HeapFree(h);
}

void LocalTimeNow(LocalTime* t) {
    time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    t->year = uint16_t(tm.tm_year + 1900);
    t->month = uint16_t(tm.tm_mon + 1);
    t->day = uint16_t(tm.tm_mday);
    t->hour = uint16_t(tm.tm_hour);
    t->minute = uint16_t(tm.tm_min);
    t->second = uint16_t(tm.tm_sec);
}

namespace {

// International dialling codes of territories, for locales whose data the C library
// lacks (locale not installed): the territory part of the locale name decides.
struct Territory {
    char code[3];
    const char* dial;
};
constexpr Territory kTerritories[] = {
    {"US", "1"},   {"CA", "1"},   {"GB", "44"},  {"IE", "353"}, {"DE", "49"},  {"AT", "43"},
    {"CH", "41"},  {"FR", "33"},  {"BE", "32"},  {"NL", "31"},  {"LU", "352"}, {"IT", "39"},
    {"ES", "34"},  {"PT", "351"}, {"DK", "45"},  {"SE", "46"},  {"NO", "47"},  {"FI", "358"},
    {"IS", "354"}, {"PL", "48"},  {"CZ", "420"}, {"SK", "421"}, {"HU", "36"},  {"GR", "30"},
    {"TR", "90"},  {"RU", "7"},   {"UA", "380"}, {"JP", "81"},  {"KR", "82"},  {"CN", "86"},
    {"TW", "886"}, {"HK", "852"}, {"SG", "65"},  {"IN", "91"},  {"AU", "61"},  {"NZ", "64"},
    {"BR", "55"},  {"MX", "52"},  {"AR", "54"},  {"ZA", "27"},  {"IL", "972"}, {"EG", "20"},
};

// The locale name that decides the telephone category, as setlocale(LC_TELEPHONE, "")
// would choose it.
const char* UserLocaleName() {
    const char* vars[] = {"LC_ALL", "LC_TELEPHONE", "LANG"};
    for (const char* v : vars) {
        const char* s = std::getenv(v);
        if (s && *s) return s;
    }
    return "";
}

// Writes the dialling code of the user's locale into out (size >= 8).
void CountryCode(char* out, size_t size) {
    const char* name = UserLocaleName();
#ifdef _NL_TELEPHONE_INT_PREFIX
    locale_t loc = newlocale(LC_TELEPHONE_MASK, name, static_cast<locale_t>(nullptr));
    if (loc) {
        const char* p = nl_langinfo_l(_NL_TELEPHONE_INT_PREFIX, loc);
        bool ok = p && *p && std::strlen(p) < size;
        if (ok) std::snprintf(out, size, "%s", p);
        freelocale(loc);
        if (ok) return;
    }
#endif
    const char* us = std::strchr(name, '_');
    if (us && std::strlen(us) >= 3) {
        for (const Territory& t : kTerritories) {
            if (us[1] == t.code[0] && us[2] == t.code[1] &&
                (us[3] == 0 || us[3] == '.' || us[3] == '@')) {
                std::snprintf(out, size, "%s", t.dial);
                return;
            }
        }
    }
    std::snprintf(out, size, "1");  // the C locale: the United States
}

}  // namespace

int LocaleCountry(char* buf, int size) {
    char code[16];
    CountryCode(code, sizeof code);
    int need = int(std::strlen(code)) + 1;
    if (size == 0) return need;
    if (!buf || size < need) return 0;
    std::memcpy(buf, code, size_t(need));
    return need;
}

}  // namespace qxmb::platform
