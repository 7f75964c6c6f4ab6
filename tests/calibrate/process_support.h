// Starting a helper program from a test, killing it, and waiting for its exit code:
// posix_spawn, SIGKILL and waitpid on POSIX; CreateProcessW, TerminateProcess and
// WaitForSingleObject on Windows. The program's standard output is discarded (/dev/null,
// NUL); standard error stays the test's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
extern char** environ;
#endif

#include "size_query.h"

namespace qxtest {

#if defined(_WIN32)
using Process = HANDLE;  // the process handle; the caller's to wait on (waitExitCode closes it)
inline const Process kNoProcess = nullptr;

// One argument as the C runtime of the started program splits it again: in quotes, with the
// backslashes before a quote (and before the closing quote) doubled and each quote escaped.
inline std::wstring quoteArgument(const std::wstring& arg) {
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

// The program's narrow arguments arrive in the ANSI code page, as fs::path::string() gives them.
inline std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    const auto w =
        AskSizeThenAsk<wchar_t>([&](wchar_t* out, std::size_t size) -> std::optional<std::size_t> {
            const int n = MultiByteToWideChar(CP_ACP, 0, s.data(), int(s.size()), out, int(size));
            if (n <= 0) return std::nullopt;
            return std::size_t(n);
        });
    return w ? std::wstring(w->begin(), w->end()) : std::wstring();
}
#else
using Process = pid_t;
inline constexpr Process kNoProcess = -1;
#endif

// Starts `program` with `args` (argv[0] is `program`); returns kNoProcess when it could not.
inline Process startProcess(const std::string& program, const std::vector<std::string>& args) {
#if defined(_WIN32)
    const std::wstring path = widen(program);
    std::wstring line = quoteArgument(path);
    for (const std::string& a : args) line += L" " + quoteArgument(widen(a));
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (nul == INVALID_HANDLE_VALUE) return kNoProcess;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = nul;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &si, &pi);
    CloseHandle(nul);
    if (!started) return kNoProcess;
    CloseHandle(pi.hThread);
    return pi.hProcess;
#else
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : kNoProcess;
#endif
}

// Waits for a started process; returns its exit code, or -1 when it was not started or
// did not exit normally (ended by a signal).
inline int waitExitCode(Process p) {
#if defined(_WIN32)
    if (p == kNoProcess) return -1;
    DWORD code = 0;
    const bool exited =
        WaitForSingleObject(p, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(p, &code);
    CloseHandle(p);
    return exited ? int(code) : -1;
#else
    int status = 0;
    if (p < 0 || waitpid(p, &status, 0) != p || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
#endif
}

#if defined(_WIN32)
// The exit code that killProcess gives a process on Windows ("kill"); no helper exits so.
inline constexpr DWORD kKilledExitCode = 0x6B696C6C;
#endif

// Ends a started process at once, wherever it is in its work, as a crash or a power cut
// would: SIGKILL, or TerminateProcess with kKilledExitCode. A process that has already
// exited is left as it is and keeps its exit code. The caller still waits for it (reap).
inline void killProcess(Process p) {
#if defined(_WIN32)
    if (p != kNoProcess) TerminateProcess(p, kKilledExitCode);
#else
    if (p > 0) kill(p, SIGKILL);
#endif
}

// How a process that killProcess may have ended came to its end.
enum class Ended {
    kExitedWithZero,  // it finished its work before the kill, or was not killed
    kKilled,          // the kill ended it
    kOtherwise,       // it was not started, exited with another code or ended otherwise
};

// Waits for a started process and tells how it ended; `status` (when given) receives the
// wait status on POSIX, the exit code on Windows (-1 when there is none), for messages.
inline Ended reap(Process p, long* status = nullptr) {
    long raw = -1;
    Ended how = Ended::kOtherwise;
#if defined(_WIN32)
    DWORD code = 0;
    if (p != kNoProcess) {
        if (WaitForSingleObject(p, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(p, &code)) {
            raw = long(code);
            how = code == 0                 ? Ended::kExitedWithZero
                  : code == kKilledExitCode ? Ended::kKilled
                                            : Ended::kOtherwise;
        }
        CloseHandle(p);
    }
#else
    int wstatus = 0;
    if (p > 0 && waitpid(p, &wstatus, 0) == p) {
        raw = wstatus;
        if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) how = Ended::kExitedWithZero;
        if (WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGKILL) how = Ended::kKilled;
    }
#endif
    if (status) *status = raw;
    return how;
}

}  // namespace qxtest
