// The host name in the addresses the server hands out (hostname.cpp).
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace qxprinter {

// The address the server listens on (listen-hostname): while it is one loopback address
// (127.0.0.1 or ::1), clients that call the server "localhost" are told addresses under it.
void SetListenAddress(const std::string& listen);

// The host name of the addresses the server gives that no request names: the loopback address
// listened on alone, else "localhost" where the server listens on it, else the system's name.
std::string ServerHost(pappl_system_t* system);

}  // namespace qxprinter
