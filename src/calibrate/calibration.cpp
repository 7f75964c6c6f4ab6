// calibrate: the calibration call, from the request to the name the caller is to use.
#include <bit>
#include <cstddef>
#include <cstring>

#include "file_layer.h"
#include "job.h"
#include "list_file.h"
#include "qxcore/calibrate.h"
#include "table_file.h"
#include "tone_patch.h"

// The caller's records: the same layout on every target (no pointers in them).
static_assert(sizeof(CalibrationRequest) == 16);
static_assert(offsetof(CalibrationRequest, key1) == 0);
static_assert(offsetof(CalibrationRequest, ink_set) == 2);
static_assert(offsetof(CalibrationRequest, key2) == 4);
static_assert(offsetof(CalibrationRequest, key3) == 8);
static_assert(offsetof(CalibrationRequest, key4) == 12);
static_assert(sizeof(CalibrationNames) == 37);
static_assert(offsetof(CalibrationNames, source_name) == 0);
static_assert(offsetof(CalibrationNames, result_name) == 16);
static_assert(offsetof(CalibrationNames, list_prefix) == 32);

namespace qxcal {
namespace {

// Configuration of this model.
constexpr int16_t kAcceptedInkSets[] = {1};
constexpr int16_t kNeutral = 0;
constexpr bool kBypassConfigured = true;
constexpr int16_t kBypass = -8;
constexpr int16_t kTableKeys[] = {-3, 3};

// The lock file that serialises calls on one calibration directory. Its name is longer
// than any name a caller or the list can give.
constexpr char kDirectoryLock[] = "~qxcal-directory.lock";

// The selection lists of an ink set: the slots whose adjustment values are read, in order.
struct Selection {
    int16_t count;
    int16_t slots[kMaxSelection];
};

Selection SelectionOf(int16_t inkSet) {
    switch (inkSet) {
        case 1:
        case 4:
            return Selection{4, {0, 1, 2, 3}};
        case 2:
            return Selection{1, {3}};
        case 3:
        case 5:
        case 6:
            return Selection{6, {0, 1, 2, 3, 4, 5}};
        default:
            return Selection{0, {}};
    }
}

bool InkSetAccepted(int16_t inkSet) {
    for (int16_t accepted : kAcceptedInkSets) {
        if (inkSet == accepted) return true;
    }
    return false;
}

bool ValueAccepted(int16_t value) {
    if (value == kNeutral || (kBypassConfigured && value == kBypass)) return true;
    for (int16_t key : kTableKeys) {
        if (value == key) return true;
    }
    return false;
}

// Checks every selected adjustment value; CAL_ERR_INVALID at the first that is not
// accepted. Sets *bypass when one of them is the bypass value.
int16_t CheckValues(const int16_t* adjustments, const Selection& selection, bool* bypass) {
    *bypass = false;
    for (int i = 0; i < selection.count; ++i) {
        int16_t value = adjustments[selection.slots[i]];
        if (!ValueAccepted(value)) return CAL_ERR_INVALID;
        if (kBypassConfigured && value == kBypass) *bypass = true;
    }
    return CAL_OK;
}

// Fills the job from the call's arguments.
void StartJob(CalibrationJob* job, const CalibrationRequest* request, CalibrationNames* names,
              const int16_t* adjustments, const char16_t* sourceDir, const char16_t* calibrationDir,
              const Selection& selection) {
    job->request = request;
    job->names = names;
    job->adjustments = adjustments;
    job->source_dir = sourceDir;
    job->calibration_dir = calibrationDir;
    job->host_order =
        std::endian::native == std::endian::little ? kHostLittleEndian : kHostBigEndian;
    job->record_count = 0;
    job->records = nullptr;
    job->selection_count = selection.count;
    for (int i = 0; i < selection.count; ++i) {
        job->selected_slots[i] = selection.slots[i];
        job->selected_values[i] = adjustments[selection.slots[i]];
    }
    if (strnlen(names->source_name, sizeof names->source_name) < sizeof names->source_name) {
        std::memcpy(job->source_name, names->source_name, sizeof job->source_name);
    }
}

// Reads and parses the list, finds the request's record or makes a new name, and sets the
// state.
int16_t DetermineState(CalibrationJob* job) {
    job->list.size = -1;
    int16_t result = ReadList(job);
    if (result == CAL_ERR_NO_MEMORY) return result;
    // A list that exists but cannot be read is never replaced: its records would be lost.
    if (result == CAL_ERR_FILE && job->list.size != 0) return CAL_ERR_FILE;
    if (result == CAL_OK) {
        result = ParseList(job);
        if (result == CAL_ERR_NO_MEMORY) return result;
    }
    if (result != CAL_OK) {
        job->record_count = 0;
        job->state = CAL_STATE_NEW_LIST;
        return MakeNewName(job, true);
    }
    int found = FindRecord(job);
    if (found >= 0) {
        std::memcpy(job->new_name, job->records[found].name, sizeof job->new_name);
        job->state = CAL_STATE_REUSE;
        return CAL_OK;
    }
    job->state = CAL_STATE_NEW_RECORD;
    return MakeNewName(job, false);
}

// In the reuse state: the copy is up to date when it opens and its identification text
// equals the source file's. Otherwise the state becomes the refresh state.
void CheckReuse(CalibrationJob* job) {
    FileSlot slot{};
    bool upToDate = OpenRead(&slot, job->calibration_dir, job->new_name) == CAL_OK;
    CloseFile(&slot);
    if (upToDate) {
        IdentText source{};
        IdentText copy{};
        upToDate = ReadIdentText(job->source_dir, job->source_name, &source) == CAL_OK &&
                   ReadIdentText(job->calibration_dir, job->new_name, &copy) == CAL_OK &&
                   IdentTextsEqual(source, copy);
        MemRelease(&source.text);
        MemRelease(&copy.text);
    }
    if (!upToDate) job->state = CAL_STATE_REFRESH;
}

// Copies the source file to the copy's working name and patches its tone tables there.
int16_t MakeCopy(CalibrationJob* job, const char* working) {
    FileSlot& file = job->table.file;
    if (ReadWhole(&file, job->source_dir, job->source_name) != CAL_OK) {
        MemRelease(&file.content);
        return CAL_ERR_FILE;
    }
    MemBlock content = file.content;
    file.content = MemBlock{};
    int16_t result = CreateAndWrite(&file, job->calibration_dir, working, content.data, file.size);
    MemRelease(&content);
    if (result != CAL_OK) return CAL_ERR_FILE;
    result = PatchToneTables(job) == CAL_OK ? CAL_OK : CAL_ERR_FILE;
    ReleaseChunk(&job->table);
    if (result != CAL_OK) {
        CloseFile(&file);
        return result;
    }
    return FlushAndClose(&file);
}

// Puts the patched copy under its name and records it, in an order that keeps every
// record of the list naming its own complete copy or no file at all: an evicted record
// leaves the list before its file is replaced, and the new record enters the list only
// once its copy is in place.
int16_t InstallCopy(CalibrationJob* job, const char* working) {
    int16_t result = CAL_OK;
    bool recorded = job->state == CAL_STATE_NEW_LIST || job->state == CAL_STATE_NEW_RECORD;
    if (recorded && ListHasEviction(job)) result = WriteListWithoutEvicted(job);
    if (result == CAL_OK) result = ReplaceFile(job->calibration_dir, working, job->new_name);
    if (result != CAL_OK) return result;
    return recorded ? WriteList(job) : CAL_OK;
}

// Makes, patches and installs the copy in every state but reuse.
int16_t RefreshCopy(CalibrationJob* job) {
    // A copy never takes the name of a list: it would replace that list.
    if (HasListNameForm(job->new_name) || !NameIsJoinable(job->new_name)) return CAL_ERR_FILE;
    char working[32];
    MakeWorkingName(job->new_name, working);
    int16_t result = MakeCopy(job, working);
    if (result == CAL_OK) return InstallCopy(job, working);
    DeleteFile(job->calibration_dir, working);
    return result;
}

// Runs the call once the job exists and the directory is locked.
int16_t RunJob(CalibrationJob* job) {
    BuildListName(job);
    // A prefix that cannot name a file in the directory would leave a copy nobody records.
    if (!NameIsJoinable(job->list_name)) return CAL_ERR_FILE;
    int16_t result = DetermineState(job);
    if (result != CAL_OK) return result;
    if (job->state == CAL_STATE_REUSE) CheckReuse(job);
    if (job->state == CAL_STATE_REUSE) return CAL_OK;
    return RefreshCopy(job);
}

// Writes the result name: the new name after success, the source name otherwise; at most
// 16 characters, stopping after the terminating zero.
void WriteResultName(CalibrationNames* names, const char* from) {
    char name[16];
    std::memset(name, 0, sizeof name);
    for (size_t i = 0; i < sizeof name; ++i) {
        name[i] = from[i];
        if (from[i] == 0) break;
    }
    std::memcpy(names->result_name, name, sizeof name);
}

void ReleaseJob(CalibrationJob* job) {
    ReleaseChunk(&job->table);
    MemRelease(&job->table.file.content);
    MemRelease(&job->list.content);
    MemRelease(&job->record_block);
    FreeZeroed(job);
}

}  // namespace
}  // namespace qxcal

