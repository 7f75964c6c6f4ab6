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
int16_t ReadField(FileSlot* slot, uint32_t* value) {
    uint8_t bytes[4];
    int16_t result = ReadExact(slot, bytes, sizeof bytes);
    if (result == CAL_OK) *value = LoadLe32(bytes);
    return result;
}

// True when `count` bytes from `offset` lie inside a file of `size` bytes.
bool fits(uint64_t offset, uint64_t count, uint64_t size) { return offset + count <= size; }

// Finds the chunk of kind `selector` with `identifier`: reads the directory offset from the
// header, the directory's entries, takes the first matching entry and reads the chunk's
// size. The file pointer is left at the chunk's first data byte.
int16_t LookupChunk(FileSlot* slot, int16_t identifier, int32_t selector, uint32_t* size,
                    bool* missing) {
    *missing = false;
    uint32_t fileLength = 0;
    uint32_t directory = 0;
    uint32_t count = 0;
    int16_t result = FileSize(slot, &fileLength);
    if (result == CAL_OK) result = SeekTo(slot, 0);
    if (result == CAL_OK) result = SeekTo(slot, static_cast<uint32_t>(selector));
    if (result == CAL_OK) result = ReadField(slot, &directory);
    if (result == CAL_OK) result = SeekTo(slot, directory);
    if (result == CAL_OK) result = ReadField(slot, &count);
    if (result != CAL_OK) return CAL_ERR_FILE;
    if (static_cast<int32_t>(count) <= 0) {
        *missing = true;
        return CAL_ERR_FILE;
    }
    if (!fits(uint64_t{directory} + 4, uint64_t{count} * kEntrySize, fileLength)) {
        return CAL_ERR_FILE;
    }
    MemBlock entries{};
    if (MemAllocate(&entries, count * kEntrySize) != CAL_OK) return CAL_ERR_NO_MEMORY;
    result = ReadExact(slot, entries.data, count * kEntrySize);
    bool found = false;
    uint32_t chunkOffset = 0;
    for (uint32_t i = 0; result == CAL_OK && i < count && !found; ++i) {
        const uint8_t* entry = entries.data + i * kEntrySize;
        if (LoadLe32(entry) == static_cast<uint32_t>(selector) &&
            static_cast<int16_t>(LoadLe16(entry + 4)) == identifier) {
            found = true;
            chunkOffset = LoadLe32(entry + 8);
        }
    }
    MemRelease(&entries);
    if (result != CAL_OK) return CAL_ERR_FILE;
    if (!found) {
        *missing = true;
        return CAL_ERR_FILE;
    }
    result = SeekTo(slot, chunkOffset);
    if (result == CAL_OK) result = ReadField(slot, size);
    if (result != CAL_OK) return CAL_ERR_FILE;
    return fits(uint64_t{chunkOffset} + 4, *size, fileLength) ? CAL_OK : CAL_ERR_FILE;
}

}  // namespace

int16_t ReadChunk(TableFile* table, const char* tag, int16_t identifier, int32_t selector,
                  bool* missing) {
    bool notFound = false;
    if (missing != nullptr) *missing = false;
    uint32_t size = 0;
    int16_t result = LookupChunk(&table->file, identifier, selector, &size, &notFound);
    if (missing != nullptr) *missing = notFound;
    if (result != CAL_OK) return result;
    ChunkRef& chunk = table->chunk;
    if (MemAllocate(&chunk.block, size) != CAL_OK) return CAL_ERR_NO_MEMORY;
    if (ReadExact(&table->file, chunk.block.data, size) != CAL_OK) {
        MemRelease(&chunk.block);
        return CAL_ERR_FILE;
    }
    std::memset(chunk.tag, 0, sizeof chunk.tag);
    std::memcpy(chunk.tag, tag, std::strlen(tag));
    chunk.identifier = identifier;
    chunk.selector = selector;
    chunk.size = static_cast<int32_t>(size);
    chunk.data = chunk.block.data;
    table->file.content = chunk.block;
    table->file.size = chunk.size;
    return CAL_OK;
}

