/*
 * Runs external programs under a time limit, compares pictures through Little CMS, cuts the set-up
 * out of print jobs and keeps a private cupsd for tests. CupsServer lays out its directories and
 * writes two configuration files in a ScratchDir, starts cupsd on a free local port and polls
 * until a client gets an answer. Client programs go through RunProgram with the server's address
 * in their environment, while JobState asks over IPP and JobMessage reads the server's log. Set-up
 * steps that cannot go on throw through Fail; a cupsd that does not come up is reported through
 * error() instead, so callers check running() first.
 */
#include "cups_support.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <lcms2.h>
#include <png.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "qxcore/decode.h"

namespace qxtest::cups {
namespace fs = std::filesystem;
namespace {

// Pause between looks at a condition: the longest single wait in RunProgram's poll, the step of
// the server's start loop, and, doubled, the step of WaitForJobs.
constexpr int kPollMs = 100;
constexpr int kStartSeconds = 20;
// Serves twice: the time cupsd gets to end in the destructor, and the limit of each lpstat probe
// while it starts.
constexpr int kStopSeconds = 10;

using Clock = std::chrono::steady_clock;

void Fail(const std::string& what) { throw std::runtime_error(what); }

}  // namespace

// Reads both output pipes until each is closed, then reaps the child; one deadline covers both
// phases. Reading them together matters: a child blocked on a full error pipe would never finish
// its output if the two were read in turn.
Ran RunProgram(const std::vector<std::string>& argv, const RunOptions& options) {
    Ran ran;
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps the spare pipe ends out of the new program. A read end left open there,
    // or a write end held by another child, would hide the end of the stream.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) Fail("pipe");
    ChildStreams streams;
    streams.in =
        options.stdinFile.empty() ? -1 : open(options.stdinFile.c_str(), O_RDONLY | O_CLOEXEC);
    // With an output file the child never gets the pipe's write end, so that pipe reports its end
    // at once and Ran::out stays empty.
    streams.out = options.stdoutFile.empty() ? outPipe[1]
                                             : open(options.stdoutFile.c_str(),
                                                    O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    streams.err = errPipe[1];
    if ((!options.stdinFile.empty() && streams.in < 0) || streams.out < 0) {
        Fail("cannot open the standard streams of " + argv[0]);
    }
    std::vector<std::string> env;
    for (const auto& [k, v] : options.env) env.push_back(k + "=" + v);
    const pid_t pid = StartChild(argv, streams, {}, env);
    if (pid < 0) Fail("fork");
    // The parent gives up its copies of the child's ends. While it held a write end, read would
    // never return 0 and each run would last until the deadline.
    if (streams.in >= 0) close(streams.in);
    // Closed here only if it is a file of its own; otherwise it is outPipe[1], which the next line
    // closes.
    if (streams.out != outPipe[1]) close(streams.out);
    close(outPipe[1]);
    close(errPipe[1]);
    const auto deadline = Clock::now() + std::chrono::seconds(options.timeoutSeconds);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&ran.out, &ran.err};
    // Counts the pipes not yet at their end. From here on the name hides the system call open
    // within this function.
    int open = 2;
    while (open > 0) {
        if (Clock::now() > deadline) {
            ran.timedOut = true;
            // A negative id signals the whole process group, so helpers the program started end
            // with it and do not keep the pipes open. This relies on the child leading a group of
            // its own.
            kill(-pid, SIGKILL);
            break;
        }
        // The short timeout brings the loop back to the deadline check even when the program
        // prints nothing. An interrupting signal is no reason to stop reading; other errors are.
        if (poll(fds, 2, kPollMs) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // A pipe closed with nothing left in it may report only POLLHUP, so that flag must
            // lead to the read as well: its 0 is what counts the pipe as ended.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                // poll skips negative descriptors, so a finished pipe no longer wakes the loop,
                // and the clean-up below does not close it twice.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Descriptors are still open here only when the loop was left early, by the time limit or a
    // poll error.
    for (auto& f : fds) {
        if (f.fd >= 0) close(f.fd);
    }
    // Closed pipes do not prove that the process is gone: it may close its streams and run on.
    // Hence the polling wait, and after the deadline a kill followed by a blocking wait, so no
    // zombie is left.
    int status = 0;
    // The pipes closed: the program is ending; wait for it within the same time limit.
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (Clock::now() > deadline) {
            ran.timedOut = true;
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An exit code of 3 gives 3; death by SIGKILL (9) gives -9, so a negative status can only mean
    // a signal.
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return ran;
}

std::string LeakOptions() { return "suppressions=" QX_LSAN_SUPPRESSIONS ":print_suppressions=0"; }

ScratchDir::ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qxcups-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer with its
    // own terminating zero.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) Fail("mkdtemp");
    path_ = buf.data();
    // mkdtemp makes the directory with mode 0700. Other users must be able to enter it, because a
    // cupsd started by root runs its filters as another user.
    chmod(path_.c_str(), 0755);
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The overload with an error code is used because a destructor must not throw; what cannot be
    // removed is left behind.
    fs::remove_all(path_, ec);
}

// A missing file reads as empty, the same as an existing file without bytes. Callers that poll a
// file still being made, and log() before cupsd has written anything, rely on this.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in its failed state too, so this one test covers opening and
    // writing.
    if (!out) Fail("cannot write " + path);
}

void WriteText(const std::string& path, const std::string& text) {
    WriteFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// ---- pictures ---------------------------------------------------------------------------

std::optional<Picture> ReadPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
    // The output format has to be chosen between the two read calls: the first fills in the file's
    // size and own format, the second converts to 8-bit RGB with rows packed without padding, as
    // Picture expects.
    image.format = PNG_FORMAT_RGB;
    Picture p;
    p.width = static_cast<int>(image.width);
    p.height = static_cast<int>(image.height);
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) return std::nullopt;
    return p;
}

void WritePng(const std::string& path, const Picture& p) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(p.width);
    image.height = static_cast<png_uint_32>(p.height);
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, path.c_str(), 0, p.rgb.data(), 0, nullptr)) {
        Fail("cannot write " + path);
    }
}

