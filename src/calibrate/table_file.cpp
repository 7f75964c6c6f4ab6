// calibrate: chunk lookup, reading and rewriting, record chunks and identification texts.
#include "table_file.h"

#include <cstring>

namespace qxcal {
namespace {

// Finds chunks of an open table file through its directories, loads them into a buffer and writes
// them back in place. readChunk and rewriteChunk share one lookup, which leaves the file pointer
// on the chunk's data. The loaded block is held in table->chunk and mirrored in table->file, so
// the order is read, edit, rewrite, release. readRecordChunk builds on readChunk and hands out
// pointers into that held block. readIdentText stands apart and works on a file slot it opens and
// closes itself.
constexpr uint32_t kEntrySize = 12;
constexpr uint32_t kRecordHeader = 12;

// Reads one little-endian 32-bit field at the file pointer.
int16_t readField(FileSlot* slot, uint32_t* value) {
    uint8_t bytes[4];
    int16_t result = readExact(slot, bytes, sizeof bytes);
    if (result == CAL_OK) *value = loadLe32(bytes);
    return result;
}

// True when `count` bytes from `offset` lie inside a file of `size` bytes.
bool fits(uint64_t offset, uint64_t count, uint64_t size) { return offset + count <= size; }

// Finds the chunk of kind `selector` with `identifier`: reads the directory offset from the
// header, the directory's entries, takes the first matching entry and reads the chunk's
// size. The file pointer is left at the chunk's first data byte.
int16_t lookupChunk(FileSlot* slot, int16_t identifier, int32_t selector, uint32_t* size,
                    bool* missing) {
    *missing = false;
    uint32_t fileLength = 0;
    uint32_t directory = 0;
    uint32_t count = 0;
    int16_t result = fileSize(slot, &fileLength);
    if (result == CAL_OK) result = seekTo(slot, 0);
    // The selector doubles as a header position: 8 holds the record directory's offset, 20 the
    // tone-table directory's.
    if (result == CAL_OK) result = seekTo(slot, static_cast<uint32_t>(selector));
    if (result == CAL_OK) result = readField(slot, &directory);
    if (result == CAL_OK) result = seekTo(slot, directory);
    if (result == CAL_OK) result = readField(slot, &count);
    if (result != CAL_OK) return CAL_ERR_FILE;
    // A count of zero, or one negative as a signed number, means an empty directory and is
    // reported as missing, which lets a caller skip the chunk.
    if (static_cast<int32_t>(count) <= 0) {
        *missing = true;
        return CAL_ERR_FILE;
    }
    // The product is taken in 64 bits: 0x20000000 entries need 0x180000000 bytes, which 32 bits
    // would cut to 0x80000000. Once this passes, the 32-bit products below cannot wrap.
    if (!fits(uint64_t{directory} + 4, uint64_t{count} * kEntrySize, fileLength)) {
        return CAL_ERR_FILE;
    }
    MemBlock entries{};
    if (memAllocate(&entries, count * kEntrySize) != CAL_OK) return CAL_ERR_NO_MEMORY;
    result = readExact(slot, entries.data, count * kEntrySize);
    bool found = false;
    uint32_t chunkOffset = 0;
    for (uint32_t i = 0; result == CAL_OK && i < count && !found; ++i) {
        const uint8_t* entry = entries.data + i * kEntrySize;
        // An entry holds the kind at 0, the 16-bit identifier at 4 and the chunk's offset at 8.
        if (loadLe32(entry) == static_cast<uint32_t>(selector) &&
            static_cast<int16_t>(loadLe16(entry + 4)) == identifier) {
            found = true;
            chunkOffset = loadLe32(entry + 8);
        }
    }
    memRelease(&entries);
    if (result != CAL_OK) return CAL_ERR_FILE;
    if (!found) {
        *missing = true;
        return CAL_ERR_FILE;
    }
    result = seekTo(slot, chunkOffset);
    if (result == CAL_OK) result = readField(slot, size);
    if (result != CAL_OK) return CAL_ERR_FILE;
    // The size field itself takes 4 bytes, so the data starts at chunkOffset + 4.
    return fits(uint64_t{chunkOffset} + 4, *size, fileLength) ? CAL_OK : CAL_ERR_FILE;
}

}  // namespace

int16_t readChunk(TableFile* table, const char* tag, int16_t identifier, int32_t selector,
                  bool* missing) {
    bool notFound = false;
    if (missing != nullptr) *missing = false;
    uint32_t size = 0;
    int16_t result = lookupChunk(&table->file, identifier, selector, &size, &notFound);
    if (missing != nullptr) *missing = notFound;
    if (result != CAL_OK) return result;
    ChunkRef& chunk = table->chunk;
    if (memAllocate(&chunk.block, size) != CAL_OK) return CAL_ERR_NO_MEMORY;
    if (readExact(&table->file, chunk.block.data, size) != CAL_OK) {
        memRelease(&chunk.block);
        return CAL_ERR_FILE;
    }
    std::memset(chunk.tag, 0, sizeof chunk.tag);
    // The tag must fit in chunk.tag; the zeros written before it fill the rest.
    std::memcpy(chunk.tag, tag, std::strlen(tag));
    chunk.identifier = identifier;
    chunk.selector = selector;
    chunk.size = static_cast<int32_t>(size);
    chunk.data = chunk.block.data;
    // Both members now refer to one block, so edits through chunk.data are what rewriteChunk
    // writes.
    table->file.content = chunk.block;
    table->file.size = chunk.size;
    return CAL_OK;
}

// Looks the chunk up again because reading it moved the file pointer past its data.
int16_t rewriteChunk(TableFile* table, const char* /*tag*/, int16_t identifier, int32_t selector) {
    bool missing = false;
    uint32_t size = 0;
    if (lookupChunk(&table->file, identifier, selector, &size, &missing) != CAL_OK) {
        return CAL_ERR_FILE;
    }
    // Equal sizes keep the write within the chunk's own data.
    if (size != static_cast<uint32_t>(table->file.size)) return CAL_ERR_FILE;
    return writeAll(&table->file, table->file.content.data, size);
}

// Frees the block once, through chunk.block; file.content is only cleared because it refers to the
// same memory.
void releaseChunk(TableFile* table) {
    memRelease(&table->chunk.block);
    table->chunk.data = nullptr;
    table->chunk.size = 0;
    table->file.content = MemBlock{};
    table->file.size = 0;
}

// chunk->records points into the held buffer and is valid until releaseChunk. The CAL_FAIL returns
// leave that buffer held, so the caller releases it on failure too.
int16_t readRecordChunk(TableFile* table, int16_t identifier, RecordChunk* chunk, bool* missing) {
    int16_t result = readChunk(table, "QXDB", identifier, kSelectorRecords, missing);
    if (result != CAL_OK) return result;
    const uint8_t* data = table->chunk.data;
    uint32_t size = static_cast<uint32_t>(table->chunk.size);
    if (size < kRecordHeader) return CAL_FAIL;
    chunk->version = static_cast<uint16_t>(loadLe32(data) & 0xFFFFu);
    chunk->count = loadLe32(data + 4);
    chunk->records = data + kRecordHeader;
    static constexpr uint32_t kRecordSizes[] = {164, 296, 300};
    // An unknown version succeeds with no records, so loops over count do nothing.
    if (chunk->version > 2) {
        chunk->count = 0;
        chunk->record_size = 0;
        return CAL_OK;
    }
    chunk->record_size = kRecordSizes[chunk->version];
    // For example, 10 records of version 1 need 12 + 10 * 296 = 2972 bytes.
    if (!fits(kRecordHeader, uint64_t{chunk->count} * chunk->record_size, size)) return CAL_FAIL;
    return CAL_OK;
}

// The index must be below chunk.count; it is not checked here.
int32_t recordToneTableId(const RecordChunk& chunk, uint32_t index) {
    const uint8_t* record = chunk.records + uint64_t{index} * chunk.record_size;
    switch (chunk.version) {
        case 0:
            return static_cast<int32_t>(loadLe32(record + 64));
        case 1:
            return static_cast<int32_t>(loadLe32(record + 36));
        default:
            // The sign is kept, so 0xFFFF gives -1.
            return static_cast<int16_t>(loadLe16(record + 22));
    }
}

int16_t readIdentText(const char16_t* directory, const char* name, IdentText* ident) {
    FileSlot slot{};
    ident->length = 0;
    if (openRead(&slot, directory, name) != CAL_OK) return CAL_ERR_FILE;
    uint32_t fileLength = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
    int16_t result = fileSize(&slot, &fileLength);
    if (result == CAL_OK) result = seekTo(&slot, 4);
    if (result == CAL_OK) result = readField(&slot, &offset);
    // Covers the 8 bytes before the text, and also keeps offset + 4 from wrapping.
    if (result == CAL_OK && !fits(offset, 8, fileLength)) result = CAL_ERR_FILE;
    if (result == CAL_OK) result = seekTo(&slot, offset + 4);
    if (result == CAL_OK) result = readField(&slot, &length);
    // A zero or negative length counts as no text: the result is CAL_OK with ident->length 0.
    if (result == CAL_OK && static_cast<int32_t>(length) > 0) {
        if (!fits(uint64_t{offset} + 8, length, fileLength)) {
            result = CAL_ERR_FILE;
        } else if (memAllocate(&ident->text, length) != CAL_OK) {
            result = CAL_ERR_NO_MEMORY;
        } else {
            result = readExact(&slot, ident->text.data, length);
            // Set only after a full read, so a failed one leaves the length 0.
            if (result == CAL_OK) ident->length = length;
        }
    }
    closeFile(&slot);
    return result;
}

bool identTextsEqual(const IdentText& a, const IdentText& b) {
    // Empty texts compare equal without touching their blocks, which were never allocated.
    return a.length == b.length &&
           (a.length == 0 || std::memcmp(a.text.data, b.text.data, a.length) == 0);
}

}  // namespace qxcal
