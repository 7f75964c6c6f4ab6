#include "state.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

namespace qxprinter {
namespace {

constexpr int kIdBlock = 100;  // job ids reserved at a time

// Flushes a file (or directory) to the disk.
bool Sync(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

std::string DirectoryOf(const std::string& file) {
    const auto slash = file.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
}

// Writes `data` into `file` whole: a temporary file, flushed, renamed over it.
bool Replace(const std::string& file, const std::string& data) {
    const std::string temp = file + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << data;
        if (!out.flush()) return false;
    }
    return Sync(temp, O_RDONLY) && std::rename(temp.c_str(), file.c_str()) == 0 &&
           Sync(DirectoryOf(file), O_RDONLY | O_DIRECTORY);
}

// A job line as PAPPL writes it: `Job name="value" ...`, '\' and '"' escaped by '\'.
void PutOption(std::string& line, const char* name, const char* value) {
    line += ' ';
    line += name;
    line += "=\"";
    for (const char* p = value; *p; ++p) {
        if (*p == '\\' || *p == '"') line += '\\';
        line += *p;
    }
    line += '"';
}

// A job line the loader takes; empty when the line names no job.
std::string MendJob(const std::string& value) {
    cups_option_t* options = nullptr;
    const int count = cupsParseOptions(value.c_str(), 0, &options);
    auto get = [&](const char* name) { return cupsGetOption(name, count, options); };
    auto number = [&](const char* name) {
        const char* v = get(name);
        return v ? std::strtol(v, nullptr, 10) : 0L;
    };
    std::string line;
    if (number("id") > 0) {
        int state = static_cast<int>(number("state"));
        long reasons = number("state_reasons");
        const char* file = get("filename");
        struct stat st;
        const bool document = file && stat(file, &st) == 0;
        // Printing when the server died, or still waiting for its document: it cannot go on.
        const bool lost = state == IPP_JSTATE_PROCESSING || state == IPP_JSTATE_STOPPED ||
                          ((state == IPP_JSTATE_PENDING || state == IPP_JSTATE_HELD) && !document);
        if (lost) {
            state = IPP_JSTATE_ABORTED;
            reasons |= PAPPL_JREASON_ABORTED_BY_SYSTEM;
        }
        line = "Job";
        for (int i = 0; i < count; ++i) {
            const std::string name = options[i].name;
            if (lost && (name == "state" || name == "state_reasons" || name == "filename" ||
                         name == "completed")) {
                continue;
            }
            PutOption(line, options[i].name, options[i].value);
        }
        if (!get("name")) PutOption(line, "name", "untitled");
        if (!get("username")) PutOption(line, "username", "anonymous");
        if (!get("format")) PutOption(line, "format", "application/octet-stream");
        if (lost) {
            PutOption(line, "state", std::to_string(state).c_str());
            PutOption(line, "state_reasons", std::to_string(reasons).c_str());
            PutOption(line, "completed", std::to_string(std::time(nullptr)).c_str());
        }
    }
    cupsFreeOptions(count, options);
    return line;
}

// Reserved ids: printer id to the first id not reserved.
std::mutex gIdMutex;
std::map<int, int> gReserved;
std::string gIdFile;

std::map<int, int> ReadReserved(const std::string& file) {
    std::map<int, int> reserved;
    std::ifstream in(file);
    int printer, next;
    while (in >> printer >> next) reserved[printer] = next;
    return reserved;
}

bool WriteReserved() {
    std::ostringstream out;
    for (const auto& [printer, next] : gReserved) out << printer << ' ' << next << '\n';
    return Replace(gIdFile, out.str());
}

// When the last job ended (0: the history has been trimmed since).
std::atomic<std::time_t> gLastEnd{0};
constexpr std::time_t kHistoryAge = 61;  // PAPPL keeps every ended job younger than a minute

// A job was created: its id, and a block after it, are reserved before the client is told it.
// A job ended: noted for the history's trim (PAPPL holds its locks here: nothing else is done).
void JobEvent(pappl_system_t*, pappl_printer_t* printer, pappl_job_t* job, pappl_event_t event,
              void*) {
    if (event & PAPPL_EVENT_JOB_COMPLETED) gLastEnd = std::time(nullptr);
    if (!(event & PAPPL_EVENT_JOB_CREATED) || !printer || !job) return;
    const int id = papplJobGetID(job);
    std::lock_guard<std::mutex> lock(gIdMutex);
    int& next = gReserved[papplPrinterGetID(printer)];
    if (id >= next) {
        next = id + kIdBlock;
        WriteReserved();
    }
}

void GoPastReserved(pappl_printer_t* printer, void*) {
    int& next = gReserved[papplPrinterGetID(printer)];
    if (next > papplPrinterGetNextJobID(printer)) papplPrinterSetNextJobID(printer, next);
    next = papplPrinterGetNextJobID(printer);
}

using JobKeys = std::set<std::pair<int, int>>;  // printer id, job id

void AddWaiting(pappl_job_t* job, void* data) {
    if (papplJobGetState(job) < IPP_JSTATE_STOPPED) {
        static_cast<JobKeys*>(data)->insert(
            {papplPrinterGetID(papplJobGetPrinter(job)), papplJobGetID(job)});
    }
}

void AddPrinterJobs(pappl_printer_t* printer, void* data) {
    papplPrinterIterateAllJobs(printer, AddWaiting, data, 1, 0);
}

}  // namespace

bool SaveStateFile(pappl_system_t* system, const std::string& file) {
    const std::string temp = file + ".new";
    return papplSystemSaveState(system, temp.c_str()) && Sync(temp, O_RDONLY) &&
           std::rename(temp.c_str(), file.c_str()) == 0 &&
           Sync(DirectoryOf(file), O_RDONLY | O_DIRECTORY);
}

void RepairStateFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return;
    std::string text, line;
    bool changed = false;
    while (std::getline(in, line)) {
        if (line.rfind("Job ", 0) == 0) {
            const std::string mended = MendJob(line.substr(4));
            changed = changed || mended != line;
            if (mended.empty()) continue;
            line = mended;
        }
        text += line + '\n';
    }
    in.close();
    if (changed && !Replace(file, text)) {
        std::fprintf(stderr, "qxprinter: cannot mend the state file %s\n", file.c_str());
    }
}

