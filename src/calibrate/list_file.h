// calibrate: the calibration list, a text file of records in the calibration directory.
//
// Each line "key1,key2,key3,key4,name\r\n" says under which name the calibrated copy for
// one set of request keys is stored. The list is named by the list prefix and key1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "job.h"

namespace qxcal {

// Lines of a list that take part in matching and naming.
constexpr int kMaxListLines = 128;

// Builds the list's file name: the five prefix characters, key1 in decimal padded to three
// digits, ".ini". A prefix holding a zero byte leaves the name empty (every open fails).
void BuildListName(CalibrationJob* job);
// True when `name` has the form of a list name: five characters, an optional '-', decimal
// digits, ".ini".
bool HasListNameForm(const char* name);

// Reads the whole list: 0, CAL_ERR_NO_FILE (missing), CAL_ERR_FILE (empty: list.size is 0;
// or unreadable) or CAL_ERR_NO_MEMORY.
int16_t ReadList(CalibrationJob* job);
// Parses the list content into records: 0, CAL_ERR_NO_MEMORY, or CAL_FAIL when a line is
// malformed (then no record is kept).
int16_t ParseList(CalibrationJob* job);
// Position of the first record with the request's four keys, or -1.
int FindRecord(const CalibrationJob* job);
// Makes the name of a new calibrated copy in new_name, in new-list mode (no own records
// take part) or new-record mode, keeping clear of every name another list in the directory
// records and of the source file itself. CAL_ERR_FILE when no name is free and none of the
// list's own records can be evicted, or when another list cannot be read.
int16_t MakeNewName(CalibrationJob* job, bool newListMode);

// True when making the name evicted one of the list's records.
bool ListHasEviction(const CalibrationJob* job);
// Replaces the list by its records without the evicted one (the request's line not yet).
int16_t WriteListWithoutEvicted(CalibrationJob* job);
// Replaces the list by the list with the request's line added: a new list of that line
// (state 2), the records without the evicted one and the line (eviction), or the existing
// lines and the line (state 3).
int16_t WriteList(CalibrationJob* job);

// Parses list text into a new record array (exposed for reading other lists).
int16_t ParseListBuffer(const uint8_t* data, size_t size, MemBlock* block, ListRecord** records,
                        int16_t* count);

// The temporary name under which a file is written before it replaces `name`: longer than
// any name the list or the caller can give, so it never meets one.
void MakeWorkingName(const char* name, char out[32]);

}  // namespace qxcal