// The rectangle may reach outside the picture; what lies there comes out white, like bare paper.
// With left = -2, columns 0 and 1 of the result are white and column 2 is column 0 of the source.
Picture Crop(const Picture& p, int left, int top, int width, int height) {
    Picture out;
    out.width = width;
    out.height = height;
    out.rgb.assign(static_cast<std::size_t>(width) * height * 3, 255);
    for (int y = 0; y < height; ++y) {
        const int sy = top + y;
        if (sy < 0 || sy >= p.height) continue;
        for (int x = 0; x < width; ++x) {
            const int sx = left + x;
            if (sx < 0 || sx >= p.width) continue;
            for (int c = 0; c < 3; ++c) {
                out.rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
                    p.rgb[(static_cast<std::size_t>(sy) * p.width + sx) * 3 + c];
            }
        }
    }
    return out;
}

namespace {

// The sRGB curve undone, with its straight part near black: 10 is 0.039 of full scale and becomes
// 0.0030, while 128 becomes about 0.216.
double ToLinear(std::uint8_t v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
std::uint8_t FromLinear(double v) {
    // Clamping comes first because a mean can pass 1 by a rounding error, and a value over 255
    // would not fit the byte.
    v = std::clamp(v, 0.0, 1.0);
    return static_cast<std::uint8_t>(
        std::lround(255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055)));
}

// A picture's samples in linear light.
std::vector<double> Linear(const Picture& p) {
    std::vector<double> out(p.rgb.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = ToLinear(p.rgb[i]);
    return out;
}

}  // namespace

// Averages light, not sample values: a 2 x 2 box with two black and two white pixels has the mean
// 0.5 and becomes 188, where averaging the bytes would give 128. Rows and columns that do not fill
// a box are dropped: a width of 101 with factor 6 gives 16 columns and leaves out the last 5. The
// factor must be at least 1.
Picture Reduce(const Picture& p, int factor) {
    const std::vector<double> light = Linear(p);
    Picture out;
    out.width = p.width / factor;
    out.height = p.height / factor;
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (int dy = 0; dy < factor; ++dy) {
                    for (int dx = 0; dx < factor; ++dx) {
                        sum += light[((static_cast<std::size_t>(y) * factor + dy) * p.width +
                                      x * factor + dx) *
                                         3 +
                                     c];
                    }
                }
                out.rgb[(static_cast<std::size_t>(y) * out.width + x) * 3 + c] =
                    FromLinear(sum / (factor * factor));
            }
        }
    }
    return out;
}

