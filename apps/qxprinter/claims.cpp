// What the printer does not claim.
//
// PAPPL 1.3 gives every printer mopria-certified = 1.3 among the attributes it makes from the
// driver data; this printer application is not certified. This program's definition of
// ippAddString takes libcups's place for PAPPL (which calls it through its procedure linkage
// table) and adds every attribute but that one.
#include <cups/ipp.h>
#include <dlfcn.h>

#include <cstring>

extern "C" ipp_attribute_t* ippAddString(ipp_t* ipp, ipp_tag_t group, ipp_tag_t valueTag,
                                         const char* name, const char* language,
                                         const char* value) {
    using Add =
        ipp_attribute_t* (*)(ipp_t*, ipp_tag_t, ipp_tag_t, const char*, const char*, const char*);
    static const Add original = reinterpret_cast<Add>(dlsym(RTLD_NEXT, "ippAddString"));
    if (!original || (name && !std::strcmp(name, "mopria-certified"))) return nullptr;
    return original(ipp, group, valueTag, name, language, value);
}
