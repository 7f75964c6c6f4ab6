// The administrator checks of qxprinter.
//
// PAPPL 1.3 decides every check in _papplClientIsAuthorizedForGroup: papplClientIsAuthorized
// (administration over IPP and the web pages) and the job checks (printing, where a printer has
// a print group; another user's job, against the administrators' group) call it. Left to
// itself it lets through everything that comes over the local domain socket, whoever sends
// it, and, when neither a PAM service nor an authentication callback is set, every request
// from a loopback address. So the server always has one of the two (SetUpAccess), and this
// program's definition of that function takes the library's place (the library calls it
// through its procedure linkage table): on the local domain socket it checks the peer's
// credentials, and a printing check of a printer without a print group passes at once (the
// authentication callback would otherwise ask every client for a login); everything else goes
// on to the library's check, which asks the callback or PAM.
#include "access.h"

#include <dlfcn.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace qxprinter {
namespace {

constexpr std::size_t kHashSize = 256;      // PAPPL's "salt~hash" text
constexpr std::size_t kCredentials = 1024;  // a decoded "user:password"
constexpr const char kBasic[] = "Basic ";
constexpr std::size_t kDigestSize = 32;  // SHA-256

// The administrators' group of the system, "" when none.
std::string AdminGroup(pappl_system_t* system) {
    char group[256] = "";
    papplSystemGetAdminGroup(system, group, sizeof group);
    return group;
}

// Whether a check is one for the administrators: every check that does not allow remote
// clients, and one against the system's administrators' group (another user's job).
bool AdminCheck(pappl_client_t* client, bool allowRemote, const char* group) {
    if (!allowRemote) return true;
    const std::string admin = AdminGroup(papplClientGetSystem(client));
    return group && !admin.empty() && admin == group;
}

bool SameBytes(const char* a, const char* b) {
    const std::size_t n = std::strlen(a);
    if (n != std::strlen(b)) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// PAPPL's stored form of a password, "SALT~HASH": HASH is the hexadecimal SHA-256 of
// "SALT:PASSWORD". Empty when it cannot be made.
std::string StoredPassword(const std::string& salt, const char* password) {
    std::string text = salt + ':' + password;
    unsigned char digest[kDigestSize];
    char hex[2 * kDigestSize + 1] = "";
    const ssize_t size = cupsHashData("sha2-256", text.data(), text.size(), digest, sizeof digest);
    explicit_bzero(text.data(), text.size());
    if (size != static_cast<ssize_t>(kDigestSize)) return "";
    cupsHashString(digest, sizeof digest, hex, sizeof hex);
    std::string stored = salt + '~' + hex;
    explicit_bzero(digest, sizeof digest);
    explicit_bzero(hex, sizeof hex);
    return stored;
}

// Whether a password is the one PAPPL stored.
bool PasswordMatches(const char* stored, const char* password) {
    const char* tilde = std::strchr(stored, '~');
    if (!tilde || tilde == stored) return false;
    std::string made = StoredPassword(std::string(stored, tilde), password);
    const bool same = !made.empty() && SameBytes(made.c_str(), stored);
    explicit_bzero(made.data(), made.size());
    return same;
}

// The authentication callback where no PAM service is set: HTTP Basic with the administrator's
// password (the user name is not checked). Nothing of what the client sent is logged or kept.
http_status_t PasswordCheck(pappl_client_t* client, const char*, gid_t, void*) {
    pappl_system_t* system = papplClientGetSystem(client);
    char stored[kHashSize] = "";
    papplSystemGetPassword(system, stored, sizeof stored);
    if (!stored[0]) return HTTP_STATUS_FORBIDDEN;  // no password: nobody logs in
    const char* field = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_AUTHORIZATION);
    if (!field || strncasecmp(field, kBasic, sizeof kBasic - 1) != 0) {
        return HTTP_STATUS_UNAUTHORIZED;
    }
    field += sizeof kBasic - 1;
    while (*field == ' ') ++field;
    char credentials[kCredentials];
    int length = sizeof credentials - 1;
    if (!httpDecode64_2(credentials, &length, field) || length <= 0) {
        return HTTP_STATUS_UNAUTHORIZED;
    }
    credentials[length] = '\0';
    const char* colon = std::strchr(credentials, ':');
    const http_status_t status = colon && PasswordMatches(stored, colon + 1)
                                     ? HTTP_STATUS_CONTINUE
                                     : HTTP_STATUS_UNAUTHORIZED;
    explicit_bzero(credentials, sizeof credentials);
    if (status != HTTP_STATUS_CONTINUE) {
        papplLogClient(client, PAPPL_LOGLEVEL_WARN, "Administrator login refused.");
    }
    return status;
}

using GroupCheck = http_status_t (*)(pappl_client_t*, bool, const char*, gid_t);

GroupCheck Original() {
    static const GroupCheck original =
        reinterpret_cast<GroupCheck>(dlsym(RTLD_NEXT, "_papplClientIsAuthorizedForGroup"));
    return original;
}

// Whether the client's job is the requesting user's own: without a login, a job belongs to
// whoever names its owner in requesting-user-name, as with every IPP server that has no user
// accounts. PAPPL compares the job's owner with the user who logged in only, and would ask
// for an administrator's login to cancel or release one's own job.
bool OwnJob(pappl_client_t* client) {
    pappl_job_t* job = papplClientGetJob(client);
    const char* owner = job ? papplJobGetUsername(job) : nullptr;
    ipp_attribute_t* user =
        ippFindAttribute(papplClientGetRequest(client), "requesting-user-name", IPP_TAG_NAME);
    const char* name = user ? ippGetString(user, 0, nullptr) : nullptr;
    return owner && name && *name && !std::strcmp(owner, name);
}

// Whether the request only reads a job, its attributes or documents: anyone may, as before;
// changing another user's job (cancelling, holding, releasing, adding a document) needs an
// administrator.
bool ReadsJob(pappl_client_t* client) {
    switch (papplClientGetOperation(client)) {
        case IPP_OP_GET_JOB_ATTRIBUTES:
        case IPP_OP_GET_JOBS:
        case IPP_OP_GET_DOCUMENT_ATTRIBUTES:
        case IPP_OP_GET_DOCUMENTS:
            return true;
        default:
            return false;
    }
}

bool OnLocalSocket(pappl_client_t* client) {
    return httpAddrFamily(httpGetAddress(papplClientGetHTTP(client))) == AF_LOCAL;
}

}  // namespace

