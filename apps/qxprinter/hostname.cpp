// The host name in the addresses the server hands out (printer-uri-supported, printer-more-info,
// printer-icons, printer-strings-uri, job-uri...).
//
// PAPPL 1.3 builds them from the Host field of the client's request, and libcups's clients
// (ipptool, CUPS, lp) send "localhost" for a loopback address; a server that listens on
// 127.0.0.1 only then tells them addresses under "localhost", which a client may take to be
// ::1, where nothing listens. This program's definition of httpGetField takes libcups's place
// for PAPPL (which calls it through its procedure linkage table): while the server listens on
// one loopback address, a Host field naming "localhost" is answered with that address.
#include "hostname.h"

#include <cups/http.h>
#include <dlfcn.h>
#include <strings.h>

#include <cstring>
#include <string>

namespace qxprinter {
namespace {

std::string gLoopback;  // the loopback address listened on alone, "" otherwise
std::string gListen;

}  // namespace

std::string ServerHost(pappl_system_t* system) {
    if (!gLoopback.empty()) return gLoopback;
    if (gListen == "localhost") return gListen;
    char name[256] = "";
    papplSystemGetHostName(system, name, sizeof name);
    return name[0] ? name : gListen;
}

void SetListenAddress(const std::string& listen) {
    gListen = listen;
    gLoopback = listen == "127.0.0.1" ? listen : listen == "::1" ? "[::1]" : "";
}

}  // namespace qxprinter

extern "C" const char* httpGetField(http_t* http, http_field_t field) {
    using Get = const char* (*)(http_t*, http_field_t);
    static const Get original = reinterpret_cast<Get>(dlsym(RTLD_NEXT, "httpGetField"));
    const char* value = original ? original(http, field) : nullptr;
    const std::string& loopback = qxprinter::gLoopback;
    constexpr std::size_t kLength = sizeof "localhost" - 1;
    if (field != HTTP_FIELD_HOST || loopback.empty() || !value ||
        strncasecmp(value, "localhost", kLength) != 0 ||
        (value[kLength] != '\0' && value[kLength] != ':')) {
        return value;
    }
    thread_local std::string host;
    host = loopback + (value + kLength);
    return host.c_str();
}
