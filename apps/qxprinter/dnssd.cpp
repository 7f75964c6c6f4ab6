// Device discovery without an avahi daemon.
//
// PAPPL 1.3 lists network printers (`qxprinter devices`, the web's "Add Printer" page) with an
// avahi service browser on its DNS-SD client; when no avahi daemon runs it has no client, asks
// for a browser all the same, and libavahi aborts the program on its assertion. This
// program's definition of avahi_service_browser_new takes the library's place (PAPPL calls it
// through its procedure linkage table): without a client there is no browser, which PAPPL
// takes as a failed search, and the other devices are listed.
#include <avahi-client/lookup.h>
#include <dlfcn.h>

extern "C" AvahiServiceBrowser* avahi_service_browser_new(
    AvahiClient* client, AvahiIfIndex iface, AvahiProtocol protocol, const char* type,
    const char* domain, AvahiLookupFlags flags, AvahiServiceBrowserCallback callback, void* data) {
    using Browse =
        AvahiServiceBrowser* (*)(AvahiClient*, AvahiIfIndex, AvahiProtocol, const char*,
                                 const char*, AvahiLookupFlags, AvahiServiceBrowserCallback, void*);
    static const Browse original =
        reinterpret_cast<Browse>(dlsym(RTLD_NEXT, "avahi_service_browser_new"));
    if (!client || !original) return nullptr;
    return original(client, iface, protocol, type, domain, flags, callback, data);
}