void SetUpAccess(pappl_system_t* system, bool pamService) {
    if (AdminGroup(system).empty()) papplSystemSetAdminGroup(system, kDefaultAdminGroup);
    if (!pamService) papplSystemSetAuthCallback(system, "Basic", PasswordCheck, nullptr);
}

bool CredentialsConfigured(pappl_system_t* system) {
    const char* service = papplSystemGetAuthService(system);
    if (service && *service) return true;
    char stored[kHashSize] = "";
    papplSystemGetPassword(system, stored, sizeof stored);
    return stored[0] != '\0';
}

bool LocalAdministrator(pappl_client_t* client) {
    if (!OnLocalSocket(client)) return false;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(httpGetFd(papplClientGetHTTP(client)), SOL_SOCKET, SO_PEERCRED, &peer, &size) !=
        0) {
        return false;
    }
    return peer.uid == 0 || peer.uid == geteuid();
}

std::string HowToSetPassword() {
    return "Administration needs a login, and this server has no administrator password. "
           "Write the password into a file that only its owner can read "
           "(<code>chmod 600 FILE</code>) and start the server with "
           "<code>-o admin-password-file=FILE</code>, or give it a PAM service with "
           "<code>-o auth-service=SERVICE</code> (and <code>-o admin-group=GROUP</code>). "
           "Until then only root may administer it, with the <code>qxprinter</code> "
           "sub-commands on this machine.";
}

}  // namespace qxprinter

// PAPPL 1.3.1's papplSystemHashPassword takes a stored "SALT~HASH" for the salt up to a ':'
// that it never holds, so it hashes with the whole stored text as the salt: the Security
// page's password form then took no current password as right and could not change the
// password, and PAPPL's own login form, which compares only the stored text's length of the
// result, took any password. This program's definition takes the library's place (PAPPL calls
// it through its procedure linkage table) and hashes with the salt before the '~'; without a
// stored text the library makes a new salt.
extern "C" char* papplSystemHashPassword(pappl_system_t* system, const char* salt,
                                         const char* password, char* buffer, size_t bufsize) {
    using Hash = char* (*)(pappl_system_t*, const char*, const char*, char*, size_t);
    static const Hash original =
        reinterpret_cast<Hash>(dlsym(RTLD_NEXT, "papplSystemHashPassword"));
    const char* tilde = salt ? std::strchr(salt, '~') : nullptr;
    if (!system || !password || !buffer || bufsize == 0 || !tilde || tilde == salt) {
        if (original) return original(system, salt, password, buffer, bufsize);
        if (buffer && bufsize) *buffer = '\0';
        return buffer;
    }
    std::string stored = qxprinter::StoredPassword(std::string(salt, tilde), password);
    std::snprintf(buffer, bufsize, "%s", stored.c_str());
    explicit_bzero(stored.data(), stored.size());
    return buffer;
}

extern "C" http_status_t _papplClientIsAuthorizedForGroup(pappl_client_t* client, bool allowRemote,
                                                          const char* group, gid_t groupId) {
    using namespace qxprinter;
    if (!client) return HTTP_STATUS_BAD_REQUEST;
    const bool admin = AdminCheck(client, allowRemote, group);
    if (OnLocalSocket(client)) {
        if (LocalAdministrator(client)) return HTTP_STATUS_CONTINUE;
        return admin ? HTTP_STATUS_FORBIDDEN : HTTP_STATUS_CONTINUE;
    }
    if (!admin && !(group && *group)) return HTTP_STATUS_CONTINUE;
    if (allowRemote && (OwnJob(client) || ReadsJob(client))) return HTTP_STATUS_CONTINUE;
    const GroupCheck original = Original();
    return original ? original(client, allowRemote, group, groupId) : HTTP_STATUS_FORBIDDEN;
}
