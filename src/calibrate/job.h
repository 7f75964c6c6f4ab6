// calibrate: the working record of one calibration call and the records it holds.
#pragma once

#include <cstdint>

#include "file_layer.h"
#include "qxcore/calibrate.h"

namespace qxcal {

// States of a call.
enum : int16_t {
    CAL_STATE_NONE = 0,
    CAL_STATE_REUSE = 1,       // the list records the keys and the copy is up to date
    CAL_STATE_NEW_LIST = 2,    // no usable list: missing, empty, unreadable or malformed
    CAL_STATE_NEW_RECORD = 3,  // the list does not record the keys
    CAL_STATE_REFRESH = 4,     // the list records the keys, but the copy is missing or stale
};

// One line of the calibration list.
struct ListRecord {
    int16_t index;  // 1-based position among the parsed lines; -1 once evicted
    int16_t key1;
    int32_t key2;
    int32_t key3;
    int32_t key4;
    char name[16];  // always zero-terminated: longer names make the line malformed
};

// One chunk lookup of a table file and the chunk data it read.
struct ChunkRef {
    char tag[32];
    int16_t identifier;
    int32_t selector;
    int32_t size;
    uint8_t* data;
    MemBlock block;
};

// The table file: its file slot and the one chunk held at a time.
struct TableFile {
    FileSlot file;
    ChunkRef chunk;
};

// The most selection-list entries an ink set gives.
constexpr int kMaxSelection = 6;
constexpr int kMaxTableIds = 256;

// The byte order of the machine the call runs on (CalibrationJob::host_order).
enum HostOrder : uint8_t { kHostLittleEndian = 1, kHostBigEndian = 2 };

struct CalibrationJob {
    const CalibrationRequest* request;
    CalibrationNames* names;
    const int16_t* adjustments;
    const char16_t* source_dir;
    const char16_t* calibration_dir;
    uint8_t host_order;  // HostOrder
    int16_t state;
    char list_name[16];
    FileSlot list;  // its content stays until the list is written back
    int16_t record_count;
    ListRecord* records;
    MemBlock record_block;
    char new_name[16];
    TableFile table;
    int16_t table_id_count;
    int32_t table_ids[kMaxTableIds];
    // The selection lists: values and the slots they came from.
    int16_t selection_count;
    int16_t selected_values[kMaxSelection];
    int16_t selected_slots[kMaxSelection];
    // The caller's source name, zero-terminated; empty when it does not fit in 15
    // characters, so that every open of it fails.
    char source_name[16];
};

}  // namespace qxcal
