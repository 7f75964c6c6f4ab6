// What the tests of the front ends (the CUPS driver, the printer application) share around
// the real programs they run: a child process started in a process group of its own with the
// standard streams it is given, its stop by process id with a bounded wait, and the loopback
// ports their servers listen on.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace qxtest {

// The descriptors a child gets as its standard input, output and error; -1: /dev/null. The
// caller keeps its own copies (opened close-on-exec) and closes them after the start.
struct ChildStreams {
    int in = -1, out = -1, err = -1;
};

// Starts argv[0] (looked up on PATH) as a child in a process group of its own, so that a stop
// reaches what it starts; it gets SIGTERM should the thread that starts it end first (the test
// program killed, say). `cwd` (empty: this one) is its working directory, `env` ("NAME=VALUE")
// is added to its environment. The child's pid, or -1 when it cannot be forked; a child that
// cannot run the program exits 127 (126 when it cannot enter `cwd`).
pid_t StartChild(const std::vector<std::string>& argv, const ChildStreams& streams = {},
                 const std::string& cwd = {}, const std::vector<std::string>& env = {});

// The exit status of a child that has ended: its exit code, or 128 + the signal that ended it.
int ExitStatus(int waitStatus);

// SIGTERM to the child, then, if it has not ended within `grace`, SIGKILL to its process group
// and to it; reaped either way. Its exit status.
int StopChild(pid_t pid, std::chrono::milliseconds grace);

// A port of 127.0.0.1 that nothing listens on now; 0 if none could be had.
int FreePort();
// Something accepts connections on 127.0.0.1:port.
bool Listening(int port);

}  // namespace qxtest