// Reads from the linear copy and writes to `out`, so pixels already blurred do not feed into later
// ones. The work grows with the square of the box's side, which is why callers reduce the picture
// first.
Picture Blur(const Picture& p, int radius) {
    const std::vector<double> light = Linear(p);
    Picture out = p;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                long n = 0;
                for (int dy = -radius; dy <= radius; ++dy) {
                    for (int dx = -radius; dx <= radius; ++dx) {
                        const int sx = x + dx, sy = y + dy;
                        // Neighbours beyond the edge are left out of both sum and count, so
                        // borders do not darken. With radius 2 an inner pixel averages 25 samples
                        // and a corner 9.
                        if (sx < 0 || sy < 0 || sx >= p.width || sy >= p.height) continue;
                        sum += light[(static_cast<std::size_t>(sy) * p.width + sx) * 3 + c];
                        ++n;
                    }
                }
                out.rgb[(static_cast<std::size_t>(y) * p.width + x) * 3 + c] = FromLinear(sum / n);
            }
        }
    }
    return out;
}

Picture SoftProof(const Picture& p, const std::string& printerProfile) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE printer = cmsOpenProfileFromFile(printerProfile.c_str(), "r");
    Picture out = p;
    // Goes from sRGB through the printer profile and back to sRGB. Without the soft-proofing flag
    // Little CMS would ignore the printer profile and convert sRGB straight to itself.
    cmsHTRANSFORM t =
        printer ? cmsCreateProofingTransform(srgb, TYPE_RGB_8, srgb, TYPE_RGB_8, printer,
                                             INTENT_RELATIVE_COLORIMETRIC,
                                             INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_SOFTPROOFING)
                : nullptr;
    if (t) {
        cmsDoTransform(t, p.rgb.data(), out.rgb.data(),
                       static_cast<cmsUInt32Number>(p.rgb.size() / 3));
        cmsDeleteTransform(t);
    } else {
        // Width and height keep their values on failure, so callers have to test `rgb` for being
        // empty.
        out.rgb.clear();
    }
    if (printer) cmsCloseProfile(printer);
    cmsCloseProfile(srgb);
    return out;
}

double Difference(const Picture& a, const Picture& b) {
    // NaN makes each ordered comparison false, so a size mismatch passes neither a "less than" nor
    // a "greater than" check in a test.
    if (a.width != b.width || a.height != b.height || a.rgb.empty()) return std::nan("");
    // CIEDE2000 is defined on Lab values, so both pictures are converted to floating-point Lab
    // first, with no rounding to bytes in between.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile(), lab = cmsCreateLab4Profile(cmsD50_xyY());
    cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_DBL,
                                         INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    const std::size_t n = a.rgb.size() / 3;
    std::vector<cmsCIELab> la(n), lb(n);
    cmsDoTransform(t, a.rgb.data(), la.data(), static_cast<cmsUInt32Number>(n));
    cmsDoTransform(t, b.rgb.data(), lb.data(), static_cast<cmsUInt32Number>(n));
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += cmsCIE2000DeltaE(&la[i], &lb[i], 1, 1, 1);
    cmsDeleteTransform(t);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    return sum / static_cast<double>(n);
}

