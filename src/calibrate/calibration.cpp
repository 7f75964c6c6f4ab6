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

Selection selectionOf(int16_t inkSet) {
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

bool inkSetAccepted(int16_t inkSet) {
    for (int16_t accepted : kAcceptedInkSets) {
        if (inkSet == accepted) return true;
    }
    return false;
}

bool valueAccepted(int16_t value) {
    if (value == kNeutral || (kBypassConfigured && value == kBypass)) return true;
    for (int16_t key : kTableKeys) {
        if (value == key) return true;
    }
    return false;
}

// Checks every selected adjustment value; CAL_ERR_INVALID at the first that is not
// accepted. Sets *bypass when one of them is the bypass value.
int16_t checkValues(const int16_t* adjustments, const Selection& selection, bool* bypass) {
    *bypass = false;
    for (int i = 0; i < selection.count; ++i) {
        int16_t value = adjustments[selection.slots[i]];
        if (!valueAccepted(value)) return CAL_ERR_INVALID;
        if (kBypassConfigured && value == kBypass) *bypass = true;
    }
    return CAL_OK;
}

// Fills the job from the call's arguments.
void startJob(CalibrationJob* job, const CalibrationRequest* request, CalibrationNames* names,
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
int16_t determineState(CalibrationJob* job) {
    job->list.size = -1;
    int16_t result = readList(job);
    if (result == CAL_ERR_NO_MEMORY) return result;
    // A list that exists but cannot be read is never replaced: its records would be lost.
    if (result == CAL_ERR_FILE && job->list.size != 0) return CAL_ERR_FILE;
    if (result == CAL_OK) {
        result = parseList(job);
        if (result == CAL_ERR_NO_MEMORY) return result;
    }
    if (result != CAL_OK) {
        job->record_count = 0;
        job->state = CAL_STATE_NEW_LIST;
        return makeNewName(job, true);
    }
    int found = findRecord(job);
    if (found >= 0) {
        std::memcpy(job->new_name, job->records[found].name, sizeof job->new_name);
        job->state = CAL_STATE_REUSE;
        return CAL_OK;
    }
    job->state = CAL_STATE_NEW_RECORD;
    return makeNewName(job, false);
}

// In the reuse state: the copy is up to date when it opens and its identification text
// equals the source file's. Otherwise the state becomes the refresh state.
void checkReuse(CalibrationJob* job) {
    FileSlot slot{};
    bool upToDate = openRead(&slot, job->calibration_dir, job->new_name) == CAL_OK;
    closeFile(&slot);
    if (upToDate) {
        IdentText source{};
        IdentText copy{};
        upToDate = readIdentText(job->source_dir, job->source_name, &source) == CAL_OK &&
                   readIdentText(job->calibration_dir, job->new_name, &copy) == CAL_OK &&
                   identTextsEqual(source, copy);
        memRelease(&source.text);
        memRelease(&copy.text);
    }
    if (!upToDate) job->state = CAL_STATE_REFRESH;
}

// Copies the source file to the copy's working name and patches its tone tables there.
int16_t makeCopy(CalibrationJob* job, const char* working) {
    FileSlot& file = job->table.file;
    if (readWhole(&file, job->source_dir, job->source_name) != CAL_OK) {
        memRelease(&file.content);
        return CAL_ERR_FILE;
    }
    MemBlock content = file.content;
    file.content = MemBlock{};
    int16_t result = createAndWrite(&file, job->calibration_dir, working, content.data, file.size);
    memRelease(&content);
    if (result != CAL_OK) return CAL_ERR_FILE;
    result = patchToneTables(job) == CAL_OK ? CAL_OK : CAL_ERR_FILE;
    releaseChunk(&job->table);
    if (result != CAL_OK) {
        closeFile(&file);
        return result;
    }
    return flushAndClose(&file);
}

// Puts the patched copy under its name and records it, in an order that keeps every
// record of the list naming its own complete copy or no file at all: an evicted record
// leaves the list before its file is replaced, and the new record enters the list only
// once its copy is in place.
int16_t installCopy(CalibrationJob* job, const char* working) {
    int16_t result = CAL_OK;
    bool recorded = job->state == CAL_STATE_NEW_LIST || job->state == CAL_STATE_NEW_RECORD;
    if (recorded && listHasEviction(job)) result = writeListWithoutEvicted(job);
    if (result == CAL_OK) result = replaceFile(job->calibration_dir, working, job->new_name);
    if (result != CAL_OK) return result;
    return recorded ? writeList(job) : CAL_OK;
}

// Makes, patches and installs the copy in every state but reuse.
int16_t refreshCopy(CalibrationJob* job) {
    // A copy never takes the name of a list: it would replace that list.
    if (hasListNameForm(job->new_name) || !nameIsJoinable(job->new_name)) return CAL_ERR_FILE;
    char working[32];
    makeWorkingName(job->new_name, working);
    int16_t result = makeCopy(job, working);
    if (result == CAL_OK) return installCopy(job, working);
    deleteFile(job->calibration_dir, working);
    return result;
}

// Runs the call once the job exists and the directory is locked.
int16_t runJob(CalibrationJob* job) {
    buildListName(job);
    // A prefix that cannot name a file in the directory would leave a copy nobody records.
    if (!nameIsJoinable(job->list_name)) return CAL_ERR_FILE;
    int16_t result = determineState(job);
    if (result != CAL_OK) return result;
    if (job->state == CAL_STATE_REUSE) checkReuse(job);
    if (job->state == CAL_STATE_REUSE) return CAL_OK;
    return refreshCopy(job);
}

// Writes the result name: the new name after success, the source name otherwise; at most
// 16 characters, stopping after the terminating zero.
void writeResultName(CalibrationNames* names, const char* from) {
    char name[16];
    std::memset(name, 0, sizeof name);
    for (size_t i = 0; i < sizeof name; ++i) {
        name[i] = from[i];
        if (from[i] == 0) break;
    }
    std::memcpy(names->result_name, name, sizeof name);
}

void releaseJob(CalibrationJob* job) {
    releaseChunk(&job->table);
    memRelease(&job->table.file.content);
    memRelease(&job->list.content);
    memRelease(&job->record_block);
    freeZeroed(job);
}

}  // namespace
}  // namespace qxcal

extern "C" QX_API int16_t QX_CALL QXCalibration(const CalibrationRequest* request,
                                                CalibrationNames* names, const int16_t* adjustments,
                                                const char16_t* source_dir,
                                                const char16_t* calibration_dir) {
    using namespace qxcal;
    if (names == nullptr) return CAL_ERR_INVALID;
    if (request == nullptr || adjustments == nullptr || !inkSetAccepted(request->ink_set)) {
        writeResultName(names, names->source_name);
        return CAL_ERR_INVALID;
    }
    Selection selection = selectionOf(request->ink_set);
    bool bypass = false;
    int16_t result = checkValues(adjustments, selection, &bypass);
    if (result != CAL_OK || bypass) {
        writeResultName(names, names->source_name);
        return result;
    }
    auto* job = static_cast<CalibrationJob*>(allocZeroed(sizeof(CalibrationJob)));
    if (job == nullptr) {
        writeResultName(names, names->source_name);
        return CAL_ERR_NO_MEMORY;
    }
    startJob(job, request, names, adjustments, source_dir, calibration_dir, selection);
    PlatformHandle lock = 0;
    result = lockDirectory(calibration_dir, kDirectoryLock, &lock);
    if (result == CAL_OK) {
        result = runJob(job);
        unlockDirectory(lock);
    }
    writeResultName(names, result == CAL_OK ? job->new_name : names->source_name);
    releaseJob(job);
    return result;
}
