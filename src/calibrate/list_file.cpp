// calibrate: reading, parsing, naming and writing of the calibration list.
#include "list_file.h"

#include <cstdio>
#include <cstring>

namespace qxcal {
namespace {

// The name alphabet; new names use it from '1' on.
constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr int kAlphabetSize = 36;
constexpr char kWorkingPrefix[] = "~qxcal-working-";
// The longest line the list writes: four 10-digit numbers, four commas, a 15-character
// name and the line end. Lines are built in a buffer of 128 bytes.
constexpr size_t kLineBuffer = 128;

char LowerCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char UpperCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsIgnoringCase(const char* a, const char* b) {
    for (; *a != 0 || *b != 0; ++a, ++b) {
        if (UpperCase(*a) != UpperCase(*b)) return false;
    }
    return true;
}

// A line of the list text: where it starts and how long it is.
struct LineSpan {
    size_t start;
    size_t length;
};

// Splits the text into its non-empty lines, at most 128. Lines end at a carriage return,
// a line feed or a zero byte; a zero byte also ends the text; a last line without a line
// end does not count.
int SplitLines(const uint8_t* data, size_t size, LineSpan* lines) {
    int count = 0;
    size_t start = 0;
    for (size_t i = 0; i < size && count < kMaxListLines; ++i) {
        uint8_t byte = data[i];
        if (byte != '\r' && byte != '\n' && byte != 0) continue;
        if (i > start) lines[count++] = LineSpan{start, i - start};
        if (byte == 0) break;
        start = i + 1;
    }
    return count;
}

// Reads a numeric field: digits accumulate in 32 bits without overflow check, a '-' makes
// the value -1 and ends the field, an empty field is 0. False when another character
// appears.
bool ReadNumber(const char* field, size_t length, uint32_t* value) {
    uint32_t number = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = field[i];
        if (c == '-') {
            number = 0xFFFFFFFFu;
            break;
        }
        if (c < '0' || c > '9') return false;
        number = number * 10u + static_cast<uint32_t>(c - '0');
    }
    *value = number;
    return true;
}

// Parses one line into a record. False when it is malformed: not exactly five fields, a
// numeric field with another character than digits and '-', or a name of 16 or more
// characters (it does not fit the record's name field with its terminator).
bool ParseLine(const char* text, size_t length, ListRecord* record) {
    const char* fields[5];
    size_t lengths[5];
    int count = 0;
    size_t start = 0;
    for (size_t i = 0; i <= length; ++i) {
        if (i < length && text[i] != ',') continue;
        if (count == 5) return false;
        size_t begin = start;
        size_t end = i;
        while (begin < end && text[begin] == ' ') ++begin;
        while (end > begin && text[end - 1] == ' ') --end;
        fields[count] = text + begin;
        lengths[count] = end - begin;
        ++count;
        start = i + 1;
    }
    if (count != 5) return false;
    uint32_t keys[4];
    for (int k = 0; k < 4; ++k) {
        if (!ReadNumber(fields[k], lengths[k], &keys[k])) return false;
    }
    if (lengths[4] >= sizeof record->name) return false;
    record->key1 = static_cast<int16_t>(keys[0] & 0xFFFFu);
    record->key2 = static_cast<int32_t>(keys[1]);
    record->key3 = static_cast<int32_t>(keys[2]);
    record->key4 = static_cast<int32_t>(keys[3]);
    std::memset(record->name, 0, sizeof record->name);
    std::memcpy(record->name, fields[4], lengths[4]);
    return true;
}

// Writes one list line into `out` (128 bytes); returns its length.
int FormatLine(int16_t key1, int32_t key2, int32_t key3, int32_t key4, const char* name,
               char* out) {
    std::memset(out, 0, kLineBuffer);
    int length = std::snprintf(out, kLineBuffer, "%u,%u,%u,%u,%s\r\n",
                               static_cast<uint32_t>(static_cast<int32_t>(key1)),
                               static_cast<uint32_t>(key2), static_cast<uint32_t>(key3),
                               static_cast<uint32_t>(key4), name);
    return length;
}

// Length of the part of the list text that an added line goes behind: the text up to its
// first zero byte, without a last line that lacks its line end. Neither is seen by the
// parse, and a new line joined onto them would be lost or corrupt the line before it.
size_t AppendBase(const uint8_t* data, size_t size) {
    size_t end = 0;
    while (end < size && data[end] != 0) ++end;
    while (end > 0 && data[end - 1] != '\r' && data[end - 1] != '\n') --end;
    return end;
}

// The position of the character that names the copy: just before the last '.' of the
// name; -1 when there is no such position.
int ReplacePosition(const char* name) {
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr || dot == name) return -1;
    return static_cast<int>(dot - name) - 1;
}

