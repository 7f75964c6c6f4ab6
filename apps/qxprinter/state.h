// The server's state across a crash: the state file written whole or not at all, mended before
// PAPPL loads it, job ids never handed out twice, and no spool file left without its job.
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace qxprinter {

// Saves the state into a temporary file beside `file`, flushes it to the disk and renames it
// over `file`: a crash at any moment leaves the old state or the new one.
bool SaveStateFile(pappl_system_t* system, const std::string& file);

// Mends the state file before PAPPL loads it: a job that was printing or waiting for its
// document when the server died ends as aborted by the system, and a job line PAPPL's loader
// would stop at (a job cancelled before its document came has no format) is completed, so that
// every printer and every job after it is loaded.
void RepairStateFile(const std::string& file);

// Job ids: each printer's ids are reserved in blocks in `file` before they are handed out, and
// after a restart every printer goes on past what was reserved (KeepJobIds, after the state is
// loaded, also watches the jobs created from then on).
void KeepJobIds(pappl_system_t* system, const std::string& file);

// PAPPL 1.3 drops ended jobs beyond a printer's history (100) only while the newest of them
// ended more than a minute ago, and looks only when a job has just ended, so under a steady
// load and after it the history, and the memory and state file it takes, grows without end.
// Called every second: a minute after the last job ended, PAPPL's clean-up is made once.
void TrimHistory(pappl_system_t* system);

// Removes the spool files (documents, job attributes) of jobs that are not waiting to print.
void RemoveStraySpoolFiles(pappl_system_t* system, const std::string& spool);

}  // namespace qxprinter
