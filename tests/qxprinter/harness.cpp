/*
 * Runs real programs for the tests and talks to them over loopback. Children are started by
 * SpawnChild and owned by Process, which reaps its child on each way out, so Run and Server need
 * no clean-up of their own. Waiting is done by polling against a steady-clock deadline, for child
 * exits, ports and sockets alike. Server builds its files once in the constructor, and Start can
 * then be repeated over the same spool, as after a crash. Listener is the one part with a thread,
 * sharing its finished connections under a mutex.
 */
#include "harness.h"

#include <arpa/inet.h>
#include <cups/http.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace qxtest {
namespace {

// Also the poll timeout in Listener::Serve, so it bounds how long an idle listener takes to notice
// stop_.
constexpr milliseconds kPoll(50);
// Applied to the port and to the socket in turn, so Server::Start can take up to 30 seconds before
// it gives up.
constexpr milliseconds kServerStart(15000);
constexpr milliseconds kCommand(30000);
// Counts headers too, and is tested before each append, so the buffer can pass it by one read of
// at most 64 KiB.
constexpr int kMaxBody = 64 << 20;

// The child's standard output and error go to `log` (appended), or nowhere.
pid_t SpawnChild(const std::vector<std::string>& argv, const std::string& log,
                 const std::string& cwd, const std::vector<std::string>& env) {
    ChildStreams streams;
    if (!log.empty()) {
        // One descriptor serves both streams, so output and errors stay in the order written.
        // O_APPEND keeps what an earlier child wrote to the same log, as when a server is
        // restarted.
        streams.out = streams.err =
            open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    const pid_t pid = StartChild(argv, streams, cwd, env);
    // The error stream is the same descriptor, so it is closed once; a second close could hit a
    // descriptor another thread has just opened.
    if (streams.out >= 0) close(streams.out);
    return pid;
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const std::string& log,
                 const std::string& cwd, const std::vector<std::string>& env)
    : pid_(SpawnChild(argv, log, cwd, env)) {}

Process::~Process() { Stop(); }

// The source gives up the pid, or its destructor would stop the child that now belongs to this
// object. Vectors of Process depend on this when they grow.
Process::Process(Process&& other) noexcept : pid_(other.pid_), status_(other.status_) {
    other.pid_ = -1;
}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        // A child still held here is ended and reaped before its pid is overwritten, since nothing
        // could reach it afterwards.
        Stop();
        pid_ = other.pid_;
        status_ = other.status_;
        other.pid_ = -1;
    }
    return *this;
}

// Asking has a side effect: a child that has ended is reaped here and its status kept. The pid is
// dropped with it, because the system may reuse the number and a later signal would reach a
// stranger.
bool Process::running() {
    if (pid_ <= 0) return false;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = ExitStatus(st);
        pid_ = -1;
        return false;
    }
    return true;
}

// Polls every 10 ms, as waitpid has no time limit. A child reaped earlier returns its stored
// status at once. On timeout the result is -1, while status_ holds how the kill ended it.
int Process::Wait(milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (running()) {
        if (std::chrono::steady_clock::now() > end) {
            Stop(milliseconds(0));
            return -1;
        }
        std::this_thread::sleep_for(kPoll / 5);
    }
    return status_;
}

void Process::Stop(milliseconds grace) {
    if (pid_ <= 0) return;
    status_ = StopChild(pid_, grace);
    pid_ = -1;
}

void Process::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int st = 0;
    // Blocks until the child is really gone, so a caller can restart on the same files without the
    // old process still writing to them.
    waitpid(pid_, &st, 0);
    status_ = ExitStatus(st);
    pid_ = -1;
}

int Run(const std::vector<std::string>& argv, const std::string& log, milliseconds limit,
        const std::string& cwd, const std::vector<std::string>& env) {
    Process p(argv, log, cwd, env);
    return p.Wait(limit);
}

// mkdtemp replaces the X's in place, hence the writable, terminated copy of the pattern. The
// directory starts with mode 0700, which the chmod widens. An empty result means failure.
std::string MakeScratch(const std::string& tag) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qx-" + tag + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return {};
    chmod(buf.data(), 0755);  // servers running as another user read their files here
    return buf.data();
}

