// Who may administer the printer application: creating, deleting, pausing and resuming
// printers, changing their attributes, cancelling other users' jobs, and the web pages that
// change something.
//
// Over the network an administrator authenticates with HTTP Basic: with the administrator's
// password (the password file, or the one set on the Security page), or, when the server is
// given a PAM service, as a system user of the administrators' group. Over the local domain
// socket the peer's credentials decide: root and the user the server runs as may administer.
// A server that has no credentials configured allows administration to those alone.
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace qxprinter {

// The administrators' group when none is given: members of root's group only, never any
// user who can log in.
constexpr const char* kDefaultAdminGroup = "root";

// Installs the checks on the system; `pamService` tells whether the system was created with
// a PAM service (PAPPL then checks the system users itself).
void SetUpAccess(pappl_system_t* system, bool pamService);

// Whether anybody can log in as an administrator over the network.
bool CredentialsConfigured(pappl_system_t* system);

// Whether the client is root or the server's own user on the local domain socket.
bool LocalAdministrator(pappl_client_t* client);

// What to do to administer the server when no credentials are configured (HTML).
std::string HowToSetPassword();

}  // namespace qxprinter
