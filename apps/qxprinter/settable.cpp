// Set-Printer-Attributes and Create-Printer: the printer's location and organization.
//
// PAPPL 1.3.1 accepts printer-location, printer-organization and
// printer-organizational-unit, answers successful-ok, and then hands each of them to
// papplPrinterSetGeoLocation, which takes none of them: the values are lost. This program's
// definition of the function that applies the request takes the library's place (PAPPL calls
// it through its procedure linkage table); after the library's own work it stores those three
// values with their own setters.
#include <dlfcn.h>
#include <pappl/pappl.h>

#include <cstring>

extern "C" bool _papplPrinterSetAttributes(pappl_client_t* client, pappl_printer_t* printer) {
    using Apply = bool (*)(pappl_client_t*, pappl_printer_t*);
    static const Apply original =
        reinterpret_cast<Apply>(dlsym(RTLD_NEXT, "_papplPrinterSetAttributes"));
    if (!original || !original(client, printer)) return false;
    struct Setter {
        const char* name;
        void (*set)(pappl_printer_t*, const char*);
    };
    static constexpr Setter kSetters[] = {
        {"printer-location", papplPrinterSetLocation},
        {"printer-organization", papplPrinterSetOrganization},
        {"printer-organizational-unit", papplPrinterSetOrganizationalUnit},
    };
    ipp_t* request = papplClientGetRequest(client);
    for (ipp_attribute_t* a = ippFirstAttribute(request); a; a = ippNextAttribute(request)) {
        if (ippGetGroupTag(a) != IPP_TAG_PRINTER || !ippGetName(a)) continue;
        const ipp_tag_t tag = ippGetValueTag(a);
        if (tag != IPP_TAG_TEXT && tag != IPP_TAG_TEXTLANG) continue;
        for (const auto& s : kSetters) {
            if (!std::strcmp(ippGetName(a), s.name)) s.set(printer, ippGetString(a, 0, nullptr));
        }
    }
    return true;
}
