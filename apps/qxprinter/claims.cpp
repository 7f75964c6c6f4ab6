// What the printer does not claim.
//
// PAPPL 1.3 gives every printer mopria-certified = 1.3 among the attributes it makes from the
// driver data, and the same key in the TXT record of its DNS-SD services; this printer
// application is not certified. This program's definitions of ippAddString and
// avahi_string_list_add_printf take libcups's and libavahi's place for PAPPL (which calls them
// through its procedure linkage table) and add every attribute and key but that one.
#include <avahi-common/strlst.h>
#include <cups/ipp.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstring>

namespace {

constexpr const char* kClaim = "mopria-certified";

}  // namespace

extern "C" ipp_attribute_t* ippAddString(ipp_t* ipp, ipp_tag_t group, ipp_tag_t valueTag,
                                         const char* name, const char* language,
                                         const char* value) {
    using Add =
        ipp_attribute_t* (*)(ipp_t*, ipp_tag_t, ipp_tag_t, const char*, const char*, const char*);
    static const Add original = reinterpret_cast<Add>(dlsym(RTLD_NEXT, "ippAddString"));
    if (!original || (name && !std::strcmp(name, kClaim))) return nullptr;
    return original(ipp, group, valueTag, name, language, value);
}

extern "C" AvahiStringList* avahi_string_list_add_printf(AvahiStringList* list, const char* format,
                                                         ...) {
    using Add = AvahiStringList* (*)(AvahiStringList*, const char*, va_list);
    static const Add add = reinterpret_cast<Add>(dlsym(RTLD_NEXT, "avahi_string_list_add_vprintf"));
    const std::size_t length = std::strlen(kClaim);
    if (!add || (!std::strncmp(format, kClaim, length) && format[length] == '=')) return list;
    va_list values;
    va_start(values, format);
    AvahiStringList* added = add(list, format, values);
    va_end(values);
    return added;
}
