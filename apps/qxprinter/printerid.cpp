// A printer's printer-id as clients read it.
//
// PAPPL 1.3 adds a new printer's printer-id attribute before it gives the printer its id, so a
// printer created while the server runs (Create-Printer, the web's Add Printer, `qxprinter
// add`) answered printer-id 0 until the next start, and a client could not name it in
// Delete-Printer. This program's definition of the function that copies a printer's
// attributes into an answer takes the library's place (PAPPL calls it through its procedure
// linkage table): after the library's own copy, the printer-id it added says the printer's id.
#include <dlfcn.h>
#include <pappl/pappl.h>

#include <cstddef>
#include <cstring>

extern "C" void _papplPrinterCopyAttributesNoLock(pappl_printer_t* printer, pappl_client_t* client,
                                                  cups_array_t* ra, const char* format) {
    using Copy = void (*)(pappl_printer_t*, pappl_client_t*, cups_array_t*, const char*);
    static const Copy original =
        reinterpret_cast<Copy>(dlsym(RTLD_NEXT, "_papplPrinterCopyAttributesNoLock"));
    if (!original) return;
    // The answer may hold other printers before this one (Get-Printers): only what this copy
    // adds is this printer's.
    ipp_t* response = papplClientGetResponse(client);
    std::size_t before = 0;
    for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response))
        ++before;
    original(printer, client, ra, format);
    std::size_t at = 0;
    for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
        if (at++ < before || !ippGetName(a) || std::strcmp(ippGetName(a), "printer-id") != 0 ||
            ippGetValueTag(a) != IPP_TAG_INTEGER || ippGetInteger(a, 0) != 0) {
            continue;
        }
        ippSetInteger(response, &a, 0, papplPrinterGetID(printer));
        break;
    }
}
