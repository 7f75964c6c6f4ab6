// Job starts one at a time.
//
// PAPPL 1.3 starts the next pending job of a printer in _papplPrinterCheckJobs, which client
// threads (after a document arrives) and job threads (after a job ends) call at any time. It
// tests whether the printer is busy before it takes the printer's lock and marks nothing
// before the new job thread runs, so two calls close together start one job twice, or start
// a job while the ending one is still closing the device. The library calls it through its
// procedure linkage table, so this program's definition takes its place: the calls are made
// one at a time, and each waits (a bounded time) until the job it started is processing.
#include <dlfcn.h>
#include <pappl/pappl.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "driver.h"

extern "C" void _papplPrinterCheckJobs(pappl_printer_t* printer);

namespace {

using CheckJobs = void (*)(pappl_printer_t*);
constexpr auto kStartWait = std::chrono::seconds(2);
constexpr auto kPoll = std::chrono::milliseconds(1);
constexpr auto kCloseWait = std::chrono::milliseconds(100);

CheckJobs Original() {
    static const CheckJobs original =
        reinterpret_cast<CheckJobs>(dlsym(RTLD_NEXT, "_papplPrinterCheckJobs"));
    return original;
}

void CountPending(pappl_job_t* job, void* data) {
    if (papplJobGetState(job) == IPP_JSTATE_PENDING) ++*static_cast<int*>(data);
}

int Pending(pappl_printer_t* printer) {
    int pending = 0;
    papplPrinterIterateActiveJobs(printer, CountPending, &pending, 1, 0);
    return pending;
}

}  // namespace

namespace {
std::mutex gEndMutex;
std::map<pappl_printer_t*, std::chrono::steady_clock::time_point> gJobEnded;

}  // namespace

namespace qxprinter {
void NoteJobEnd(pappl_printer_t* printer) {
    std::lock_guard<std::mutex> lock(gEndMutex);
    gJobEnded[printer] = std::chrono::steady_clock::now();
}
}  // namespace qxprinter

extern "C" void _papplPrinterCheckJobs(pappl_printer_t* printer) {
    static std::mutex mutex;
    CheckJobs original = Original();
    if (!original) return;
    std::lock_guard<std::mutex> lock(mutex);
    // A job that has just ended may still be closing the device: a job started now would
    // take the device that is being closed. Give the ending job that moment.
    std::chrono::steady_clock::time_point ended;
    {
        std::lock_guard<std::mutex> endLock(gEndMutex);
        if (auto it = gJobEnded.find(printer); it != gJobEnded.end()) ended = it->second;
    }
    const auto settled = ended + kCloseWait;
    if (std::chrono::steady_clock::now() < settled) std::this_thread::sleep_until(settled);
    original(printer);
    // An idle printer with a pending job has just been given a job thread: wait until that
    // thread holds the printer. A stopped printer starts nothing.
    const auto end = std::chrono::steady_clock::now() + kStartWait;
    while (papplPrinterGetState(printer) == IPP_PSTATE_IDLE && Pending(printer) > 0 &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(kPoll);
    }
}
