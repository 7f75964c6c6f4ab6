/*
 * Starts programs as child processes, ends them, and finds and probes loopback TCP ports.
 * StartChild makes the child the leader of its own process group, which lets StopChild signal the
 * child and what it started through one negative pid. StopChild also collects the wait status,
 * which ExitStatus folds into one number, so the pid must not have been reaped elsewhere before.
 */
#include "child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

namespace qxtest {
namespace {

constexpr std::chrono::milliseconds kStopPoll(20);

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

}  // namespace

pid_t StartChild(const std::vector<std::string>& argv, const ChildStreams& streams,
                 const std::string& cwd, const std::vector<std::string>& env) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = open("/dev/null", O_RDWR);
    const int fds[3] = {streams.in, streams.out, streams.err};
    // A copy made by dup2 is not close-on-exec, so the standard streams outlive execvp while the
    // caller's own descriptors close there.
    for (int i = 0; i < 3; ++i) dup2(fds[i] >= 0 ? fds[i] : null, i);
    if (null > 2) close(null);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    // putenv keeps the pointer instead of copying the text; the strings of env stay alive until
    // execvp replaces the process image.
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

int ExitStatus(int waitStatus) {
    // A child ended by SIGTERM, signal 15, gives 143.
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

int StopChild(pid_t pid, std::chrono::milliseconds grace) {
    kill(pid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + grace;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() >= end) {
            kill(-pid, SIGKILL);  // the process group: the child and what it started
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(kStopPoll);
    }
    return ExitStatus(status);
}

int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    int port = 0;
    // Binding to port 0 makes the kernel choose an unused port, which getsockname then reads back.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    close(fd);
    return port;
}

bool Listening(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const sockaddr_in a = Loopback(port);
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

}  // namespace qxtest
