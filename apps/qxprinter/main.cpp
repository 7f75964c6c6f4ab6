// qxprinter: the IPP Everywhere printer application for the QX inkjet printer.
//
//   qxprinter server [-o name=value ...]    run the server
//   qxprinter drivers | add | submit | status | ...   PAPPL's sub-commands
//
// Server options: server-port=N (default 8000), listen-hostname=NAME (default localhost: the
// server listens on loopback only), spool-directory=DIR, log-file=FILE
// ('-' for standard error), log-level=error|warn|info|debug, auth-service=PAM-SERVICE,
// admin-group=GROUP, table-directory=DIR (the source tone-table files of the
// calibration page), admin-password-file=FILE (a file readable by its owner only that holds
// the password of the web pages' administrator), profile-directory=DIR (the printer profiles
// the colour page offers), stream-wait=SECONDS (how long a raster stream
// waits for the printer's device, default 600).
#include <malloc.h>
#include <pappl/pappl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "access.h"
#include "documents.h"
#include "driver.h"
#include "hostname.h"
#include "pages.h"
#include "state.h"

namespace qxprinter {
namespace {

constexpr const char* kVersion = QX_VERSION;  // the project version, from CMake
constexpr const char* kFooter = "qxprinter, the QX inkjet printer application.";
constexpr int kDefaultPort = 8000;
constexpr const char* kDefaultListen = "localhost";
constexpr mode_t kPrivateDir = 0700;
// The installed table files, from CMake: relative to the program's own directory unless absolute.
constexpr const char* kDefaultTables = QX_TABLE_DIR;

std::string gStateFile;
bool gServing = true;  // false for a sub-command that serves nothing
std::string gBaseName = "qxprinter";

const char* Option(int count, cups_option_t* options, const char* name) {
    return cupsGetOption(name, count, options);
}

pappl_loglevel_t LogLevel(const char* text) {
    if (!text) return PAPPL_LOGLEVEL_INFO;
    if (!std::strcmp(text, "fatal")) return PAPPL_LOGLEVEL_FATAL;
    if (!std::strcmp(text, "error")) return PAPPL_LOGLEVEL_ERROR;
    if (!std::strcmp(text, "warn")) return PAPPL_LOGLEVEL_WARN;
    if (!std::strcmp(text, "debug")) return PAPPL_LOGLEVEL_DEBUG;
    return PAPPL_LOGLEVEL_INFO;
}

// Creates a directory and the missing ones above it, each for its owner only; true when the
// directory is there.
bool MakeDirectories(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirectories(path.substr(0, slash))) {
        return false;
    }
    return mkdir(path.c_str(), kPrivateDir) == 0 || errno == EEXIST;
}

// Root's spool is /var/spool/NAME. A user's is $XDG_DATA_HOME/NAME or ~/.local/share/NAME,
// made with the directories above it; a user whose home cannot hold it gets NAME<uid> in the
// temporary directory (which SystemCallback takes only as the user's own).
std::string DefaultSpool() {
    if (geteuid() == 0) return "/var/spool/" + gBaseName;
    std::string data;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && *xdg == '/') {
        data = xdg;
    } else if (home && *home) {
        data = std::string(home) + "/.local/share";
    }
    if (!data.empty() && MakeDirectories(data + "/" + gBaseName)) return data + "/" + gBaseName;
    return std::string(papplGetTempDir()) + "/" + gBaseName + std::to_string(getuid());
}

// Whether a directory is one of ours that nobody else may write into.
bool OwnPrivateDirectory(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The table directory of the installed tree the running program belongs to, wherever that
// tree was installed or unpacked.
std::string DefaultTables() {
    namespace fs = std::filesystem;
    const fs::path tables(kDefaultTables);
    if (tables.is_absolute()) return tables.string();
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error) return tables.string();
    return (program.parent_path() / tables).lexically_normal().string();
}

bool MakeDirectory(const std::string& path) {
    if (mkdir(path.c_str(), kPrivateDir) == 0 || errno == EEXIST) return true;
    std::fprintf(stderr, "%s: cannot create %s: %s\n", gBaseName.c_str(), path.c_str(),
                 std::strerror(errno));
    return false;
}