// True when the record's name equals the source name at every position below its length
// except the replace position (case folded).
bool RecordMatchesSource(const ListRecord& record, const char* source, int length, int at) {
    for (int i = 0; i < length; ++i) {
        if (i == at) continue;
        if (UpperCase(record.name[i]) != UpperCase(source[i])) return false;
    }
    return true;
}

// The alphabet position of a record's naming character, or -1.
int AlphabetIndex(char c) {
    const char* found = std::strchr(kAlphabet, LowerCase(c));
    return (found == nullptr || c == 0) ? -1 : static_cast<int>(found - kAlphabet);
}

// What naming knows about the names in use.
struct NameUse {
    const char* source;          // the lower-cased source name
    int length;                  // its length
    int at;                      // the replace position
    bool others[kAlphabetSize];  // characters recorded by another list, or naming the source
    int own[kAlphabetSize];      // how many of this list's collected records use each
    const char* listName;        // this list's own name
    const char16_t* directory;
    int16_t result;
};

// Marks the naming characters of the records of one other list.
void MarkRecords(NameUse* use, const ListRecord* records, int count) {
    for (int r = 0; r < count; ++r) {
        if (!RecordMatchesSource(records[r], use->source, use->length, use->at)) continue;
        int index = AlphabetIndex(records[r].name[use->at]);
        if (index >= 0) use->others[index] = true;
    }
}

// Reads another list of the directory and marks the names it records. A list that its own
// calls would not use (gone, empty or malformed) records nothing; one that exists but cannot
// be read stops the naming, since the names it records are unknown.
int16_t MarkOtherList(NameUse* use, const char* name) {
    FileSlot slot{};
    slot.size = -1;
    int16_t result = ReadWhole(&slot, use->directory, name);
    if ((result == CAL_ERR_FILE && slot.size == 0) || result == CAL_ERR_NO_FILE) result = CAL_OK;
    if (result == CAL_OK && slot.content.data != nullptr) {
        MemBlock block{};
        ListRecord* records = nullptr;
        int16_t count = 0;
        int16_t parsed = ParseListBuffer(slot.content.data, static_cast<size_t>(slot.size), &block,
                                         &records, &count);
        if (parsed == CAL_ERR_NO_MEMORY) result = CAL_ERR_NO_MEMORY;
        if (parsed == CAL_OK) MarkRecords(use, records, count);
        MemRelease(&block);
    }
    MemRelease(&slot.content);
    return result;
}

int VisitListFile(void* context, const char* name) {
    NameUse* use = static_cast<NameUse*>(context);
    if (!HasListNameForm(name) || std::strcmp(name, use->listName) == 0) return 0;
    use->result = MarkOtherList(use, name);
    return use->result == CAL_OK ? 0 : 1;
}

// The candidate name with character `c` at the replace position.
void NameWith(const NameUse& use, char c, char* out) {
    std::memset(out, 0, 16);
    std::memcpy(out, use.source, static_cast<size_t>(use.length));
    out[use.at] = c;
}

// Takes the source's own character out of use when the copy under it would be the source
// file itself (the source lies in the calibration directory): that copy would replace the
// source table. CAL_ERR_FILE when it cannot be told.
int16_t MarkSourceName(const CalibrationJob* job, NameUse* use) {
    int own = AlphabetIndex(job->source_name[use->at]);
    if (own < 1 || use->others[own]) return CAL_OK;
    char candidate[16];
    std::memcpy(candidate, job->new_name, sizeof candidate);
    candidate[use->at] = kAlphabet[own];
    bool same = false;
    int16_t result =
        SameFile(job->calibration_dir, candidate, job->source_dir, job->source_name, &same);
    if (same) use->others[own] = true;
    return result;
}

// Chooses the first character from '1' on that neither this list's collected records nor
// another list uses, and that does not give a name of the list form; -1 when none is free.
int FirstFreeCharacter(const NameUse& use) {
    for (int index = 1; index < kAlphabetSize; ++index) {
        if (use.others[index] || use.own[index] > 0) continue;
        char candidate[16];
        NameWith(use, kAlphabet[index], candidate);
        if (HasListNameForm(candidate)) continue;
        return index;
    }
    return -1;
}