void KeepJobIds(pappl_system_t* system, const std::string& file) {
    {
        std::lock_guard<std::mutex> lock(gIdMutex);
        gIdFile = file;
        gReserved = ReadReserved(file);
        papplSystemIteratePrinters(system, GoPastReserved, nullptr);
    }
    papplSystemSetEventCallback(system, JobEvent, nullptr);
}

void TrimHistory(pappl_system_t* system) {
    const std::time_t last = gLastEnd;
    if (last == 0 || std::time(nullptr) - last < kHistoryAge) return;
    std::time_t expected = last;
    if (!gLastEnd.compare_exchange_strong(expected, 0)) return;
    papplSystemCleanJobs(system);
    malloc_trim(0);
}

void RemoveStraySpoolFiles(pappl_system_t* system, const std::string& spool) {
    JobKeys waiting;
    papplSystemIteratePrinters(system, AddPrinterJobs, &waiting);
    DIR* dir = opendir(spool.c_str());
    if (!dir) return;
    std::vector<std::string> stray;
    while (dirent* e = readdir(dir)) {
        int printer = 0, job = 0, used = 0;
        // PAPPL's job files: p<printer id, 5 digits>j<job id, 9 digits>-<name>.<extension>
        if (std::sscanf(e->d_name, "p%5dj%9d-%n", &printer, &job, &used) == 2 && used == 17 &&
            !waiting.count({printer, job})) {
            stray.push_back(spool + "/" + e->d_name);
        }
    }
    closedir(dir);
    for (const auto& path : stray) unlink(path.c_str());
}

}  // namespace qxprinter