void RemoveTree(const std::string& path) {
    // The empty string of a failed MakeScratch ends here too.
    if (path.size() < 8) return;  // never a short path such as "/" or "/tmp"
    Run({"rm", "-rf", "--one-file-system", path}, {}, milliseconds(30000));
}

// Returns a descriptor the caller closes, or -1. The 60 second timeouts make a silent server end
// the read loop in Http with an error instead of hanging the test.
static int Connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    timeval tv{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return fd;
}

// Connects instead of looking for the file, because a killed server can leave a socket file behind
// that nobody answers. A path that leaves no room for the terminating null fails at once.
bool WaitForSocket(const std::string& path, milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    sockaddr_un a{};
    if (path.size() >= sizeof a.sun_path) return false;
    a.sun_family = AF_LOCAL;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    while (std::chrono::steady_clock::now() < end) {
        // A fresh socket for each try: the state of one whose connect failed is unspecified.
        const int fd = socket(AF_LOCAL, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool answers = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (fd >= 0) close(fd);
        if (answers) return true;
        std::this_thread::sleep_for(kPoll);
    }
    return false;
}

bool WaitForPort(int port, milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (Listening(port)) return true;
        std::this_thread::sleep_for(kPoll);
    }
    return false;
}

// A file that cannot be opened reads as empty, so callers cannot tell it from an empty one.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& data, int mode) {
    // The temporary stream is closed at the end of this statement, so the data is written out
    // before the mode changes.
    std::ofstream(path, std::ios::binary) << data;
    chmod(path.c_str(), static_cast<mode_t>(mode));
}

// Sorted because readdir promises no order and tests compare whole listings. Dot files are left
// out, and a directory that cannot be opened lists as empty.
std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool Found(const std::string& program) {
    return Run({"sh", "-c", "command -v " + program}, {}, milliseconds(5000)) == 0;
}

// Lines are split at the line feed, so the carriage return is trimmed with the blanks. The status
// line has no colon and is passed over. A missing header and an empty one both give "".
std::string HttpResponse::Header(const std::string& name) const {
    std::istringstream in(headers);
    std::string line;
    while (std::getline(in, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        if (strcasecmp(key.c_str(), name.c_str()) != 0) continue;
        std::string v = line.substr(colon + 1);
        while (!v.empty() && (v.front() == ' ')) v.erase(v.begin());
        while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
        return v;
    }
    return {};
}

// Status stays 0 when the connection fails or no complete header arrives. The answer is gathered
// whole first, then split, and chunked bodies are joined.
HttpResponse Http(int port, const std::string& method, const std::string& path,
                  const std::string& body, const std::string& contentType,
                  const std::vector<std::string>& extra) {
    HttpResponse r;
    int fd = Connect(port);
    if (fd < 0) return r;
    std::string req = method + " " + path +
                      " HTTP/1.1\r\nConnection: close\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\n";
    for (const auto& e : extra) req += e + "\r\n";
    if (!contentType.empty()) req += "Content-Type: " + contentType + "\r\n";
    // A POST without a body still states a length of 0, so the server does not wait for one.
    if (method == "POST" || !body.empty())
        req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    for (std::size_t off = 0; off < req.size();) {
        // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would end
        // the test program. A failed send still goes on to read, as a refusal may already have
        // been sent.
        ssize_t n = send(fd, req.data() + off, req.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
    }
    // PAPPL keeps the connection open after its answer: the body ends where its length or
    // its last chunk says.
    std::string all;
    char buf[65536];
    // With neither a length nor chunks this stays false, and reading goes on until the server
    // closes or the receive timeout passes.
    auto complete = [&]() {
        auto split = all.find("\r\n\r\n");
        if (split == std::string::npos) return false;
        const std::string head = all.substr(0, split);
        const std::string rest = all.substr(split + 4);
        if (const char* cl = strcasestr(head.c_str(), "content-length:")) {
            return rest.size() >= std::strtoul(cl + 15, nullptr, 10);
        }
        if (strcasestr(head.c_str(), "transfer-encoding: chunked")) {
            // The last chunk either follows another chunk's line end or, for an empty body, stands
            // at the very start.
            return rest.find("\r\n0\r\n\r\n") != std::string::npos ||
                   rest.rfind("0\r\n\r\n", 0) == 0;
        }
        return false;
    };
    while (!complete()) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0 || all.size() > kMaxBody) break;
        all.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    auto split = all.find("\r\n\r\n");
    if (split == std::string::npos) return r;
    r.headers = all.substr(0, split);
    r.body = all.substr(split + 4);
    std::sscanf(r.headers.c_str(), "HTTP/%*d.%*d %d", &r.status);
    if (strcasestr(r.headers.c_str(), "transfer-encoding: chunked")) {
        std::string joined;
        std::size_t pos = 0;
        // For "4\r\nabcd\r\n0\r\n\r\n" the size line ends at 1, the data starts at 3 and the next
        // size line at 1 + 2 + 4 + 2 = 9, where 0 ends the loop.
        while (pos < r.body.size()) {
            std::size_t eol = r.body.find("\r\n", pos);
            if (eol == std::string::npos) break;
            std::size_t len = std::strtoul(r.body.substr(pos, eol - pos).c_str(), nullptr, 16);
            if (len == 0) break;
            joined += r.body.substr(eol + 2, len);
            pos = eol + 2 + len + 2;
        }
        r.body = joined;
    }
    return r;
}

// Matches only value directly after name, in double quotes, and returns the text as it stands,
// with HTML entities undecoded.
std::string FormValue(const std::string& html, const std::string& name) {
    const std::string key = "name=\"" + name + "\" value=\"";
    auto p = html.find(key);
    if (p == std::string::npos) return {};
    p += key.size();
    return html.substr(p, html.find('"', p) - p);
}

// Binding to port 0 lets the system choose, and getsockname tells which port it chose. On failure
// port_ stays 0 and no thread starts.
Listener::Listener(milliseconds limit) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(fd_, SOMAXCONN) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread(&Listener::Serve, this, std::chrono::steady_clock::now() + limit);
}