// The administrator's password from a file only its owner can read; false (and a message)
// for a file others can read, which would hand the password out.
bool ReadPasswordFile(const char* path, std::string& password) {
    struct stat st;
    if (stat(path, &st) != 0) {
        std::fprintf(stderr, "%s: %s: %s\n", gBaseName.c_str(), path, std::strerror(errno));
        return false;
    }
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        std::fprintf(stderr, "%s: %s may be read by others; allow its owner only (chmod 600)\n",
                     gBaseName.c_str(), path);
        return false;
    }
    std::ifstream in(path);
    std::getline(in, password);
    if (password.empty()) {
        std::fprintf(stderr, "%s: %s holds no password\n", gBaseName.c_str(), path);
        return false;
    }
    return true;
}

bool SaveState(pappl_system_t* system, void*) { return SaveStateFile(system, gStateFile); }

// PAPPL saves the state when its main loop wakes after a change; this timer wakes it every
// second, so that a change (a job created, ended) is on the disk within a second, and trims
// the job history once the jobs have ended.
constexpr int kSaveSeconds = 1;
bool WakeToSave(pappl_system_t* system, void*) {
    TrimHistory(system);
    return true;
}

// PAPPL's main loop makes a system for sub-commands that serve nothing, too (drivers): it gets
// the drivers and nothing else, no listener, spool or state, so that it needs neither a free
// port 8000 nor a writable home.
pappl_system_t* DriversOnly() {
    pappl_system_t* system =
        papplSystemCreate(PAPPL_SOPTIONS_NONE, "QX Printer Application", 0, nullptr,
                          papplGetTempDir(), "-", PAPPL_LOGLEVEL_ERROR, nullptr, false);
    if (system) {
        papplSystemSetPrinterDrivers(system, DriverCount(), Drivers(), AutoAddCallback,
                                     PrinterCreated, DriverCallback, nullptr);
    }
    return system;
}

