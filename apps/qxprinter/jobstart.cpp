// Job starts one at a time.
//
// PAPPL 1.3 starts the next pending job of a printer in _papplPrinterCheckJobs, which client
// threads (after a document arrives) and job threads (after a job ends) call at any time. It
// tests whether the printer is busy before it takes the printer's lock and marks nothing
// before the new job thread runs, so a second call made before that thread has run starts
// the same job again. PAPPL 1.3's public interface has no way to decide or learn when a job
// starts: holding and releasing jobs or new jobs and resuming the printer end in this same
// check, and the event callback tells of a job only once its thread runs. So this program's
// definition takes the library's place (the library calls it through its procedure linkage
// table): the calls are made one at a time, and a call made while the job given a thread last
// is still pending on an idle printer starts nothing (that thread has not run yet; it calls
// again when its job ends). Only a start pending for longer than any thread takes to run on a
// loaded machine (kStartLimit) is taken as one PAPPL refused, and checked again; a start PAPPL
// refuses because the pages hold the device is checked again when they let it go.
//
// No wait is needed after a job ends: PAPPL closes a job's device while the printer is still
// busy with it, so no job starts on a device that is being closed.
#include <dlfcn.h>
#include <pappl/pappl.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>

#include "driver.h"

extern "C" void _papplPrinterCheckJobs(pappl_printer_t* printer);

namespace {

using Clock = std::chrono::steady_clock;
using CheckJobs = void (*)(pappl_printer_t*);
constexpr auto kStartLimit = std::chrono::seconds(30);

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

// Per printer, the job last given a thread, whose start has not been seen yet, and since when.
struct Start {
    int job;
    Clock::time_point since;
};
std::mutex gStartsMutex;  // guards gStarts; never held while PAPPL is called
std::map<pappl_printer_t*, Start> gStarts;

void Forget(pappl_printer_t* printer) {
    std::lock_guard<std::mutex> lock(gStartsMutex);
    gStarts.erase(printer);
}

}  // namespace

namespace qxprinter {

void NoteJobStart(pappl_printer_t* printer) { Forget(printer); }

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
    const Jobs jobs = LookAt(printer);
    std::optional<Start> last;
    {
        std::lock_guard<std::mutex> starts(gStartsMutex);
        if (auto it = gStarts.find(printer); it != gStarts.end()) last = it->second;
    }
    if (last && !jobs.busy && Clock::now() - last->since < kStartLimit) {
        // The job given a thread last is still pending: that thread has not run yet.
        pappl_job_t* job = papplPrinterFindJob(printer, last->job);
        if (job && papplJobGetState(job) == IPP_JSTATE_PENDING) return;
    }
    {
        // Noted before the call, so that the started thread's note of its start comes after.
        std::lock_guard<std::mutex> starts(gStartsMutex);
        if (!jobs.busy && jobs.next != 0) {
            gStarts[printer] = {jobs.next, Clock::now()};
        } else {
            gStarts.erase(printer);
        }
    }
    original(printer);
}