Listener::~Listener() {
    stop_ = true;
    // Joined before the listening socket is closed, because Serve polls that descriptor until it
    // returns.
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
}

void Listener::Serve(std::chrono::steady_clock::time_point end) {
    std::vector<pollfd> fds = {{fd_, POLLIN, 0}};
    std::vector<std::string> open = {{}};  // bytes so far, parallel to fds (none for fd_)
    while (!stop_ && std::chrono::steady_clock::now() < end) {
        if (poll(fds.data(), fds.size(), static_cast<int>(kPoll.count())) <= 0) continue;
        if (fds[0].revents & POLLIN) {
            const int c = accept(fds[0].fd, nullptr, nullptr);
            if (c >= 0) {
                fds.push_back({c, POLLIN, 0});
                open.emplace_back();
            }
        }
        // A connection accepted in this round has no events yet and is first read after the next
        // poll.
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            // Reading on a hang-up as well collects bytes still queued; only a result of 0 or an
            // error ends the connection.
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                open[i].append(buf, static_cast<std::size_t>(n));
                continue;
            }
            close(fds[i].fd);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                received_.push_back(std::move(open[i]));
            }
            ended_.notify_all();
            fds.erase(fds.begin() + static_cast<long>(i));
            open.erase(open.begin() + static_cast<long>(i));
            // The erase moved the next connection into this slot, so the index steps back to keep
            // it from being skipped.
            --i;
        }
    }
    // Connections still open at the end are closed without being recorded in received_.
    for (std::size_t i = 1; i < fds.size(); ++i) close(fds[i].fd);
}

std::vector<std::string> Listener::Received(milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Connections that sent nothing are recorded too, so the wait looks for one with bytes. The
    // result is a copy of everything recorded, and a later call returns the same entries again.
    ended_.wait_for(lock, limit, [&] {
        return std::any_of(received_.begin(), received_.end(),
                           [](const std::string& r) { return !r.empty(); });
    });
    return received_;
}