// The cut falls just before the header command, whose offset counts from the job's start. A job
// without such a command gives an empty result, not the whole job.
std::vector<std::uint8_t> JobSetUp(const std::vector<std::uint8_t>& job) {
    qxdecode::ParsedStream parsed = qxdecode::ParseStream(job);
    for (const auto& c : parsed.commands) {
        if (c.kind == qxdecode::CommandKind::Paren && c.letter == 'I') {
            return {job.begin(), job.begin() + static_cast<long>(c.offset)};
        }
    }
    return {};
}

namespace {
// Collects what JobWriter sends, in order, so a job can be examined without a file or a device.
class MemorySink : public qxprint::ByteSink {
  public:
    void Write(const std::uint8_t* data, std::size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
    }
    std::vector<std::uint8_t> bytes;
};
}  // namespace

std::vector<std::uint8_t> ExpectedSetUp(const qxprint::Settings& s) {
    auto plan = qxprint::MakePlan(s);
    MemorySink sink;
    qxprint::JobWriter w(plan, sink);
    qxprint::PageFormat page;
    // The page's size is arbitrary and no rows are sent: JobSetUp discards everything from the
    // first raster header on. The page is still begun and ended so that the job can hold such a
    // header.
    page.width = page.height = 8;
    w.BeginPage(page);
    w.EndPage();
    w.EndJob();
    return JobSetUp(sink.bytes);
}

qxprint::Settings SmallSheet(std::optional<int> media, std::optional<int> quality,
                             bool borderless) {
    qxprint::Settings s;
    s.paper = kSmallPaper;
    s.media = media;
    s.quality = quality;
    s.borderless = borderless;
    return s;
}

// ---- the server -------------------------------------------------------------------------

namespace {

// CUPS's own programs of the kind `sub` of its server directory.
constexpr char kCupsServerBin[] = "/usr/lib/cups";

}  // namespace

// The six other directories are linked whole, but `filter` is a real directory, since it mixes
// links to CUPS's filters with copies of ours. The links must not exist yet: create_symlink throws
// if they do, so call this once for a directory.
void MakeServerBin(const std::string& dir, const std::vector<std::string>& ourFilters) {
    fs::create_directories(dir + "/filter");
    for (const char* sub : {"backend", "cgi-bin", "daemon", "driver", "monitor", "notifier"}) {
        fs::create_symlink(std::string(kCupsServerBin) + "/" + sub, dir + "/" + sub);
    }
    // Compared by file name alone, since the installed copy and the one under test lie in
    // different directories.
    std::set<std::string> ours;
    for (const auto& f : ourFilters) ours.insert(fs::path(f).filename().string());
    for (const auto& e : fs::directory_iterator(std::string(kCupsServerBin) + "/filter")) {
        // An installed copy of our driver is not the one under test.
        if (ours.count(e.path().filename().string())) continue;
        fs::create_symlink(e.path(), dir + "/filter/" + e.path().filename().string());
    }
    // cupsd runs the filters as its own user, who may not enter the build tree (a checkout
    // in a home directory of mode 0700): ours are copied here with the project's libraries
    // they load, which they find beside themselves ($ORIGIN in their run path).
    std::vector<std::string> copies = ourFilters;
    if (!ourFilters.empty()) {
        // The list is separated by colons: "a.so:b.so" adds two files to copy.
        std::istringstream libraries(QX_FILTER_LIBRARIES);
        for (std::string lib; std::getline(libraries, lib, ':');) copies.push_back(lib);
    }
    for (const auto& f : copies) {
        const std::string to = dir + "/filter/" + fs::path(f).filename().string();
        fs::copy_file(f, to, fs::copy_options::overwrite_existing);
        chmod(to.c_str(), 0755);
    }
}

