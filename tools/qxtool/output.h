// Where qxtool writes its files, and the signals that end it while it writes.
//
// A regular file (new or replaced) is made under a temporary name beside it and renamed into
// place once whole, so that a failed or stopped run leaves the old file or none; a character
// or block device, a named pipe or a socket is written directly (nothing is ever renamed over
// it); a symbolic link is followed, and its target is what gets written. A directory, or a
// path whose directory is missing, is refused before any work. The path "-" is standard output,
// written directly as a pipe is.
#pragma once

#include <cstdio>
#include <string>

namespace qxtool {

inline constexpr char kStandardOutput[] = "-";

// Throws ToolError when `path` cannot take a file: an existing directory, or a directory part
// that is missing or no directory.
void CheckOutputPath(const std::string& path);

class OutputFile {
  public:
    explicit OutputFile(const std::string& path);
    // A file not committed is closed; its temporary name (if it has one) is removed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* file() const { return file_; }
    // The path as given, or "standard output", for messages.
    const std::string& name() const { return path_; }
    // Whether the bytes go straight to their reader (a device, a pipe, a socket): what was
    // written stays written when the run fails.
    bool direct() const { return direct_; }
    // Closes the file (standard output is flushed), then puts a temporary file in place of the
    // target.
    void Commit();

  private:
    std::string path_;    // as given, for messages
    std::string target_;  // the path after its symbolic links
    std::string temp_;    // the temporary name, or "" when written directly
    std::FILE* file_ = nullptr;
    bool direct_ = false;
    int slot_ = -1;  // its place among the names a signal removes
};

// Installs, for the rest of the run, a handler of every signal that ends a program by default
// (SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ): it
// removes the temporary files being written, says which signal came (but for SIGPIPE) and ends
// the program by the same signal.
void InstallSignalCleanup();

// While a StopOnSignal lives, the first of those signals only asks the work to stop
// (StopSignal() tells which came); a second one ends the program at once as above.
class StopOnSignal {
  public:
    StopOnSignal();
    ~StopOnSignal();
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;
};
// The signal that asked the work to stop, or 0.
int StopSignal();

// Holds those signals back while it lives (a library call that must not be cut short); one
// that came meanwhile ends the program when it ends.
class HoldSignals {
  public:
    HoldSignals();
    ~HoldSignals();
    HoldSignals(const HoldSignals&) = delete;
    HoldSignals& operator=(const HoldSignals&) = delete;
};

}  // namespace qxtool
