// Job starts one at a time.
//
// PAPPL 1.3 starts the next pending job of a printer in _papplPrinterCheckJobs, which client
// threads (after a document arrives) and job threads (after a job ends) call at any time. It
// tests whether the printer is busy before it takes the printer's lock and marks nothing
// before the new job thread runs, so a second call made before that thread has run starts
// another job beside it, or the same job again. PAPPL 1.3's public interface has no way to
// decide when a job starts or to mark one as taken: holding and releasing jobs or new jobs and
// resuming the printer end in this same check, and a job stays pending, its printer idle,
// until its thread runs. So this program's definition takes the library's place (the library
// calls it through its procedure linkage table): the calls are made one at a time, and a call
// made while the job given a thread last is still pending on an idle printer starts nothing
// (that thread has not run yet). Such a call, and any call that leaves jobs pending, is made
// again a second later by the printer's own PAPPL timer, so that no job waits for a call that
// may not come (PAPPL's check starts nothing while it still counts an ended job as printing).
// A start pending for longer than any thread takes to run on a loaded machine (kStartLimit) is
// taken as one PAPPL refused, and made again; a start PAPPL refuses because the pages hold the
// device is made again when they let it go.
//
// A job that has just ended may still be closing the device: a job started then takes the
// device that is being closed (its first bytes land in the ended job's output, or it crashes).
// Nothing public tells when the close is done, so a call made within kCloseWait of a job's end
// waits for the rest of that moment first.
#include <dlfcn.h>
#include <pappl/pappl.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "driver.h"

extern "C" void _papplPrinterCheckJobs(pappl_printer_t* printer);

namespace {

using Clock = std::chrono::steady_clock;
using CheckJobs = void (*)(pappl_printer_t*);
constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr auto kCloseWait = std::chrono::milliseconds(100);
constexpr int kRetrySeconds = 1;

CheckJobs Original() {
    static const CheckJobs original =
        reinterpret_cast<CheckJobs>(dlsym(RTLD_NEXT, "_papplPrinterCheckJobs"));
    return original;
}

// What PAPPL's check will find: whether a job is printing (the printer's state follows when the
// job's thread has run), and the job it starts next, the first pending one in its order.
struct Jobs {
    bool busy = false;
    int next = 0;
};

void Look(pappl_job_t* job, void* data) {
    Jobs& jobs = *static_cast<Jobs*>(data);
    const ipp_jstate_t state = papplJobGetState(job);
    if (state == IPP_JSTATE_PROCESSING) jobs.busy = true;
    if (state == IPP_JSTATE_PENDING && jobs.next == 0) jobs.next = papplJobGetID(job);
}

Jobs LookAt(pappl_printer_t* printer) {
    Jobs jobs;
    papplPrinterIterateActiveJobs(printer, Look, &jobs, 1, 0);
    jobs.busy = jobs.busy || papplPrinterGetState(printer) != IPP_PSTATE_IDLE;
    return jobs;
}

// Per printer, the job last given a thread, whose start has not been seen yet, and since when;
// the time its last job ended; whether a call is to be made again.
struct Start {
    int job;
    Clock::time_point since;
};
std::mutex gMutex;  // guards what follows; never held while PAPPL is called
std::map<pappl_printer_t*, Start> gStarts;
std::map<pappl_printer_t*, Clock::time_point> gEnded;
std::set<int> gRetries;  // printer ids
std::set<int> gTimers;   // printers whose retry timer runs

void Forget(pappl_printer_t* printer) {
    std::lock_guard<std::mutex> lock(gMutex);
    gStarts.erase(printer);
}

// A printer's retry timer, every kRetrySeconds while the printer exists: it makes the call
// asked for since its last turn. It is added once, never from within a timer's turn (a timer
// added there stopped the server's main loop, and with it every job).
bool Retry(pappl_system_t* system, void* data) {
    const int id = static_cast<int>(reinterpret_cast<std::intptr_t>(data));
    pappl_printer_t* printer = papplSystemFindPrinter(system, nullptr, id, nullptr);
    bool wanted;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        wanted = gRetries.erase(id) > 0;
        if (!printer) gTimers.erase(id);
    }
    if (!printer) return false;
    if (wanted) _papplPrinterCheckJobs(printer);
    return true;
}

// The call is made again at the printer's timer's next turn (once, however many calls were
// passed over).
void RetryLater(pappl_printer_t* printer) {
    const int id = papplPrinterGetID(printer);
    bool first;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gRetries.insert(id);
        first = gTimers.insert(id).second;
    }
    if (first) {
        papplSystemAddTimerCallback(papplPrinterGetSystem(printer), 0, kRetrySeconds, Retry,
                                    reinterpret_cast<void*>(static_cast<std::intptr_t>(id)));
    }
}

}  // namespace

namespace qxprinter {

void NoteJobStart(pappl_printer_t* printer) { Forget(printer); }

void NoteJobEnd(pappl_printer_t* printer) {
    std::lock_guard<std::mutex> lock(gMutex);
    gEnded[printer] = Clock::now();
}

void CheckJobsAgain(pappl_printer_t* printer) {
    Forget(printer);
    _papplPrinterCheckJobs(printer);
}

}  // namespace qxprinter

extern "C" void _papplPrinterCheckJobs(pappl_printer_t* printer) {
    static std::mutex serial;
    const CheckJobs original = Original();
    if (!original) return;
    std::lock_guard<std::mutex> lock(serial);
    std::optional<Start> last;
    Clock::time_point ended;
    {
        std::lock_guard<std::mutex> state(gMutex);
        if (auto it = gStarts.find(printer); it != gStarts.end()) last = it->second;
        if (auto it = gEnded.find(printer); it != gEnded.end()) ended = it->second;
    }
    const auto settled = ended + kCloseWait;
    if (Clock::now() < settled) std::this_thread::sleep_until(settled);
    const Jobs jobs = LookAt(printer);
    if (last && !jobs.busy && Clock::now() - last->since < kStartLimit) {
        // The job given a thread last is still pending: that thread has not run yet.
        pappl_job_t* job = papplPrinterFindJob(printer, last->job);
        if (job && papplJobGetState(job) == IPP_JSTATE_PENDING) {
            RetryLater(printer);
            return;
        }
    }
    {
        // Noted before the call, so that the started thread's note of its start comes after.
        std::lock_guard<std::mutex> state(gMutex);
        if (!jobs.busy && jobs.next != 0) {
            gStarts[printer] = {jobs.next, Clock::now()};
        } else {
            gStarts.erase(printer);
        }
    }
    original(printer);
    // While jobs wait, the check is made again a second later.
    if (jobs.next != 0) RetryLater(printer);
}
