// Builds synthetic table files: header, identification block, QXDB and QXHT directories and
// chunks, in the little-endian layout that calibrate reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qxtest {

using Bytes = std::vector<uint8_t>;

inline void put32(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put16(Bytes& b, size_t at, uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline uint32_t get32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}
inline uint16_t get16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

constexpr uint32_t kRecordKind = 8;
constexpr uint32_t kToneKind = 20;
constexpr uint32_t kStructuredMark = 0x50178516u;
constexpr uint32_t kArrayOf256 = 0x44000100u;

// A 256-entry table whose entries tell table and entry apart: seed * 256 + i (mod 2^16).
inline std::vector<uint16_t> patternTable(uint16_t seed) {
    std::vector<uint16_t> t(256);
    for (int i = 0; i < 256; ++i) t[i] = static_cast<uint16_t>(seed * 256 + i * 7 + 3);
    return t;
}

inline void putTable(Bytes& b, size_t at, const std::vector<uint16_t>& t) {
    for (int i = 0; i < 256; ++i) put16(b, at + 2 * i, t[i]);
}
inline std::vector<uint16_t> getTable(const Bytes& b, size_t at) {
    std::vector<uint16_t> t(256);
    for (int i = 0; i < 256; ++i) t[i] = get16(b, at + 2 * i);
    return t;
}

// Record chunk data: version, count, a field not read, then records of the version's size
// filled with a byte pattern and carrying the tone-table identifiers.
inline Bytes recordChunk(uint32_t version, const std::vector<int32_t>& ids,
                         uint32_t countOverride = 0xFFFFFFFFu) {
    static const uint32_t sizes[] = {164, 296, 300};
    uint32_t size = version <= 2 ? sizes[version] : 100;
    Bytes b(12 + size * ids.size());
    for (size_t i = 12; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 13);
    put32(b, 0, version | 0xAB0000u);  // only the low 16 bits name the version
    put32(b, 4, countOverride != 0xFFFFFFFFu ? countOverride : uint32_t(ids.size()));
    put32(b, 8, 0x12345678u);
    for (size_t r = 0; r < ids.size(); ++r) {
        size_t at = 12 + r * size;
        if (version == 0) put32(b, at + 64, uint32_t(ids[r]));
        if (version == 1) put32(b, at + 36, uint32_t(ids[r]));
        if (version == 2) put16(b, at + 22, uint16_t(ids[r]));
    }
    return b;
}

// Plain tone-table chunk: `count` tables, table i = patternTable(seed + i).
inline Bytes plainToneChunk(int count, uint16_t seed) {
    Bytes b(512 * count);
    for (int i = 0; i < count; ++i) putTable(b, 512 * i, patternTable(uint16_t(seed + i)));
    return b;
}

// One item of a structured tone-table chunk.
struct Item {
    uint32_t tag;
    uint32_t value;  // for table blocks: filled in with the block's offset when 0xFFFFFFFF
};
constexpr uint32_t kCountTag = 0xF8000001u;
constexpr uint32_t kIgnoredTag = 0x9A000002u;
constexpr uint32_t kBlockTag = 0xDC000003u;

// A table block of a structured chunk.
struct Block {
    uint32_t slot;
    uint32_t slotTag = 0xF8000010u;
    uint32_t descriptor = kArrayOf256;
    uint16_t seed = 0;
};

// Structured tone-table chunk: header, items, then each block (64 bytes of fields, its
// table right behind at table offset 64). Block items take the offsets of the blocks in
// order.
inline Bytes structuredToneChunk(const std::vector<Item>& items, const std::vector<Block>& blocks) {
    size_t blocksAt = 16 + 8 * items.size();
    Bytes b(blocksAt + blocks.size() * (64 + 512));
    put32(b, 0, kStructuredMark);
    put32(b, 4, 0x01020304u);
    put32(b, 8, uint32_t(items.size()));
    size_t block = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        uint32_t value = items[i].value;
        if ((items[i].tag >> 24) == 0xDC && value == 0xFFFFFFFFu) {
            value = uint32_t(blocksAt + block * (64 + 512));
            ++block;
        }
        put32(b, 16 + 8 * i, items[i].tag);
        put32(b, 16 + 8 * i + 4, value);
    }
    for (size_t k = 0; k < blocks.size(); ++k) {
        size_t at = blocksAt + k * (64 + 512);
        put32(b, at + 24, blocks[k].slotTag);
        put32(b, at + 28, blocks[k].slot);
        put32(b, at + 56, blocks[k].descriptor);
        put32(b, at + 60, 64);
        putTable(b, at + 64, patternTable(blocks[k].seed));
    }
    return b;
}

// Offset of block k's table in a structured chunk built above.
inline size_t structuredTableAt(size_t itemCount, size_t k) {
    return 16 + 8 * itemCount + k * (64 + 512) + 64;
}

// A whole table file.
class TableFileBuilder {
  public:
    explicit TableFileBuilder(std::string ident = "QX test tables 1") : ident_(std::move(ident)) {}

    // Adds a chunk; `directory` is the kind of the directory its entry goes into, `kind`
    // the kind the entry states.
    TableFileBuilder& chunk(uint32_t directory, int16_t id, Bytes data, uint32_t kind = 0) {
        chunks_.push_back({directory, kind == 0 ? directory : kind, id, std::move(data)});
        return *this;
    }
    TableFileBuilder& records(int16_t id, uint32_t version, const std::vector<int32_t>& ids) {
        return chunk(kRecordKind, id, recordChunk(version, ids));
    }
    TableFileBuilder& tones(int16_t id, Bytes data) {
        return chunk(kToneKind, id, std::move(data));
    }

    // Lays out the file; `chunkAt` receives the file offset of each chunk's data.
    Bytes build(std::vector<size_t>* chunkAt = nullptr) const {
        Bytes b(24);
        put32(b, 0, 0x46545851u);
        put32(b, 12, 0xDEADBEEFu);
        put32(b, 16, 0xCAFEF00Du);
        size_t ident = b.size();
        put32(b, 4, uint32_t(ident));
        put32(b, ident, 0x11111111u);
        put32(b, ident + 4, uint32_t(ident_.size()));
        b.insert(b.end(), ident_.begin(), ident_.end());
        std::vector<size_t> entryAt(chunks_.size());
        for (uint32_t dir : {kRecordKind, kToneKind}) {
            size_t at = b.size();
            put32(b, dir, uint32_t(at));
            uint32_t count = 0;
            for (const auto& c : chunks_) count += c.directory == dir;
            put32(b, at, count);
            b.resize(at + 4 + 12 * count);
            size_t e = at + 4;
            for (size_t i = 0; i < chunks_.size(); ++i) {
                if (chunks_[i].directory != dir) continue;
                put32(b, e, chunks_[i].kind);
                put16(b, e + 4, uint16_t(chunks_[i].id));
                put16(b, e + 6, 0x7777);
                entryAt[i] = e;
                e += 12;
            }
        }
        if (chunkAt) chunkAt->clear();
        for (size_t i = 0; i < chunks_.size(); ++i) {
            size_t at = b.size();
            put32(b, entryAt[i] + 8, uint32_t(at));
            put32(b, at, uint32_t(chunks_[i].data.size()));
            b.insert(b.end(), chunks_[i].data.begin(), chunks_[i].data.end());
            if (chunkAt) chunkAt->push_back(at + 4);
        }
        return b;
    }

  private:
    struct Chunk {
        uint32_t directory;
        uint32_t kind;
        int16_t id;
        Bytes data;
    };
    std::string ident_;
    std::vector<Chunk> chunks_;
};

}  // namespace qxtest