pappl_system_t* SystemCallback(int count, cups_option_t* options, void*) {
    if (!gServing) return DriversOnly();
    // PAPPL 1.3 sets a system's host name by renaming the machine (its kernel host name and
    // /etc/hostname, as root): the server takes the machine's name instead.
    if (Option(count, options, "server-hostname")) {
        std::fprintf(stderr,
                     "%s: server-hostname is refused: it would rename this machine; the server "
                     "uses the machine's own name (set it with hostnamectl)\n",
                     gBaseName.c_str());
        return nullptr;
    }
    const char* portText = Option(count, options, "server-port");
    int port = kDefaultPort;
    if (portText) {
        char* end = nullptr;
        long v = std::strtol(portText, &end, 10);
        if (*portText == '\0' || *end != '\0' || v < 1 || v > 65535) {
            std::fprintf(stderr, "%s: bad server-port '%s'\n", gBaseName.c_str(), portText);
            return nullptr;
        }
        port = static_cast<int>(v);
    }
    if (const char* waitText = Option(count, options, "stream-wait")) {
        constexpr long kMaxWait = 24 * 60 * 60;
        char* end = nullptr;
        const long v = std::strtol(waitText, &end, 10);
        if (*waitText == '\0' || *end != '\0' || v < 1 || v > kMaxWait) {
            std::fprintf(stderr, "%s: bad stream-wait '%s' (1 to %ld seconds)\n", gBaseName.c_str(),
                         waitText, kMaxWait);
            return nullptr;
        }
        SetStreamWait(std::chrono::seconds(v));
    }
    const char* spoolText = Option(count, options, "spool-directory");
    const std::string spool = spoolText ? spoolText : DefaultSpool();
    if (!MakeDirectory(spool)) return nullptr;
    if (!spoolText && !OwnPrivateDirectory(spool)) {
        std::fprintf(stderr, "%s: %s is not a directory of this user's own; give spool-directory\n",
                     gBaseName.c_str(), spool.c_str());
        return nullptr;
    }
    gStateFile = spool + "/" + gBaseName + ".state";

    // The printer-data store and the calibration copies live beside the spool unless the
    // environment names the store's directory.
    const std::string dataDir = spool + "/printer-data";
    if (!std::getenv("QX_PRINTER_DATA_DIR")) {
        if (!MakeDirectory(dataDir)) return nullptr;
        setenv("QX_PRINTER_DATA_DIR", dataDir.c_str(), 1);
    }
    const std::string calibrationDir = spool + "/calibration";
    if (!MakeDirectory(calibrationDir)) return nullptr;

    std::string password;
    if (const char* file = Option(count, options, "admin-password-file")) {
        if (!ReadPasswordFile(file, password)) return nullptr;
    }

    const char* logFile = Option(count, options, "log-file");
    const char* listenText = Option(count, options, "listen-hostname");
    const std::string listen = listenText && *listenText ? listenText : kDefaultListen;
    // Encryption where others can reach the server; on loopback it guards nothing.
    const bool loopback = listen == "localhost" || listen == "127.0.0.1" || listen == "::1";
    pappl_soptions_t soptions = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE |
                                PAPPL_SOPTIONS_WEB_LOG | PAPPL_SOPTIONS_WEB_SECURITY;
    if (loopback) soptions |= PAPPL_SOPTIONS_NO_TLS;
    pappl_system_t* system = papplSystemCreate(
        soptions, "QX Printer Application", port, "_print,_universal", spool.c_str(),
        logFile ? logFile : "-", LogLevel(Option(count, options, "log-level")),
        Option(count, options, "auth-service"), false);
    if (!system) return nullptr;

    SetListenAddress(listen);
    if (!papplSystemAddListeners(system, listen.c_str())) {
        std::fprintf(stderr, "%s: cannot listen on %s port %d\n", gBaseName.c_str(), listen.c_str(),
                     port);
        papplSystemDelete(system);
        return nullptr;
    }
    SetStringsUri("http://" + ServerHost(system) + ":" + std::to_string(port) + kStringsPath);
    if (const char* group = Option(count, options, "admin-group")) {
        papplSystemSetAdminGroup(system, group);
    }
    papplSystemSetFooterHTML(system, kFooter);
    AddDocumentFilters(system);
    papplSystemSetPrinterDrivers(system, DriverCount(), Drivers(), AutoAddCallback, PrinterCreated,
                                 DriverCallback, nullptr);
    const char* tables = Option(count, options, "table-directory");
    const char* profiles = Option(count, options, "profile-directory");
    AddSystemPages(system, calibrationDir, tables ? tables : DefaultTables(),
                   profiles ? profiles : qxprint::InstalledProfileDir());

    // Printers, defaults, the system's settings and the job history come back from the state
    // file, mended first should the server have died; jobs waiting to print go on.
    RepairStateFile(gStateFile);
    papplSystemLoadState(system, gStateFile.c_str());
    KeepJobIds(system, spool + "/" + gBaseName + ".jobids");
    RemoveStraySpoolFiles(system, spool);
    StartJobStarter(system);
    if (!password.empty()) {
        char hash[100];
        papplSystemSetPassword(
            system, papplSystemHashPassword(system, nullptr, password.c_str(), hash, sizeof hash));
        explicit_bzero(password.data(), password.size());
    }
    const char* service = Option(count, options, "auth-service");
    SetUpAccess(system, service && *service);
    if (!CredentialsConfigured(system)) {
        static const std::string footer = std::string(kFooter) + "<br>" + HowToSetPassword();
        papplSystemSetFooterHTML(system, footer.c_str());
    }
    papplSystemSetSaveCallback(system, SaveState, nullptr);
    papplSystemAddTimerCallback(system, 0, kSaveSeconds, WakeToSave, nullptr);
    return system;
}

// PAPPL 1.3's add and modify sub-commands send "-o media=SIZE" as media-default in the job
// attributes, which Set-Printer-Attributes and Create-Printer refuse; with a media-source
// they send the size as media-col-default in the printer attributes. So a media without a
// source is given the printer's one source.
std::vector<char*> WithMediaSource(int argc, char* argv[]) {
    std::vector<char*> args(argv, argv + argc);
    if (argc < 2 || (std::strcmp(argv[1], "add") != 0 && std::strcmp(argv[1], "modify") != 0)) {
        return args;
    }
    int count = 0;
    cups_option_t* options = nullptr;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            count = cupsParseOptions(argv[++i], count, &options);
        } else if (std::strncmp(argv[i], "-o", 2) == 0) {
            count = cupsParseOptions(argv[i] + 2, count, &options);
        }
    }
    const bool add =
        cupsGetOption("media", count, options) && !cupsGetOption("media-source", count, options);
    cupsFreeOptions(count, options);
    if (add) {
        static std::string source = std::string("media-source=") + kMediaSource;
        static char option[] = "-o";
        args.push_back(option);
        args.push_back(source.data());
    }
    return args;
}

}  // namespace
}  // namespace qxprinter