CupsServer::CupsServer(const std::vector<std::string>& ourFilters) {
    const std::string root = dir_.path();
    for (const char* d :
         {"conf", "conf/ppd", "spool", "spool/tmp", "cache", "state", "log", "out"}) {
        fs::create_directories(root + "/" + d);
    }
    // cupsd runs filters as its user (lp) when it runs as root: that user reads the
    // server directory and writes the output and temporary directories.
    const bool root_user = geteuid() == 0;
    // Stays null when the test does not run as root or the system has no such user; ownership and
    // the User lines below are then left alone.
    passwd* lp = root_user ? getpwnam("lp") : nullptr;
    if (lp) {
        chown((root + "/out").c_str(), lp->pw_uid, lp->pw_gid);
        chown((root + "/spool").c_str(), 0, lp->pw_gid);
        chown((root + "/spool/tmp").c_str(), lp->pw_uid, lp->pw_gid);
    }
    // Open modes let the filters write here whichever user cupsd runs them as. The sticky bit on
    // the temporary directory keeps users from removing each other's files.
    chmod((root + "/out").c_str(), 0777);
    chmod((root + "/spool/tmp").c_str(), 01777);
    MakeServerBin(root + "/serverbin", ourFilters);
    // The leak report's suppressions for the filters, where cupsd's user reads them.
    const std::string suppressions = root + "/conf/libcups.supp";
    fs::copy_file(QX_LSAN_SUPPRESSIONS, suppressions);

    port_ = FreePort();
    if (port_ == 0) Fail("no free port on 127.0.0.1");
    // Other functions depend on these settings. The debug level and the log without rotation keep
    // the lines JobMessage searches for, the kept job history lets JobState ask about finished
    // jobs, and abort-job gives a failed job a final state, so that WaitForJobs can return.
    WriteText(
        root + "/conf/cupsd.conf",
        "Listen 127.0.0.1:" + std::to_string(port_) +
            "\n"
            "Browsing No\nBrowseLocalProtocols none\nWebInterface No\nLogLevel debug\n"
            "MaxLogSize 0\nPreserveJobHistory Yes\nPreserveJobFiles No\nErrorPolicy abort-job\n"
            "<Location />\n  Order allow,deny\n  Allow 127.0.0.1\n</Location>\n"
            "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
    // FileDevice permits the file: queues that write into outputDir(). SetEnv hands the leak
    // options to the filters, which get their environment from cupsd and not from the test.
    std::string files = "ServerRoot " + root + "/conf\nServerBin " + root +
                        "/serverbin\nRequestRoot " + root + "/spool\nTempDir " + root +
                        "/spool/tmp\nCacheDir " + root + "/cache\nStateDir " + root +
                        "/state\nErrorLog " + root + "/log/error_log\nAccessLog " + root +
                        "/log/access_log\nPageLog " + root + "/log/page_log\nPrintcap " + root +
                        "/printcap\nFileDevice Yes\n"
                        "SetEnv LSAN_OPTIONS suppressions=" +
                        suppressions + ":print_suppressions=0\n";
    if (lp) files += "User lp\nGroup lp\nSystemGroup root\n";
    WriteText(root + "/conf/cups-files.conf", files);

    // With -f cupsd stays in the foreground, so this id is the server's own and can be waited for
    // and stopped.
    pid_ = StartChild({"/usr/sbin/cupsd", "-f", "-c", root + "/conf/cupsd.conf", "-s",
                       root + "/conf/cups-files.conf"});
    if (pid_ < 0) Fail("fork");
    const auto deadline = Clock::now() + std::chrono::seconds(kStartSeconds);
    while (Clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // waitpid has reaped the process, so its id may be given to another; forgetting it
            // keeps the destructor from signalling a stranger.
            pid_ = -1;
            error_ = "cupsd ended at start: " + log();
            return;
        }
        // The port is tried first because it is cheap. An open port does not yet mean that
        // requests are answered, so lpstat has to succeed as well.
        if (Listening(port_) && Client({"lpstat", "-r"}, kStopSeconds).status == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    // The id is kept: running() is false because of the error text, yet the destructor still stops
    // the process.
    error_ = "cupsd did not answer within " + std::to_string(kStartSeconds) + " s";
}

CupsServer::~CupsServer() {
    // Members are destroyed after this body, so cupsd has been stopped before its scratch
    // directory is removed.
    if (pid_ > 0) StopChild(pid_, std::chrono::seconds(kStopSeconds));
}

// Signal 0 delivers nothing and only asks whether the process id exists.
bool CupsServer::running() const { return pid_ > 0 && kill(pid_, 0) == 0 && error_.empty(); }
std::string CupsServer::server() const { return "127.0.0.1:" + std::to_string(port_); }
std::string CupsServer::outputDir() const { return dir_.path() + "/out"; }
std::string CupsServer::log(std::size_t lines) const {
    // The scheduler's own debugging lines are left out, those of the jobs kept.
    auto bytes = ReadFile(dir_.path() + "/log/error_log");
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::vector<std::string> kept;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("D ", 0) != 0 || line.find("[Job ") != std::string::npos)
            kept.push_back(line);
    }
    std::string out;
    for (std::size_t i = kept.size() > lines ? kept.size() - lines : 0; i < kept.size(); ++i)
        out += kept[i] + "\n";
    return out;
}

