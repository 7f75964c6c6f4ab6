// calibrate: the chunked table file.
//
// A table file is a header, a directory per chunk kind and the chunks: QXDB record chunks
// (fixed-size records, each naming a tone-table chunk) and QXHT tone-table chunks. The
// library reads chunks into memory and rewrites their data in place; it never extends,
// truncates or re-lays-out a file. All integers in the file are little-endian.
#pragma once

#include <cstdint>

#include "job.h"

namespace qxcal {

// Header offsets of the directory pointers, which are also the kinds' selectors.
constexpr int32_t kSelectorRecords = 8;
constexpr int32_t kSelectorToneTables = 20;

inline uint32_t LoadLe32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}
inline uint16_t LoadLe16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
inline void StoreLe16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// Reads the chunk of kind `selector` with `identifier` into a new buffer held by the
// table's ChunkRef. CAL_ERR_FILE when it is missing (then *missing is true, when given),
// does not fit in the file, or cannot be read; CAL_ERR_NO_MEMORY when a buffer fails.
int16_t ReadChunk(TableFile* table, const char* tag, int16_t identifier, int32_t selector,
                  bool* missing = nullptr);
// Writes the held buffer back over the chunk's data in place; CAL_ERR_FILE when the chunk
// is missing, its size changed since it was read, or the write fails.
int16_t RewriteChunk(TableFile* table, const char* tag, int16_t identifier, int32_t selector);
// Frees the held chunk buffer, if any.
void ReleaseChunk(TableFile* table);

// The records of a QXDB chunk as read: the version's record size and where each record's
// tone-table identifier lies.
struct RecordChunk {
    uint16_t version;
    uint32_t count;          // records of a known version; 0 for another version
    const uint8_t* records;  // the first record
    uint32_t record_size;
};
// Reads record chunk `identifier`. CAL_FAIL when its records do not fit in its data.
int16_t ReadRecordChunk(TableFile* table, int16_t identifier, RecordChunk* chunk, bool* missing);
// The tone-table identifier of record `index` (version 0 and 1: 32 bits; version 2: 16 bits
// widened with its sign).
int32_t RecordToneTableId(const RecordChunk& chunk, uint32_t index);

// The identification text of a table file, in a block of its own.
struct IdentText {
    MemBlock text;
    uint32_t length;
};
// Reads the identification text of file `name` in `directory`; CAL_ERR_FILE when the file
// cannot be opened or read or the text does not fit in the file, CAL_ERR_NO_MEMORY.
int16_t ReadIdentText(const char16_t* directory, const char* name, IdentText* ident);
bool IdentTextsEqual(const IdentText& a, const IdentText& b);

}  // namespace qxcal