std::string UrlEncode(const std::string& s) {
    std::string out;
    char hex[4];
    // Unsigned, so bytes from 0x80 up are valid for isalnum and print as two digits. "22:00"
    // becomes "22%3A00", and a blank becomes "%20", not a plus sign.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out.push_back(static_cast<char>(c));
        } else {
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

Server::Server(const std::string& scratch, const std::string& tag) : scratch_(scratch) {
    // The sub-commands reach the server by a socket named after the program.
    program_ = scratch_ + "/qxprinter-" + tag + "-" + std::to_string(getpid());
    symlink(QxPrinterPath().c_str(), program_.c_str());
    log_ = scratch_ + "/server.log";
    passwordFile_ = scratch_ + "/admin-password";
    WriteFile(passwordFile_, std::string(kPassword) + "\n", 0600);
    mkdir((scratch_ + "/spool").c_str(), 0700);
}

Server::~Server() { Stop(); }

bool Server::Start(const std::vector<std::string>& env) {
    // Chosen anew at each start, so a port or Uri() obtained before a restart must be asked for
    // again.
    port_ = FreePort();
    std::vector<std::string> argv;
    if (const char* wrap = std::getenv("QX_SERVER_WRAPPER")) {  // e.g. a debugger, by hand
        std::istringstream words(wrap);
        for (std::string w; words >> w;) argv.push_back(w);
    }
    std::vector<std::string> own = {program_, "server",
                                    "-o",     "server-port=" + std::to_string(port_),
                                    "-o",     "listen-hostname=127.0.0.1",
                                    "-o",     "spool-directory=" + scratch_ + "/spool",
                                    "-o",     "log-file=" + log_,
                                    "-o",     "log-level=info",
                                    "-o",     "table-directory=" + scratch_ + "/tables"};
    if (withPassword_) own.insert(own.end(), {"-o", "admin-password-file=" + passwordFile_});
    for (const auto& option : options_) own.insert(own.end(), {"-o", option});
    argv.insert(argv.end(), own.begin(), own.end());
    // The new child is created before the assignment stops an old one, so call Stop or Kill before
    // starting again.
    process_ = Process(argv, scratch_ + "/server.out", scratch_, env);
    // Up when both its port and the sub-commands' socket (made after the port) answer.
    return WaitForPort(port_, kServerStart) && WaitForSocket(Socket(), kServerStart) &&
           process_.running();
}

void Server::Stop() {
    if (process_.pid() > 0) process_.Stop();
}

void Server::Kill() { process_.Kill(); }

// Goes through the link, not the real program, so that the sub-command derives the same socket
// name as the server. The result is -1 when it takes longer than kCommand.
int Server::Command(const std::vector<std::string>& args, const std::string& log) {
    std::vector<std::string> argv = {program_};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv, log, kCommand, scratch_);
}

bool Server::AddPrinter(const std::string& name, const std::string& deviceUri) {
    return Command({"add", "-d", name, "-m", "qx-inkjet", "-v", deviceUri},
                   scratch_ + "/add.log") == 0;
}

std::string Server::Uri(const std::string& printer) const {
    return "ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/print/" + printer;
}

// Must give the same path the application picks for itself. For a program qxprinter-srv-4242 and
// user id 1000 without TMPDIR it is /tmp/qxprinter-srv-42421000.sock, with no separator before the
// id. A TMPDIR passed only through Start's env is not seen here.
std::string Server::Socket() const {
    const std::string name = program_.substr(program_.rfind('/') + 1);
    if (geteuid() == 0) return "/run/" + name + ".sock";
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + std::to_string(getuid()) +
           ".sock";
}

std::string BasicAuthorization(const std::string& user, const std::string& password) {
    const std::string plain = user + ":" + password;
    // Holds the encoding of up to 381 bytes of user, colon and password: 127 groups of four
    // characters and the terminating null.
    char encoded[512];
    httpEncode64_2(encoded, sizeof encoded, plain.data(), static_cast<int>(plain.size()));
    return std::string("Authorization: Basic ") + encoded;
}

// QX_QXPRINTER runs the tests against another build of the application (a sanitizer build).
std::string QxPrinterPath() {
    // A variable that is set but empty counts as unset.
    const char* other = std::getenv("QX_QXPRINTER");
    return other && *other ? other : QXPRINTER_PATH;
}
std::string QxToolPath() { return QXTOOL_PATH; }

}  // namespace qxtest