// Evicts the collected record with the smallest index whose file no other record names
// (its character one of '1' to 'z'), and reuses its character as stored. False when there
// is none.
bool EvictOldest(CalibrationJob* job, NameUse* use, const int* collected, int count) {
    for (int c = 0; c < count; ++c) {
        ListRecord& record = job->records[collected[c]];
        int index = AlphabetIndex(record.name[use->at]);
        if (index < 1 || use->others[index] || use->own[index] != 1) continue;
        record.index = -1;
        job->new_name[use->at] = record.name[use->at];
        return true;
    }
    return false;
}

// A list holds no more than the lines a call reads: a record added behind them would never
// be found again, and its name would be given to other keys as well. When the list is full,
// its first record leaves it to make room (its copy stays until a call takes the name).
void MakeRoomForNewRecord(CalibrationJob* job) {
    if (job->record_count < kMaxListLines || ListHasEviction(job)) return;
    job->records[0].index = -1;
}

}  // namespace

void MakeWorkingName(const char* name, char out[32]) {
    std::memset(out, 0, 32);
    std::snprintf(out, 32, "%s%s", kWorkingPrefix, name);
}

void BuildListName(CalibrationJob* job) {
    std::memset(job->list_name, 0, sizeof job->list_name);
    const char* prefix = job->names->list_prefix;
    if (std::memchr(prefix, 0, 5) != nullptr) return;
    int key1 = job->request->key1;
    char digits[8];
    if (key1 < 0) {
        std::snprintf(digits, sizeof digits, "-%03d", -key1);
    } else {
        std::snprintf(digits, sizeof digits, "%03d", key1);
    }
    // At most 5 + 6 + 4 characters: the name always fits its 16 bytes.
    std::memcpy(job->list_name, prefix, 5);
    std::memcpy(job->list_name + 5, digits, std::strlen(digits));
    std::memcpy(job->list_name + 5 + std::strlen(digits), ".ini", 4);
}

bool HasListNameForm(const char* name) {
    size_t length = strnlen(name, 32);
    if (length < 5 + 1 + 4) return false;
    size_t i = 5;
    if (name[i] == '-') ++i;
    size_t digitsStart = i;
    while (i < length && name[i] >= '0' && name[i] <= '9') ++i;
    if (i == digitsStart || length - i != 4) return false;
    return EqualsIgnoringCase(name + i, ".ini");
}

int16_t ReadList(CalibrationJob* job) {
    return ReadWhole(&job->list, job->calibration_dir, job->list_name);
}

int16_t ParseListBuffer(const uint8_t* data, size_t size, MemBlock* block, ListRecord** records,
                        int16_t* count) {
    LineSpan lines[kMaxListLines];
    int lineCount = SplitLines(data, size, lines);
    *count = 0;
    *records = nullptr;
    if (MemAllocate(block, sizeof(ListRecord) * static_cast<size_t>(lineCount)) != CAL_OK) {
        return CAL_ERR_NO_MEMORY;
    }
    ListRecord* parsed = reinterpret_cast<ListRecord*>(block->data);
    for (int i = 0; i < lineCount; ++i) {
        const char* text = reinterpret_cast<const char*>(data) + lines[i].start;
        if (!ParseLine(text, lines[i].length, &parsed[i])) return CAL_FAIL;
        parsed[i].index = static_cast<int16_t>(i + 1);
    }
    *records = parsed;
    *count = static_cast<int16_t>(lineCount);
    return CAL_OK;
}

int16_t ParseList(CalibrationJob* job) {
    int16_t result = ParseListBuffer(job->list.content.data, static_cast<size_t>(job->list.size),
                                     &job->record_block, &job->records, &job->record_count);
    return result;
}

int FindRecord(const CalibrationJob* job) {
    const CalibrationRequest* request = job->request;
    for (int i = 0; i < job->record_count; ++i) {
        const ListRecord& record = job->records[i];
        if (record.key1 == request->key1 && record.key2 == request->key2 &&
            record.key3 == request->key3 && record.key4 == request->key4) {
            return i;
        }
    }
    return -1;
}