extern "C" QX_API int16_t QX_CALL QXCalibration(const CalibrationRequest* request,
                                                CalibrationNames* names, const int16_t* adjustments,
                                                const char16_t* source_dir,
                                                const char16_t* calibration_dir) {
    using namespace qxcal;
    if (names == nullptr) return CAL_ERR_INVALID;
    if (request == nullptr || adjustments == nullptr || !InkSetAccepted(request->ink_set)) {
        WriteResultName(names, names->source_name);
        return CAL_ERR_INVALID;
    }
    Selection selection = SelectionOf(request->ink_set);
    bool bypass = false;
    int16_t result = CheckValues(adjustments, selection, &bypass);
    if (result != CAL_OK || bypass) {
        WriteResultName(names, names->source_name);
        return result;
    }
    auto* job = static_cast<CalibrationJob*>(AllocZeroed(sizeof(CalibrationJob)));
    if (job == nullptr) {
        WriteResultName(names, names->source_name);
        return CAL_ERR_NO_MEMORY;
    }
    StartJob(job, request, names, adjustments, source_dir, calibration_dir, selection);
    PlatformHandle lock = 0;
    result = LockDirectory(calibration_dir, kDirectoryLock, &lock);
    if (result == CAL_OK) {
        result = RunJob(job);
        UnlockDirectory(lock);
    }
    WriteResultName(names, result == CAL_OK ? job->new_name : names->source_name);
    ReleaseJob(job);
    return result;
}
