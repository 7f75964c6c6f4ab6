// Job starts one at a time, on one thread of this program's own.
//
// PAPPL 1.3 starts the next pending job of a printer in _papplPrinterCheckJobs, which client
// threads (after a document arrives), job threads (after a job ends) and the printer's own calls
// (resume, release, the device let go) make at any time. It tests whether the printer is busy
// before it takes the printer's lock and marks nothing before the new job thread runs, so two
// calls close together start one job twice, or a second job beside the first on the same
// device; and it closes a file device only after it has marked the printer idle, so a job
// started in between takes the device that is being closed. A PWG or Apple raster stream is
// printed on the client's thread as soon as no job is marked as printing, beside a job whose
// thread has not run yet, and refused with server-error-busy (the job left aborted) while one is.
//
// So this program's definition takes the place of the library's check (the library calls it
// through its procedure linkage table) and only notes that the printer's jobs are to be
// checked. One starter thread makes the library's own check, for one printer at a time, and only
// while nothing uses the printer's device: no job thread it started is alive, no raster stream is
// printing, the pages do not hold the device. While the library's check runs on the starter, the
// thread it creates is wrapped (pthread_create below), so that the starter knows for certain
// whether a job thread was started and when it has ended: after the library's end of the job,
// the device closed. A raster stream waits for the device in the same way before the library
// prints it, and holds it while it prints. None of this program's locks is held while PAPPL is
// called, and PAPPL calls in here with its own locks held only to note a request.
//
// When a document's upload fails (the spool file cannot be created, written or closed, the
// client's data cannot be read, a raster stream comes while the printer holds new jobs), PAPPL
// ends the job holding the printer's lock, then the job's, then takes the system's, while the
// state save and every walk over the printers hold the system's lock and then take a printer's:
// the two wait for each other for ever. That end begins by flushing the client's data, which
// PAPPL calls through its procedure linkage table, so this program's flush returns from there
// to the caller of the library's copy (no lock of the library is held at that point, nothing is
// allocated), and the job is ended here with the printer's lock and then the job's only.
#include <dlfcn.h>
#include <malloc.h>
#include <pappl/pappl.h>
#include <pthread.h>
#include <setjmp.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver.h"

extern "C" {
void _papplPrinterCheckJobs(pappl_printer_t* printer);
void _papplJobCopyDocumentData(pappl_client_t* client, pappl_job_t* job);
void _papplClientFlushDocumentData(pappl_client_t* client);
void _papplJobSetState(pappl_job_t* job, ipp_jstate_t state);
void _papplJobCopyAttributesNoLock(pappl_job_t* job, pappl_client_t* client, cups_array_t* ra);
int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg);
}