namespace qxprinter {
namespace {

int MainLoop(int argc, char* argv[]) {
    return papplMainloop(argc, argv, kVersion, kFooter, DriverCount(), Drivers(), AutoAddCallback,
                         DriverCallback, nullptr, nullptr, SystemCallback, nullptr, nullptr);
}

// The local domain socket of the server of this name, where the sub-commands find it, as
// PAPPL's main loop names it for the user.
std::string ServerSocket() {
    char path[PATH_MAX];
    if (getuid() == 0) {
        const char* snap = std::getenv("SNAP_COMMON");
        if (snap) {
            std::snprintf(path, sizeof path, "%s/%s.sock", snap, gBaseName.c_str());
        } else {
            std::snprintf(path, sizeof path, "/run/%s.sock", gBaseName.c_str());
        }
    } else {
        std::snprintf(path, sizeof path, "%s/%s%d.sock", papplGetTempDir(), gBaseName.c_str(),
                      static_cast<int>(getuid()));
    }
    return path;
}

// Whether a server answers on that socket.
bool ServerAnswers() {
    const std::string path = ServerSocket();
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_LOCAL;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_LOCAL, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answers = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return answers;
}

// What is checked before PAPPL's main loop runs a sub-command: an exit status, or -1 to go
// on. "--help" after a sub-command shows the usage (PAPPL would run the sub-command); a
// second server of a name does not take the running one's socket; a sub-command that needs
// a server says that none runs (PAPPL would start a private one on port 8000, with the
// default spool, silently).
int Precheck(int argc, char* argv[]) {
    if (argc < 2) return -1;
    bool remote = false;
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help")) {
            char help[] = "--help";
            char* usage[] = {argv[0], help, nullptr};
            return MainLoop(2, usage);
        }
        if (!std::strncmp(argv[i], "-u", 2)) remote = true;  // a server named by its URI
    }
    const std::string sub = argv[1];
    gServing = sub == "server";
    if (sub == "server") {
        if (!ServerAnswers()) return -1;
        std::fprintf(stderr,
                     "%s: a server of this name is already running (%s); stop it first with "
                     "\"%s shutdown\"\n",
                     gBaseName.c_str(), ServerSocket().c_str(), gBaseName.c_str());
        return 1;
    }
    static const char* const kWithoutServer[] = {"devices", "drivers", "shutdown", "--help",
                                                 "--version"};
    for (const char* own : kWithoutServer) {
        if (sub == own) return -1;
    }
    if (remote || ServerAnswers()) return -1;
    std::fprintf(stderr, "%s: no server is running; start one with \"%s server\"\n",
                 gBaseName.c_str(), gBaseName.c_str());
    return 1;
}

}  // namespace
}  // namespace qxprinter

int main(int argc, char* argv[]) {
    // Two malloc arenas for all threads. Each of PAPPL's client and job threads otherwise gets an
    // arena of its own (up to eight per core), and every arena keeps pages that a few long-lived
    // blocks pin (the job history's attributes, made on the client threads), out of reach of
    // malloc_trim: after 4 runs of 20 clients x 10 jobs, once PAPPL had trimmed its history, the
    // server kept 2.2 and 3.6 MB more than after a first round in two runs (31 arenas), with two
    // arenas 0.9 and 1.3 MB (mostly the history's 100 jobs), the load taking no longer.
    constexpr int kMallocArenas = 2;
    mallopt(M_ARENA_MAX, kMallocArenas);
    // The sub-commands find the server by the program's name, as PAPPL does.
    const char* slash = std::strrchr(argv[0], '/');
    qxprinter::gBaseName = slash ? slash + 1 : argv[0];
    if (const int status = qxprinter::Precheck(argc, argv); status >= 0) return status;
    std::vector<char*> args = qxprinter::WithMediaSource(argc, argv);
    args.push_back(nullptr);
    return qxprinter::MainLoop(static_cast<int>(args.size()) - 1, args.data());
}
