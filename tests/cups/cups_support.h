// What the CUPS driver's tests share: running programs with a time limit, scratch
// directories, raster streams made with libcups, pictures and their comparison, and a cupsd
// of the test's own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "qxcore/print.h"

namespace qxtest::cups {

// A program's end: exit code (or -signal), its standard error and whether it ran out of time.
struct Ran {
    int status = -1;
    bool timedOut = false;
    std::string out, err;  // out: only when no output file was given
};
struct RunOptions {
    std::string stdinFile;                   // empty: /dev/null
    std::string stdoutFile;                  // empty: captured into Ran::out
    std::map<std::string, std::string> env;  // added to the environment
    int timeoutSeconds = 60;
};
Ran RunProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

// LSAN_OPTIONS for the filters under test, which pass over what libcups itself keeps and say
// nothing of it, so that a filter's messages end as CUPS reads them.
std::string LeakOptions();

// A directory under $TMPDIR (or /tmp) removed with its contents when the object goes.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::vector<std::uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
void WriteText(const std::string& path, const std::string& text);

// An RGB picture, 8 bits a sample.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};
std::optional<Picture> ReadPng(const std::string& path);
void WritePng(const std::string& path, const Picture& picture);
// The picture cut to the rectangle (pixels) and scaled down by an integer factor (box
// average), then blurred by a box of the given radius, both in linear light.
Picture Crop(const Picture& p, int left, int top, int width, int height);
Picture Reduce(const Picture& p, int factor);
Picture Blur(const Picture& p, int radius);
// An sRGB picture as Little CMS soft-proofs it on a printer profile (relative colorimetric,
// the paper's white as white); no pixels when the profile cannot be used.
Picture SoftProof(const Picture& p, const std::string& printerProfile);
// The mean CIEDE2000 between two sRGB pictures of one size (NaN when the sizes differ).
double Difference(const Picture& a, const Picture& b);

// The job's commands up to its first raster page header (ESC ( I): the job start and page
// set-up that its settings chose.
std::vector<std::uint8_t> JobSetUp(const std::vector<std::uint8_t>& job);
// The set-up the print library writes for these settings.
std::vector<std::uint8_t> ExpectedSetUp(const qxprint::Settings& settings);

// The 4 x 6 inch sheet, the smallest: short pages for the tests.
inline constexpr int kSmallPaper = 280;
// Settings of a job on the small sheet.
qxprint::Settings SmallSheet(std::optional<int> media, std::optional<int> quality,
                             bool borderless = false);

// A CUPS server directory: links to CUPS's own filters, backends and helpers, and to ours.
void MakeServerBin(const std::string& dir, const std::vector<std::string>& ourFilters);

// A cupsd of the test's own in a scratch directory: its own configuration, spool, temporary
// and state directories, a server directory holding CUPS's filters and backends beside the
// given filters, listening on a free port of 127.0.0.1 only. Stopped by its process id.
class CupsServer {
  public:
    explicit CupsServer(const std::vector<std::string>& ourFilters);
    ~CupsServer();
    CupsServer(const CupsServer&) = delete;
    CupsServer& operator=(const CupsServer&) = delete;

    bool running() const;                                // started, and its process is still there
    const std::string& error() const { return error_; }  // why it did not start
    std::string server() const;                          // "127.0.0.1:PORT" for CUPS_SERVER
    std::string outputDir() const;                       // where file: queues may write
    std::string log(std::size_t lines = 40) const;       // the end of its error log
    pid_t pid() const { return pid_; }
    // Runs a CUPS client program against this server.
    Ran Client(const std::vector<std::string>& argv, int timeoutSeconds = 60) const;

  private:
    ScratchDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string error_;
};

// The job's state through IPP (cupsGetJobs2): pending 3, held 4, processing 5, stopped 6,
// canceled 7, aborted 8, completed 9; 0 when the server does not know the job.
int JobState(const CupsServer& server, int job);
// The job's last state message (job-printer-state-message), as cupsd set it while the job
// printed: what its filters said last.
std::string JobMessage(const CupsServer& server, int job);
// Waits until every job has ended or stopped (stopped, canceled, aborted or completed), at
// most `seconds`.
bool WaitForJobs(const CupsServer& server, const std::vector<int>& jobs, int seconds);
// The job id that lp printed ("request id is QUEUE-ID (1 file(s))"), 0 if none.
int JobIdFromLp(const std::string& lpOutput);

}  // namespace qxtest::cups
