// calibrate: collecting the tone-table identifiers and patching the tone-table chunks.
#include "tone_patch.h"

#include "table_file.h"
#include "tone_tables.h"

namespace qxcal {
namespace {

// Numbers n of the record chunks (identifier 1000 + n) that name tone tables, in scan order.
constexpr int16_t kRecordChunkNumbers[] = {0,  1,  2,  3,  4,  5,  6,   7,   8,   9,
                                           10, 11, 12, 13, 14, 15, 16,  17,  18,  20,
                                           21, 22, 24, 25, 26, 27, 100, 101, 102, 128};
constexpr uint32_t kStructuredMark = 0x50178516u;
constexpr uint32_t kArrayOf256 = 0x44000100u;
constexpr uint32_t kTableBytes = 512;
constexpr int32_t kMaxTableCount = 7;

bool fits(uint64_t offset, uint64_t count, uint64_t size) { return offset + count <= size; }

// Adds `id` to the job's identifiers unless it is there. False when that makes 256.
bool AddTableId(CalibrationJob* job, int32_t id) {
    for (int i = 0; i < job->table_id_count; ++i) {
        if (job->table_ids[i] == id) return true;
    }
    job->table_ids[job->table_id_count++] = id;
    return job->table_id_count < kMaxTableIds;
}

// Collects, in order of first appearance, the tone-table identifiers that the records of
// the record chunks name. A record chunk that the file does not have is skipped; one that
// cannot be read or whose records do not fit fails the pass, so that no copy is left with
// tables that were silently not calibrated.
int16_t CollectTableIds(CalibrationJob* job) {
    for (int32_t& id : job->table_ids) id = -1;
    job->table_id_count = 0;
    for (int16_t number : kRecordChunkNumbers) {
        RecordChunk chunk{};
        bool missing = false;
        int16_t result =
            ReadRecordChunk(&job->table, static_cast<int16_t>(1000 + number), &chunk, &missing);
        if (result != CAL_OK) {
            ReleaseChunk(&job->table);
            if (missing) continue;
            return CAL_FAIL;
        }
        bool room = true;
        for (uint32_t r = 0; r < chunk.count && room; ++r) {
            room = AddTableId(job, RecordToneTableId(chunk, r));
        }
        ReleaseChunk(&job->table);
        if (!room) return CAL_FAIL;
    }
    return CAL_OK;
}

// Replaces the table at `table` with the built-in table of `group` for the value and slot
// at `position` of the selection lists. A neutral value, a position beyond the lists or a
// slot without a table leaves the table as it is.
void ReplaceTable(const CalibrationJob* job, const ToneGroup& group, int position, uint8_t* table) {
    if (position < 0 || position >= job->selection_count) return;
    int16_t value = job->selected_values[position];
    int16_t slot = job->selected_slots[position];
    if (value == 0 || slot < 0 || slot >= kToneSlots) return;
    for (const ToneEntry& entry : group.entries) {
        if (entry.key != value || entry.slots[slot] == nullptr) continue;
        for (int i = 0; i < kToneTableLength; ++i) StoreLe16(table + 2 * i, entry.slots[slot][i]);
    }
}

// Plain layout: n tables back to back, n by the identifier's hundred.
int16_t PatchPlain(const CalibrationJob* job, const ToneGroup& group, uint8_t* data,
                   uint32_t size) {
    int32_t id = group.identifier;
    int count = (id >= 1200 && id <= 1299)   ? 4
                : (id >= 1300 && id <= 1399) ? 6
                : (id >= 1400 && id <= 1499) ? 7
                                             : 0;
    if (count == 0 || !fits(0, uint64_t{kTableBytes} * count, size)) return CAL_FAIL;
    for (int i = 0; i < count; ++i) ReplaceTable(job, group, i, data + kTableBytes * i);
    return CAL_OK;
}

// Structured layout: items give the table count and the offsets of the table blocks; each
// block names its slot and where its 256-entry table lies. Anything that does not fit in
// the chunk data, or fewer blocks than the count announces, is a layout error.
int16_t PatchStructured(const CalibrationJob* job, const ToneGroup& group, uint8_t* data,
                        uint32_t size) {
    if (size < 16) return CAL_FAIL;
    uint32_t items = LoadLe32(data + 8);
    if (!fits(16, uint64_t{items} * 8, size)) return CAL_FAIL;
    bool countSet = false;
    int32_t count = 0;
    uint32_t blocks[kMaxTableCount];
    int32_t kept = 0;
    for (uint32_t i = 0; i < items; ++i) {
        const uint8_t* item = data + 16 + 8 * i;
        uint32_t kind = LoadLe32(item) >> 24;
        uint32_t value = LoadLe32(item + 4);
        if (kind == 0xF8) {
            count = static_cast<int32_t>(value);
            if (count > kMaxTableCount) return CAL_FAIL;
            countSet = true;
        } else if (kind == 0xDC) {
            if (!countSet || kept >= count) return CAL_FAIL;
            blocks[kept++] = value;
        } else if (kind != 0x9A) {
            return CAL_FAIL;
        }
    }
    if (!countSet || count <= 0) return CAL_OK;
    if (kept < count) return CAL_FAIL;
    for (int32_t b = 0; b < count; ++b) {
        uint32_t block = blocks[b];
        if (!fits(block, 64, size)) return CAL_FAIL;
        if ((LoadLe32(data + block + 24) >> 24) != 0xF8) return CAL_FAIL;
        uint32_t slot = LoadLe32(data + block + 28);
        if (LoadLe32(data + block + 56) != kArrayOf256) return CAL_FAIL;
        uint64_t table = uint64_t{block} + LoadLe32(data + block + 60);
        if (!fits(table, kTableBytes, size)) return CAL_FAIL;
        int position = slot < kMaxSelection ? static_cast<int>(slot) : -1;
        ReplaceTable(job, group, position, data + table);
    }
    return CAL_OK;
}

// Patches the held chunk of tone-table identifier `id` in memory, by every built-in group
// of that identifier; a chunk without a group is left as it is.
int16_t PatchChunk(const CalibrationJob* job, int32_t id, uint8_t* data, uint32_t size) {
    for (const ToneGroup& group : kToneGroups) {
        if (group.identifier != id) continue;
        if (size < 4) return CAL_FAIL;
        int16_t result = LoadLe32(data) == kStructuredMark ? PatchStructured(job, group, data, size)
                                                           : PatchPlain(job, group, data, size);
        if (result != CAL_OK) return result;
    }
    return CAL_OK;
}

}  // namespace

int16_t PatchToneTables(CalibrationJob* job) {
    if (CollectTableIds(job) != CAL_OK) return CAL_FAIL;
    for (int i = 0; i < job->table_id_count; ++i) {
        int32_t id = job->table_ids[i];
        int16_t chunkId = static_cast<int16_t>(id & 0xFFFF);
        if (ReadChunk(&job->table, "QXHT", chunkId, kSelectorToneTables) != CAL_OK) {
            return CAL_FAIL;
        }
        int16_t result = PatchChunk(job, id, job->table.chunk.data,
                                    static_cast<uint32_t>(job->table.chunk.size));
        if (result == CAL_OK) {
            result = RewriteChunk(&job->table, "QXHT", chunkId, kSelectorToneTables);
        }
        ReleaseChunk(&job->table);
        if (result != CAL_OK) return CAL_FAIL;
    }
    return CAL_OK;
}

}  // namespace qxcal