namespace {

using CheckJobs = void (*)(pappl_printer_t*);
using CopyDocument = void (*)(pappl_client_t*, pappl_job_t*);
using ThreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
using Flush = void (*)(pappl_client_t*);

// How long a raster stream waits for the printer's device before its job is aborted (set
// before the starter starts).
std::chrono::seconds gStreamWait = qxprinter::kDefaultStreamWait;

// A wait in words: "10 minutes", "90 seconds".
std::string InWords(std::chrono::seconds wait) {
    const long s = static_cast<long>(wait.count());
    if (s % 60 == 0) return std::to_string(s / 60) + (s == 60 ? " minute" : " minutes");
    return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// What uses a printer's device, and what is asked of it.
struct Device {
    bool thread = false;  // a job thread the starter started has not ended
    bool stream = false;  // a raster stream is printing on its client's thread
    bool held = false;    // the pages hold the device
    int streamsWaiting = 0;
    bool jobTurn = false;  // a stream has just printed: the queue's next job goes first
    bool wanted = false;   // the printer's jobs are to be checked
};

bool Free(const Device& d) { return !d.thread && !d.stream && !d.held; }

// Never destroyed: the starter waits on them until the process ends, and a condition variable
// destroyed at exit while a thread waits on it keeps the process from ending.
std::mutex& gMutex = *new std::mutex;  // guards what follows; never held while PAPPL is called
std::condition_variable& gWake = *new std::condition_variable;  // the starter: a check is wanted
std::condition_variable& gFree = *new std::condition_variable;  // waiting for a device
std::map<pappl_printer_t*, Device>& gDevices = *new std::map<pappl_printer_t*, Device>;
pappl_system_t* gSystem = nullptr;
bool gStarterRuns = false;

// Set on the starter while the library's check runs: a thread created then is the job's.
thread_local pappl_printer_t* tChecking = nullptr;
thread_local bool tStarted = false;

void Want(pappl_printer_t* printer) {
    gDevices[printer].wanted = true;
    gWake.notify_one();
}

// The starter may check the printer: its device is free and no raster stream waits for its
// turn.
bool Startable(const Device& d) {
    return d.wanted && Free(d) && (d.streamsWaiting == 0 || d.jobTurn);
}

bool AnyStartable() {
    for (const auto& [printer, d] : gDevices) {
        if (Startable(d)) return true;
    }
    return false;
}

void CollectPrinter(pappl_printer_t* printer, void* data) {
    static_cast<std::set<pappl_printer_t*>*>(data)->insert(printer);
}

void FindPending(pappl_job_t* job, void* data) {
    if (papplJobGetState(job) == IPP_JSTATE_PENDING) *static_cast<bool*>(data) = true;
}

// The library's check for one printer, on the starter, which has claimed the printer's device
// for the job thread the check may start; the claim ends here if none was started.
void Check(pappl_printer_t* printer) {
    static const CheckJobs original = Next<CheckJobs>("_papplPrinterCheckJobs");
    bool pending = false;
    papplPrinterIterateActiveJobs(printer, FindPending, &pending, 1, 0);
    tStarted = false;
    if (pending && original) {
        tChecking = printer;
        original(printer);
        tChecking = nullptr;
    }
    if (!tStarted) {
        std::lock_guard<std::mutex> lock(gMutex);
        gDevices[printer].thread = false;
        gFree.notify_all();
    }
}

void Starter() {
    // Nothing starts before the server runs (PAPPL puts a job started earlier back).
    while (!papplSystemIsRunning(gSystem))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::unique_lock<std::mutex> lock(gMutex);
    for (;;) {
        gWake.wait(lock, AnyStartable);
        std::vector<pappl_printer_t*> printers;
        for (auto& [printer, d] : gDevices) {
            if (Startable(d)) {
                // Claimed at once: a stream waiting for the device must not take it meanwhile.
                d.wanted = false;
                d.thread = true;
                printers.push_back(printer);
            }
        }
        lock.unlock();
        // A printer deleted meanwhile is not there any more (its note stays, with nothing set).
        std::set<pappl_printer_t*> live;
        papplSystemIteratePrinters(gSystem, CollectPrinter, &live);
        for (pappl_printer_t* printer : printers) {
            if (!live.count(printer)) {
                std::lock_guard<std::mutex> state(gMutex);
                gDevices[printer].thread = false;
                continue;
            }
            Check(printer);
            // The queue has had its turn after a stream: a job started, or none was waiting.
            std::lock_guard<std::mutex> state(gMutex);
            gDevices[printer].jobTurn = false;
            gFree.notify_all();
        }
        lock.lock();
    }
}

// A job thread of the library's check: the job is processed unless it was cancelled before
// its thread ran (PAPPL would mark a cancelled job as printing and end it a second time).
struct JobThread {
    void* (*start)(void*);
    void* job;
    pappl_printer_t* printer;
};

void* RunJob(void* data) {
    std::unique_ptr<JobThread> t(static_cast<JobThread*>(data));
    void* result = nullptr;
    if (papplJobGetState(static_cast<pappl_job_t*>(t->job)) == IPP_JSTATE_PENDING) {
        result = t->start(t->job);
    }
    // What the job's pictures and buffers took goes back to the system, not into the heaps of
    // threads that have ended.
    malloc_trim(0);
    std::lock_guard<std::mutex> lock(gMutex);
    gDevices[t->printer].thread = false;
    Want(t->printer);
    gFree.notify_all();
    return result;
}

// Set while the library copies a document's data on this thread: where its failed end goes.
thread_local jmp_buf* tUploadFailed = nullptr;

// The library's copy of a document's data; false when it failed and went to end the job (the
// client has been answered the error, its data flushed).
bool CopyOrFail(CopyDocument original, pappl_client_t* client, pappl_job_t* job) {
    jmp_buf failed;
    if (setjmp(failed)) return false;
    tUploadFailed = &failed;
    original(client, job);
    tUploadFailed = nullptr;
    return true;
}

int CompareNames(void* a, void* b, void*) {
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

// Ends a job whose document did not arrive as aborted, taking the printer's lock and then the
// job's (papplJobCancel) and never the system's, and adds the job to the client's answer.
void AbortUpload(pappl_client_t* client, pappl_job_t* job, const char* message) {
    if (papplJobGetState(job) < IPP_JSTATE_CANCELED) {  // not ended by a Cancel-Job already
        if (message) papplJobSetMessage(job, "%s", message);
        papplJobCancel(job);
        _papplJobSetState(job, IPP_JSTATE_ABORTED);
    }
    cups_array_t* ra = cupsArrayNew(CompareNames, nullptr);
    for (const char* name :
         {"job-id", "job-state", "job-state-message", "job-state-reasons", "job-uri"}) {
        cupsArrayAdd(ra, const_cast<char*>(name));
    }
    _papplJobCopyAttributesNoLock(job, client, ra);
    cupsArrayDelete(ra);
}

// A job cancelled while its raster stream waited for the device: its document is read and
// dropped, and the client told the job's state.
void RespondCancelled(pappl_client_t* client, pappl_job_t* job) {
    _papplClientFlushDocumentData(client);
    papplClientRespondIPP(client, IPP_STATUS_OK, nullptr);
    ipp_t* response = papplClientGetResponse(client);
    ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", papplJobGetID(job));
    if (ipp_attribute_t* uri = papplJobGetAttribute(job, "job-uri")) {
        ippCopyAttribute(response, uri, 0);
    }
    ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", papplJobGetState(job));
    ippAddString(response, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-state-reasons", nullptr,
                 "job-canceled-by-user");
}

// The library's copy, and the job ended here if the upload failed.
void Copy(CopyDocument original, pappl_client_t* client, pappl_job_t* job) {
    if (!CopyOrFail(original, client, job)) {
        AbortUpload(client, job, "Aborted: the document was not received.");
    }
}

bool IsRaster(const char* format) {
    return format &&
           (!std::strcmp(format, "image/pwg-raster") || !std::strcmp(format, "image/urf"));
}

}  // namespace

namespace qxprinter {

void StartJobStarter(pappl_system_t* system) {
    // Every printer's jobs are checked once the server runs: jobs kept across a restart go on.
    std::set<pappl_printer_t*> printers;
    papplSystemIteratePrinters(system, CollectPrinter, &printers);
    std::lock_guard<std::mutex> lock(gMutex);
    if (gStarterRuns) return;
    gSystem = system;
    gStarterRuns = true;
    for (pappl_printer_t* printer : printers) Want(printer);
    std::thread(Starter).detach();
}

bool HoldDevice(pappl_printer_t* printer) {
    constexpr auto kWait = std::chrono::seconds(30);
    std::unique_lock<std::mutex> lock(gMutex);
    Device& d = gDevices[printer];
    if (!gFree.wait_for(lock, kWait, [&] { return Free(d); })) return false;
    d.held = true;
    return true;
}

void SetStreamWait(std::chrono::seconds wait) { gStreamWait = wait; }

void ReleaseDevice(pappl_printer_t* printer) {
    std::lock_guard<std::mutex> lock(gMutex);
    gDevices[printer].held = false;
    Want(printer);
    gFree.notify_all();
}

}  // namespace qxprinter

// PAPPL's check, as PAPPL calls it: noted for the starter.
extern "C" void _papplPrinterCheckJobs(pappl_printer_t* printer) {
    std::lock_guard<std::mutex> lock(gMutex);
    Want(printer);
}

// A document's data: a raster stream waits until the printer's device is free and holds it
// while PAPPL prints it, so that it is neither refused as busy nor printed beside another job.
extern "C" void _papplJobCopyDocumentData(pappl_client_t* client, pappl_job_t* job) {
    static const CopyDocument original = Next<CopyDocument>("_papplJobCopyDocumentData");
    if (!original) return;
    pappl_printer_t* printer = papplJobGetPrinter(job);
    if (!IsRaster(papplJobGetFormat(job)) || !gStarterRuns) {
        Copy(original, client, job);
        return;
    }
    {
        std::unique_lock<std::mutex> lock(gMutex);
        Device& d = gDevices[printer];
        ++d.streamsWaiting;
        if (!gFree.wait_for(lock, gStreamWait,
                            [&] { return Free(d) && !(d.jobTurn && d.wanted); })) {
            --d.streamsWaiting;
            gWake.notify_one();  // the queue need not wait for this stream any more
            lock.unlock();
            if (papplJobGetState(job) == IPP_JSTATE_HELD) {
                _papplClientFlushDocumentData(client);
                papplClientRespondIPP(client, IPP_STATUS_ERROR_BUSY,
                                      "The printer stayed busy with other jobs.");
                const std::string message =
                    "Aborted: the printer stayed busy with other jobs for " + InWords(gStreamWait) +
                    ".";
                AbortUpload(client, job, message.c_str());
            } else {
                RespondCancelled(client, job);
            }
            return;
        }
        --d.streamsWaiting;
        d.stream = true;
    }
    if (papplJobGetState(job) == IPP_JSTATE_HELD) {
        Copy(original, client, job);
        malloc_trim(0);
    } else {
        // Cancelled while it waited (PAPPL would print it anyway and end it a second time).
        RespondCancelled(client, job);
    }
    std::lock_guard<std::mutex> lock(gMutex);
    Device& d = gDevices[printer];
    d.stream = false;
    d.jobTurn = true;
    Want(printer);
    gFree.notify_all();
}

// The client's data flushed; on a failed upload in the library's copy, back to its caller.
extern "C" void _papplClientFlushDocumentData(pappl_client_t* client) {
    static const Flush original = Next<Flush>("_papplClientFlushDocumentData");
    if (original) original(client);
    if (jmp_buf* failed = tUploadFailed) {
        tUploadFailed = nullptr;
        longjmp(*failed, 1);
    }
}

// Threads are created as the C library creates them; the one the library's check creates on the
// starter runs its job through RunJob, which notes its end.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
    static const ThreadCreate real = Next<ThreadCreate>("pthread_create");
    if (!tChecking) return real(thread, attr, start, arg);
    auto* t = new JobThread{start, arg, tChecking};
    const int result = real(thread, attr, RunJob, t);
    if (result != 0) {
        delete t;
    } else {
        tStarted = true;
    }
    return result;
}