int16_t MakeNewName(CalibrationJob* job, bool newListMode) {
    std::memset(job->new_name, 0, sizeof job->new_name);
    for (size_t i = 0; i < sizeof job->new_name && job->source_name[i] != 0; ++i) {
        job->new_name[i] = LowerCase(job->source_name[i]);
    }
    NameUse use{};
    use.source = job->source_name;
    use.length = static_cast<int>(std::strlen(job->new_name));
    use.at = ReplacePosition(job->new_name);
    use.listName = job->list_name;
    use.directory = job->calibration_dir;
    // Without a character to replace no copy name exists; the empty name fails every open.
    if (use.at < 0) {
        std::memset(job->new_name, 0, sizeof job->new_name);
        return CAL_OK;
    }
    int collected[kMaxListLines];
    int collectedCount = 0;
    for (int r = 0; !newListMode && r < job->record_count && collectedCount < kMaxListLines; ++r) {
        if (!RecordMatchesSource(job->records[r], use.source, use.length, use.at)) continue;
        collected[collectedCount++] = r;
        int index = AlphabetIndex(job->records[r].name[use.at]);
        if (index >= 0) ++use.own[index];
    }
    int16_t listed = ListDirectory(job->calibration_dir, VisitListFile, &use);
    if (listed != CAL_OK) return use.result != CAL_OK ? use.result : CAL_ERR_FILE;
    if (int16_t marked = MarkSourceName(job, &use); marked != CAL_OK) return marked;
    int free = FirstFreeCharacter(use);
    if (free >= 0) {
        job->new_name[use.at] = kAlphabet[free];
        if (!newListMode) MakeRoomForNewRecord(job);
        return CAL_OK;
    }
    if (EvictOldest(job, &use, collected, collectedCount)) return CAL_OK;
    std::memset(job->new_name, 0, sizeof job->new_name);
    return CAL_ERR_FILE;
}

bool ListHasEviction(const CalibrationJob* job) {
    for (int i = 0; i < job->record_count; ++i) {
        if (job->records[i].index == -1) return true;
    }
    return false;
}

namespace {

// Writes `text` to the list's working file and moves it over the list in one step, so
// that the list is always either the old one or the new one, whole.
int16_t ReplaceList(CalibrationJob* job, const uint8_t* text, size_t length) {
    char working[32];
    MakeWorkingName(job->list_name, working);
    FileSlot slot{};
    int16_t result =
        CreateAndWrite(&slot, job->calibration_dir, working, text, static_cast<int32_t>(length));
    if (result == CAL_OK) result = FlushAndClose(&slot);
    if (result == CAL_OK) result = ReplaceFile(job->calibration_dir, working, job->list_name);
    if (result != CAL_OK) DeleteFile(job->calibration_dir, working);
    return result;
}

// Builds the new list text: the kept old text or the records' lines, and the request's
// line when asked for; then replaces the list with it.
int16_t ComposeAndReplace(CalibrationJob* job, bool withRequestLine) {
    bool evicted = ListHasEviction(job);
    size_t base = 0;
    if (!evicted && job->state == CAL_STATE_NEW_RECORD && job->list.content.data != nullptr) {
        base = AppendBase(job->list.content.data, static_cast<size_t>(job->list.size));
    }
    size_t capacity = base + kLineBuffer * (static_cast<size_t>(job->record_count) + 1);
    MemBlock text{};
    if (MemAllocate(&text, capacity) != CAL_OK) return CAL_ERR_NO_MEMORY;
    size_t length = 0;
    char line[kLineBuffer];
    if (base > 0) {
        std::memcpy(text.data, job->list.content.data, base);
        length = base;
    }
    for (int i = 0; evicted && i < job->record_count; ++i) {
        const ListRecord& record = job->records[i];
        if (record.index == -1) continue;
        int n = FormatLine(record.key1, record.key2, record.key3, record.key4, record.name, line);
        std::memcpy(text.data + length, line, static_cast<size_t>(n));
        length += static_cast<size_t>(n);
    }
    if (withRequestLine) {
        const CalibrationRequest* request = job->request;
        int n = FormatLine(request->key1, request->key2, request->key3, request->key4,
                           job->new_name, line);
        std::memcpy(text.data + length, line, static_cast<size_t>(n));
        length += static_cast<size_t>(n);
    }
    int16_t result = ReplaceList(job, text.data, length);
    MemRelease(&text);
    return result;
}

}  // namespace

int16_t WriteListWithoutEvicted(CalibrationJob* job) { return ComposeAndReplace(job, false); }

int16_t WriteList(CalibrationJob* job) { return ComposeAndReplace(job, true); }

}  // namespace qxcal