int16_t RewriteChunk(TableFile* table, const char* /*tag*/, int16_t identifier, int32_t selector) {
    bool missing = false;
    uint32_t size = 0;
    if (LookupChunk(&table->file, identifier, selector, &size, &missing) != CAL_OK) {
        return CAL_ERR_FILE;
    }
    if (size != static_cast<uint32_t>(table->file.size)) return CAL_ERR_FILE;
    return WriteAll(&table->file, table->file.content.data, size);
}

void ReleaseChunk(TableFile* table) {
    MemRelease(&table->chunk.block);
    table->chunk.data = nullptr;
    table->chunk.size = 0;
    table->file.content = MemBlock{};
    table->file.size = 0;
}

int16_t ReadRecordChunk(TableFile* table, int16_t identifier, RecordChunk* chunk, bool* missing) {
    int16_t result = ReadChunk(table, "QXDB", identifier, kSelectorRecords, missing);
    if (result != CAL_OK) return result;
    const uint8_t* data = table->chunk.data;
    uint32_t size = static_cast<uint32_t>(table->chunk.size);
    if (size < kRecordHeader) return CAL_FAIL;
    chunk->version = static_cast<uint16_t>(LoadLe32(data) & 0xFFFFu);
    chunk->count = LoadLe32(data + 4);
    chunk->records = data + kRecordHeader;
    static constexpr uint32_t kRecordSizes[] = {164, 296, 300};
    if (chunk->version > 2) {
        chunk->count = 0;
        chunk->record_size = 0;
        return CAL_OK;
    }
    chunk->record_size = kRecordSizes[chunk->version];
    if (!fits(kRecordHeader, uint64_t{chunk->count} * chunk->record_size, size)) return CAL_FAIL;
    return CAL_OK;
}

int32_t RecordToneTableId(const RecordChunk& chunk, uint32_t index) {
    const uint8_t* record = chunk.records + uint64_t{index} * chunk.record_size;
    switch (chunk.version) {
        case 0:
            return static_cast<int32_t>(LoadLe32(record + 64));
        case 1:
            return static_cast<int32_t>(LoadLe32(record + 36));
        default:
            return static_cast<int16_t>(LoadLe16(record + 22));
    }
}

int16_t ReadIdentText(const char16_t* directory, const char* name, IdentText* ident) {
    FileSlot slot{};
    ident->length = 0;
    if (OpenRead(&slot, directory, name) != CAL_OK) return CAL_ERR_FILE;
    uint32_t fileLength = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
    int16_t result = FileSize(&slot, &fileLength);
    if (result == CAL_OK) result = SeekTo(&slot, 4);
    if (result == CAL_OK) result = ReadField(&slot, &offset);
    if (result == CAL_OK && !fits(offset, 8, fileLength)) result = CAL_ERR_FILE;
    if (result == CAL_OK) result = SeekTo(&slot, offset + 4);
    if (result == CAL_OK) result = ReadField(&slot, &length);
    if (result == CAL_OK && static_cast<int32_t>(length) > 0) {
        if (!fits(uint64_t{offset} + 8, length, fileLength)) {
            result = CAL_ERR_FILE;
        } else if (MemAllocate(&ident->text, length) != CAL_OK) {
            result = CAL_ERR_NO_MEMORY;
        } else {
            result = ReadExact(&slot, ident->text.data, length);
            if (result == CAL_OK) ident->length = length;
        }
    }
    CloseFile(&slot);
    return result;
}

bool IdentTextsEqual(const IdentText& a, const IdentText& b) {
    return a.length == b.length &&
           (a.length == 0 || std::memcmp(a.text.data, b.text.data, a.length) == 0);
}

}  // namespace qxcal
