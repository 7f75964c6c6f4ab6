// PDF documents, rendered by Ghostscript into PWG raster on a pipe and read a page at a time
// into the job's writer, as cups-filters renders PDF for a raster printer.
//
// Ghostscript runs as a child of its own: no shell, a fixed program, arguments made from the
// printer's own plan (sheet size, resolution, grey or colour) and the spool file's path, never
// from what the client sent; -dSAFER; no inherited descriptors but the pipes; limits on its
// memory and processor time, on the pages it renders and on the time the job waits for it. A
// cancelled job, or one that goes past a limit, ends it by its process id.
#include <cups/raster.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "documents.h"

namespace qxprinter {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kGhostscript = QX_GHOSTSCRIPT;     // from CMake; empty when not found
constexpr int kMaxPages = 1000;                          // pages of one PDF that are printed
constexpr auto kRenderLimit = std::chrono::minutes(10);  // for the whole document
constexpr rlim_t kCpuSeconds = 600;
constexpr rlim_t kMemoryBytes = rlim_t{4} << 30;
constexpr std::size_t kMessageBytes = 4096;  // of Ghostscript's messages, the last kept
constexpr int kPollMs = 200;
constexpr auto kExitWait = std::chrono::seconds(5);
// CUPS colour spaces of the pwgraster device.
constexpr int kSpaceSGray = 18, kSpaceSRgb = 19;

// Ghostscript at work on one document: its process and the read ends of its output and
// messages.
class Renderer {
  public:
    Renderer(pappl_job_t* job, const std::vector<std::string>& args) : job_(job) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0) throw qxprint::Error("no pipe for Ghostscript");
        if (pipe2(err, O_CLOEXEC) != 0) {
            close(out[0]);
            close(out[1]);
            throw qxprint::Error("no pipe for Ghostscript");
        }
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        static char kPath[] = "PATH=/usr/bin:/bin", kLocale[] = "LC_ALL=C";
        char* env[] = {kPath, kLocale, nullptr};
        pid_ = fork();
        if (pid_ == 0) {
            // The child: only async-signal-safe calls until exec.
            const int null = open("/dev/null", O_RDONLY);
            if (null < 0 || dup2(null, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) {
                _exit(127);
            }
            close_range(3, ~0U, 0);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            const rlimit cpu{kCpuSeconds, kCpuSeconds}, memory{kMemoryBytes, kMemoryBytes};
            setrlimit(RLIMIT_CPU, &cpu);
            setrlimit(RLIMIT_AS, &memory);
            execve(kGhostscript, argv.data(), env);
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
        if (pid_ < 0) {
            Close();
            throw qxprint::Error(std::string("Ghostscript could not be started: ") +
                                 std::strerror(errno));
        }
        start_ = Clock::now();
    }

    ~Renderer() {
        Stop();
        Close();
    }
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Reads the raster: `size` bytes at most, 0 at its end; -1 when the job is cancelled or
    // past its time (why is kept for the job).
    ssize_t Read(unsigned char* buffer, std::size_t size) {
        for (;;) {
            if (papplJobIsCanceled(job_)) return -1;
            if (Clock::now() - start_ > kRenderLimit) {
                overdue_ = true;
                return -1;
            }
            pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
            const nfds_t count = err_ >= 0 ? 2 : 1;
            if (poll(fds, count, kPollMs) < 0 && errno != EINTR) return -1;
            if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) KeepMessages();
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = read(out_, buffer, size);
                if (n >= 0 || (errno != EINTR && errno != EAGAIN)) return n;
            }
        }
    }

    // Ghostscript's end: what it said when it failed, empty when it succeeded.
    std::string Finish() {
        const auto end = Clock::now() + kExitWait;
        while (err_ >= 0 && Clock::now() < end) {
            pollfd fd = {err_, POLLIN, 0};
            if (poll(&fd, 1, kPollMs) > 0) KeepMessages();
        }
        const int status = Wait(kExitWait);
        if (status == 0) return {};
        std::string last = messages_;
        while (!last.empty() && (last.back() == '\n' || last.back() == ' ')) last.pop_back();
        if (auto nl = last.rfind('\n'); nl != std::string::npos) last.erase(0, nl + 1);
        if (status == kCpuLimit) return "it took more processor time than a job may";
        return last.empty() ? "it ended with status " + std::to_string(status) : last;
    }

    bool overdue() const { return overdue_; }

  private:
    static constexpr int kCpuLimit = 1000 + SIGXCPU;

    void KeepMessages() {
        char buf[1024];
        const ssize_t n = read(err_, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) return;
            close(err_);
            err_ = -1;
            return;
        }
        messages_.append(buf, static_cast<std::size_t>(n));
        if (messages_.size() > kMessageBytes) {
            messages_.erase(0, messages_.size() - kMessageBytes);
        }
    }

    // The exit status, 1000 + the signal that ended it; -1 when it does not end in `limit`
    // (it is then killed).
    int Wait(std::chrono::seconds limit) {
        if (pid_ <= 0) return -1;
        const auto end = Clock::now() + limit;
        int status = 0;
        for (;;) {
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) break;
            if (r < 0 && errno != EINTR) {
                pid_ = -1;
                return -1;
            }
            if (Clock::now() > end) {
                Stop();
                return -1;
            }
            poll(nullptr, 0, kPollMs / 4);
        }
        pid_ = -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return WIFSIGNALED(status) ? 1000 + WTERMSIG(status) : -1;
    }

    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    void Close() {
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
        out_ = err_ = -1;
    }

    pappl_job_t* job_;
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    Clock::time_point start_;
    std::string messages_;
    bool overdue_ = false;
};