Ran CupsServer::Client(const std::vector<std::string>& argv, int timeoutSeconds) const {
    RunOptions o;
    o.env["CUPS_SERVER"] = server();
    // The test server has no encryption set up, so clients are told not to try it, whatever the
    // user's own CUPS settings say.
    o.env["CUPS_ENCRYPTION"] = "Never";
    o.timeoutSeconds = timeoutSeconds;
    return RunProgram(argv, o);
}

int JobState(const CupsServer& server, int job) {
    http_t* http = httpConnect2("127.0.0.1", std::stoi(server.server().substr(10)), nullptr,
                                AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (!http) return 0;
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const std::string uri = "ipp://" + server.server() + "/jobs/" + std::to_string(job);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "root");
    // cupsDoRequest frees the request itself; only the response is left to delete. No connection
    // and no answer both give 0, the same as an unknown job.
    ipp_t* response = cupsDoRequest(http, request, "/");
    int state = 0;
    if (ipp_attribute_t* a =
            response ? ippFindAttribute(response, "job-state", IPP_TAG_ENUM) : nullptr) {
        state = ippGetInteger(a, 0);
    }
    ippDelete(response);
    httpClose(http);
    return state;
}

std::string JobMessage(const CupsServer& server, int job) {
    // cupsd clears the message when the job ends; its log keeps each one it set.
    const std::string tag = "[Job " + std::to_string(job) + "] Set job-printer-state-message to \"";
    const std::string text = server.log(std::string::npos);
    // The last match is the latest message. The closing bracket in the tag keeps job 1 from
    // matching the lines of job 12.
    const auto at = text.rfind(tag);
    if (at == std::string::npos) return "";
    const auto from = at + tag.size();
    // A logged `to "1 page printed", current level=...` gives `1 page printed`. Searching for the
    // quote together with the words after it lets the message hold quotes of its own.
    return text.substr(from, text.find("\", current level", from) - from);
}

bool WaitForJobs(const CupsServer& server, const std::vector<int>& jobs, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
        bool all = true;
        // State 0 lies below the stopped state, so a job the server does not know, or a server
        // that does not answer, keeps the wait going until the time is up. After the first
        // unfinished job the others are not asked in this round.
        for (int j : jobs) all = all && JobState(server, j) >= IPP_JSTATE_STOPPED;
        if (all) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * kPollMs));
    }
    return false;
}

// From "request id is my-queue-12 (1 file(s))" the text up to the space is "my-queue-12", and the
// part after its last dash gives 12. Taking the last dash allows queue names that contain dashes.
int JobIdFromLp(const std::string& out) {
    const auto at = out.find("request id is ");
    if (at == std::string::npos) return 0;
    // 14 is the length of "request id is ". Despite its name, the variable holds the position of
    // the space after the id; without one the id runs to the end of the text.
    const auto dash = out.find_first_of(' ', at + 14);
    const std::string id = out.substr(at + 14, dash - at - 14);
    const auto minus = id.rfind('-');
    return minus == std::string::npos ? 0 : std::atoi(id.c_str() + minus + 1);
}

}  // namespace qxtest::cups
