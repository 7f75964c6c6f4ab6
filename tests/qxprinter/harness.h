// What the printer application's tests need around the real programs: child processes
// started and stopped by their ids with bounded waits, a scratch directory, a free loopback
// port, a small HTTP client, and the qxprinter server itself.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace qxtest {

using std::chrono::milliseconds;

// A child process whose standard output and error go to a file.
class Process {
  public:
    Process() = default;
    Process(const std::vector<std::string>& argv, const std::string& log,
            const std::string& cwd = {}, const std::vector<std::string>& env = {});
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;

    pid_t pid() const { return pid_; }
    bool running();
    // The exit status, or -1 when it did not end in time (it is then killed).
    int Wait(milliseconds limit);
    // SIGTERM, then SIGKILL after `grace`; reaped either way.
    void Stop(milliseconds grace = milliseconds(5000));
    // SIGKILL at once (a crash), reaped.
    void Kill();

  private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// Runs a program to its end (killed after `limit`); the exit status, -1 on timeout.
int Run(const std::vector<std::string>& argv, const std::string& log, milliseconds limit,
        const std::string& cwd = {}, const std::vector<std::string>& env = {});

std::string MakeScratch(const std::string& tag);
void RemoveTree(const std::string& path);
bool WaitForPort(int port, milliseconds limit);
bool WaitForSocket(const std::string& path, milliseconds limit);  // a local domain socket
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data, int mode = 0644);
std::vector<std::string> ListDir(const std::string& dir);
bool Found(const std::string& program);  // on PATH

struct HttpResponse {
    int status = 0;
    std::string headers, body;
    std::string Header(const std::string& name) const;  // first value, case-insensitive
};
// One request on its own connection. `extra` holds whole header lines.
HttpResponse Http(int port, const std::string& method, const std::string& path,
                  const std::string& body = {}, const std::string& contentType = {},
                  const std::vector<std::string>& extra = {});
std::string FormValue(const std::string& html, const std::string& name);  // hidden input

// A printer's network port stand-in: listens on a free port of 127.0.0.1 and keeps what each
// connection sends, on a thread of its own, for at most `limit` after its start.
class Listener {
  public:
    explicit Listener(milliseconds limit);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    int port() const { return port_; }  // 0 when it could not listen
    // The bytes of every connection that has ended, waiting at most `limit` for one that sent
    // something.
    std::vector<std::string> Received(milliseconds limit);

  private:
    void Serve(std::chrono::steady_clock::time_point end);
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable ended_;
    std::vector<std::string> received_;
    std::thread thread_;
};
std::string UrlEncode(const std::string& s);

// The printer application in a scratch directory, under a name of the test's own so that
// its sub-commands' socket is apart from any other server's.
class Server {
  public:
    static constexpr const char* kPassword = "test-admin-password";
    Server(const std::string& scratch, const std::string& tag);
    ~Server();
    // The next Start gives the server no administrator password file.
    void WithoutPassword() { withPassword_ = false; }
    // The next Starts give the server this option too ("NAME=VALUE").
    void WithOption(const std::string& option) { options_.push_back(option); }
    // `env` ("NAME=VALUE") is added to the server's environment.
    bool Start(const std::vector<std::string>& env = {});
    void Stop();
    // The server's exit status once it has ended by itself, -1 when it did not end in `limit`
    // (it is then killed).
    int WaitForExit(milliseconds limit) { return process_.Wait(limit); }
    void Kill();  // SIGKILL, as a crash or a power loss ends it
    // Runs a sub-command of the application (add, submit, ...); its exit status.
    int Command(const std::vector<std::string>& args, const std::string& log);
    // Adds a printer whose file device writes into `outDir`.
    bool AddPrinter(const std::string& name, const std::string& deviceUri);
    std::string Uri(const std::string& printer) const;
    // The server's local domain socket (the sub-commands' way in, as root).
    std::string Socket() const;
    int port() const { return port_; }
    pid_t pid() const { return process_.pid(); }
    const std::string& log() const { return log_; }
    const std::string& scratch() const { return scratch_; }

  private:
    std::string scratch_, program_, log_, passwordFile_;
    int port_ = 0;
    bool withPassword_ = true;
    std::vector<std::string> options_;
    Process process_;
};

// The header line of HTTP Basic authentication.
std::string BasicAuthorization(const std::string& user, const std::string& password);

std::string QxPrinterPath();
std::string QxToolPath();

}  // namespace qxtest
