// Output files: the kind of thing a path names decides how it is written; temporary names are
// removed by whatever signal ends the program.
#include "output.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "error.h"

namespace qxtool {
namespace {

constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE, SIGALRM,
                                  SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ};
// The system's own limit on symbolic links followed in one path (ELOOP beyond it).
constexpr int kMaxLinks = 40;
// Temporary files open at once: a job and a picture of its planes at most.
constexpr int kSlots = 4;

std::atomic<const char*> temporaries[kSlots];
volatile std::sig_atomic_t stopWanted = 0;
volatile std::sig_atomic_t stopSignal = 0;

int Register(const char* name) {
    for (int i = 0; i < kSlots; ++i) {
        const char* none = nullptr;
        if (temporaries[i].compare_exchange_strong(none, name)) return i;
    }
    return -1;
}

void Unregister(int slot) {
    if (slot >= 0) temporaries[slot] = nullptr;
}

// Says on standard error which signal ends the program, with write(2) alone as a handler may;
// not for SIGPIPE, which only says that the reader of the output went away (`| head`).
void SayEndingSignal(int signal) {
    if (signal == SIGPIPE) return;
    static constexpr char kSaying[] = "qxtool: stopped by signal ";
    char text[sizeof kSaying + 4];
    std::memcpy(text, kSaying, sizeof kSaying - 1);
    std::size_t at = sizeof kSaying - 1;
    if (signal >= 10) text[at++] = static_cast<char>('0' + signal / 10 % 10);
    text[at++] = static_cast<char>('0' + signal % 10);
    text[at++] = '\n';
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, at);
}

extern "C" void OnEndingSignal(int signal) {
    if (stopWanted && !stopSignal) {
        stopSignal = signal;
        return;
    }
    const int saved = errno;
    for (auto& name : temporaries) {
        if (const char* n = name.load()) ::unlink(n);
    }
    SayEndingSignal(signal);
    // The signal is held until the handler returns; then its default action ends the program.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
    errno = saved;
}

sigset_t EndingSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kEndingSignals) sigaddset(&set, s);
    return set;
}

std::string Errno() { return std::strerror(errno); }

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The path with its symbolic links followed, as far as they lead (a link to a name not yet
// there gives that name).
std::string FollowLinks(const std::string& path) {
    std::string at = path;
    for (int hops = 0; hops < kMaxLinks; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return at;
        const std::string to(target.data(), static_cast<std::size_t>(n));
        at = to.front() == '/' ? to : DirectoryOf(at) + "/" + to;
    }
    throw ToolError(path + ": cannot write: " + std::strerror(ELOOP));
}

// Why a path cannot take a file, or "".
std::string OutputFault(const std::string& target) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode) ? "is a directory" : "";
    }
    if (errno != ENOENT) return "cannot write: " + Errno();
    const std::string dir = DirectoryOf(target);
    if (::stat(dir.c_str(), &st) != 0) {
        return errno == ENOENT ? "cannot write: its directory " + dir + " does not exist"
                               : "cannot write: " + Errno();
    }
    if (!S_ISDIR(st.st_mode)) return "cannot write: " + dir + " is no directory";
    return "";
}

// A stream socket's connection for writing.
int ConnectSocket(const std::string& target) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (target.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, target.c_str(), target.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

void CheckOutputPath(const std::string& path) {
    if (path == kStandardOutput) return;
    if (std::string why = OutputFault(FollowLinks(path)); !why.empty()) {
        throw ToolError(path + ": " + why);
    }
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
    if (path == kStandardOutput) {
        path_ = "standard output";
        file_ = stdout;
        direct_ = true;
        return;
    }
    target_ = FollowLinks(path);
    if (std::string why = OutputFault(target_); !why.empty()) throw ToolError(path + ": " + why);
    struct stat st {};
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    int fd = -1;
    if (exists && S_ISSOCK(st.st_mode)) {
        direct_ = true;
        fd = ConnectSocket(target_);
    } else if (exists && !S_ISREG(st.st_mode)) {
        direct_ = true;
        fd = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    } else {
        temp_ = target_ + ".partial-XXXXXX";
        fd = ::mkstemp(temp_.data());
        if (fd >= 0) {
            slot_ = Register(temp_.c_str());
            // mkstemp makes the file private; a replaced file keeps its permissions, a new one
            // gets the usual ones.
            mode_t mode = st.st_mode & 07777;
            if (!exists) {
                const mode_t mask = ::umask(0);
                ::umask(mask);
                mode = 0666 & ~mask;
            }
            ::fchmod(fd, mode);
        }
    }
    if (fd < 0) throw ToolError(path + ": cannot write: " + Errno());
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        const std::string why = Errno();
        ::close(fd);
        if (!temp_.empty()) ::unlink(temp_.c_str());
        Unregister(slot_);
        throw ToolError(path + ": cannot write: " + why);
    }
}

OutputFile::~OutputFile() {
    if (file_ && file_ != stdout) std::fclose(file_);
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        Unregister(slot_);
    }
}

void OutputFile::Commit() {
    std::FILE* f = file_;
    file_ = nullptr;
    if ((f == stdout ? std::fflush(f) : std::fclose(f)) != 0) {
        throw ToolError(path_ + ": write failed: " + Errno());
    }
    if (temp_.empty()) return;
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        throw ToolError(path_ + ": cannot put the finished file in place: " + Errno());
    }
    Unregister(slot_);
    temp_.clear();
}

void InstallSignalCleanup() {
    struct sigaction action {};
    action.sa_handler = OnEndingSignal;
    sigemptyset(&action.sa_mask);
    for (int s : kEndingSignals) {
        struct sigaction old {};
        // A signal ignored by whoever started the program stays ignored.
        if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(s, &action, nullptr);
    }
}

StopOnSignal::StopOnSignal() {
    stopSignal = 0;
    stopWanted = 1;
}

StopOnSignal::~StopOnSignal() { stopWanted = 0; }

int StopSignal() { return stopSignal; }

HoldSignals::HoldSignals() {
    const sigset_t set = EndingSet();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

HoldSignals::~HoldSignals() {
    const sigset_t set = EndingSet();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace qxtool