ssize_t ReadRaster(void* ctx, unsigned char* buffer, std::size_t size) {
    return static_cast<Renderer*>(ctx)->Read(buffer, size);
}

// A PDF starts with its header within the first kilobyte.
void CheckHeader(const std::string& path) {
    constexpr std::size_t kHeaderWindow = 1024;
    char head[kHeaderWindow];
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        throw qxprint::Error("the document cannot be read: " + std::string(std::strerror(errno)));
    const std::size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (std::search(head, head + n, "%PDF-", "%PDF-" + 5) == head + n) {
        throw qxprint::Error("the document is not a PDF (it has no PDF header)");
    }
}

// Whether Ghostscript fits the pages to the sheet itself; otherwise it renders each page at
// its own size, which the print library places.
bool FittedToSheet(const PdfRendering& r) { return r.scaling == qxprint::Scaling::Auto; }

std::vector<std::string> Arguments(const std::string& path, const PdfRendering& r) {
    const auto points = [](double v) { return std::to_string(static_cast<int>(std::lround(v))); };
    std::vector<std::string> args = {
        "gs",
        "-q",
        "-dSAFER",
        "-dBATCH",
        "-dNOPAUSE",
        "-dNOINTERPOLATE",
        "-sstdout=%stderr",
        "-sBandListStorage=memory",
        "-sDEVICE=pwgraster",
        "-dcupsColorSpace=" + std::to_string(r.grey ? kSpaceSGray : kSpaceSRgb),
        "-dcupsBitsPerColor=8",
        "-r" + std::to_string(r.xdpi) + "x" + std::to_string(r.ydpi)};
    if (FittedToSheet(r)) {
        args.insert(args.end(), {"-dDEVICEWIDTHPOINTS=" + points(r.widthPoints),
                                 "-dDEVICEHEIGHTPOINTS=" + points(r.heightPoints), "-dFIXEDMEDIA",
                                 "-dPDFFitPage"});
    }
    args.insert(args.end(), {"-dFirstPage=1", "-dLastPage=" + std::to_string(kMaxPages),
                             "-sOutputFile=%stdout", "-f", path});
    return args;
}

}  // namespace

bool CanRenderPdf() { return *kGhostscript && access(kGhostscript, X_OK) == 0; }

void PrintPdf(pappl_job_t* job, const std::string& file, const PdfRendering& rendering,
              const std::function<qxprint::JobWriter&()>& writer) {
    CheckHeader(file);
    // The spool file's path is PAPPL's own and absolute; never one Ghostscript takes for an option.
    const std::string path = file.front() == '/' ? file : "./" + file;
    Renderer gs(job, Arguments(path, rendering));
    cups_raster_t* raster = cupsRasterOpenIO(ReadRaster, &gs, CUPS_RASTER_READ);
    if (!raster) throw qxprint::Error("Ghostscript's raster cannot be read");
    std::unique_ptr<cups_raster_t, void (*)(cups_raster_t*)> closer(raster, cupsRasterClose);

    int pages = 0;
    cups_page_header2_t h;
    std::vector<std::uint8_t> line;
    while (cupsRasterReadHeader2(raster, &h)) {
        qxprint::PageFormat f;
        f.width = static_cast<int>(h.cupsWidth);
        f.height = static_cast<int>(h.cupsHeight);
        f.xdpi = h.HWResolution[0];
        f.ydpi = h.HWResolution[1];
        f.scaling = FittedToSheet(rendering) ? qxprint::Scaling::Sheet : rendering.scaling;
        if (h.cupsBitsPerPixel == 8 && h.cupsNumColors == 1) {
            f.format = qxprint::PixelFormat::Gray8;
        } else if (h.cupsBitsPerPixel == 24 && h.cupsNumColors == 3) {
            f.format = qxprint::PixelFormat::Rgb8;
        } else {
            throw qxprint::Error(
                "Ghostscript rendered a page in a raster format the printer "
                "does not take");
        }
        qxprint::JobWriter& w = writer();
        w.BeginPage(f);
        line.resize(h.cupsBytesPerLine);
        for (unsigned y = 0; y < h.cupsHeight; ++y) {
            if (cupsRasterReadPixels(raster, line.data(), h.cupsBytesPerLine) !=
                h.cupsBytesPerLine) {
                if (papplJobIsCanceled(job)) {
                    w.Cancel();
                    return;
                }
                throw qxprint::Error(gs.overdue() ? "the PDF took longer to render than a job may"
                                                  : "Ghostscript's rendering of page " +
                                                        std::to_string(pages + 1) +
                                                        " stopped: " + gs.Finish());
            }
            w.WriteRows(line.data(), 1, h.cupsBytesPerLine);
        }
        w.EndPage();
        ++pages;
        papplJobSetImpressionsCompleted(job, 1);
    }
    if (papplJobIsCanceled(job)) return;
    if (gs.overdue()) throw qxprint::Error("the PDF took longer to render than a job may");
    const std::string failure = gs.Finish();
    if (!failure.empty()) {
        throw qxprint::Error("Ghostscript could not render the PDF: " + failure);
    }
    if (pages == 0) throw qxprint::Error("the PDF has no page Ghostscript could render");
}

}  // namespace qxprinter
