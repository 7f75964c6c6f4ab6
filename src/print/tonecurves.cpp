/*
 * Loads a whole table file into memory, follows its first usable record to a tone-table chunk and
 * turns that chunk's 16-bit entries into curves from 0 to 1. ReadToneCurves drives this:
 * FirstToneTable gives the identifier, TableFile::Find the chunk, and TableAt a curve for each
 * slot, from either plain tables or a structured list of blocks. Offsets come from the file
 * itself, so each read is checked against the file's end and a bad one ends in an Error.
 * ThroughCurve then applies a finished curve to an ink.
 */
#include "tonecurves.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>

#include "qxcore/print.h"

namespace qxprint::detail {
namespace {

// A table file larger than this is not one.
constexpr std::streamsize kMaxTableFile = 16 << 20;

// The header's directory pointers, which are also the kinds' selectors.
constexpr std::uint32_t kRecordKind = 8, kToneKind = 20;
// An entry holds the kind at 0, the 16-bit identifier at 4 and the chunk's file offset at 8.
constexpr std::size_t kDirectoryEntry = 12;
// Record chunks are 1000 + n, looked through in this order (the calibration's own).
constexpr int kRecordChunkBase = 1000;
constexpr int kRecordChunks[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,  12,  13,  14,
                                 15, 16, 17, 18, 20, 21, 22, 24, 25, 26, 27, 100, 101, 102, 128};
// Record layouts by version: the size of a record and where its tone-table identifier lies.
struct RecordLayout {
    std::size_t size, idOffset;
    bool wide;  // a 32-bit identifier; else 16 bits with its sign
};
// The index is the record chunk's version. In version 2 the first record's identifier is the 16
// bits at 12 + 22 = 34 from the start of the chunk's data.
constexpr RecordLayout kLayouts[] = {{164, 64, true}, {296, 36, true}, {300, 22, false}};
constexpr std::size_t kRecordsStart = 12;

constexpr int kEntries = 256;
constexpr std::size_t kTableBytes = kEntries * 2;
constexpr double kFullEntry = 4080;  // 255 x 16: full cover
constexpr int kSlots = 4;            // K, Y, M, C

// The structured tone-table chunk.
constexpr std::uint32_t kStructured = 0x50178516;
constexpr std::size_t kItemsStart = 16, kItemBytes = 8;
constexpr std::uint32_t kCountItem = 0xF8, kIgnoredItem = 0x9A, kBlockItem = 0xDC;
constexpr std::uint32_t kMaxBlocks = 7;
constexpr std::size_t kSlotTag = 24, kSlotNumber = 28, kDescriptor = 56, kTableOffset = 60;
constexpr std::uint32_t kTableDescriptor = 0x44000100;  // 256 entries of 16 bits

class TableFile {
  public:
    explicit TableFile(std::string path) : path_(std::move(path)) {
        std::ifstream in(path_, std::ios::binary);
        if (!in) Fail("cannot read the tone-table file");
        char buffer[1 << 16];
        // The last, short read sets the stream's fail state but still has bytes to keep, hence the
        // test of gcount.
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
            bytes_.insert(bytes_.end(), buffer, buffer + in.gcount());
            if (static_cast<std::streamsize>(bytes_.size()) > kMaxTableFile)
                Fail("too large for a tone-table file");
        }
    }

    [[noreturn]] void Fail(const std::string& what) const { throw Error(path_ + ": " + what); }

    std::uint32_t U32(std::size_t at) const {
        // Comparing by subtraction, once at is known to be within the file, keeps a huge offset
        // from wrapping round as at + 4 could.
        if (at > bytes_.size() || bytes_.size() - at < 4)
            Fail("a field lies beyond the file's end");
        return std::uint32_t{bytes_[at]} | std::uint32_t{bytes_[at + 1]} << 8 |
               std::uint32_t{bytes_[at + 2]} << 16 | std::uint32_t{bytes_[at + 3]} << 24;
    }
    std::uint16_t U16(std::size_t at) const {
        if (at > bytes_.size() || bytes_.size() - at < 2)
            Fail("a field lies beyond the file's end");
        return static_cast<std::uint16_t>(bytes_[at] | bytes_[at + 1] << 8);
    }

    // The data of the first chunk of a kind with an identifier: its offset and size.
    struct Chunk {
        std::size_t at, size;
    };
    std::optional<Chunk> Find(std::uint32_t kind, std::int16_t id) const {
        const std::size_t directory = U32(kind);
        // A count with its top bit set becomes negative and finds nothing; one too large runs into
        // the bounds check of U32.
        const auto count = static_cast<std::int32_t>(U32(directory));
        for (std::int32_t i = 0; i < count; ++i) {
            const std::size_t entry = directory + 4 + kDirectoryEntry * static_cast<std::size_t>(i);
            if (U32(entry) != kind || static_cast<std::int16_t>(U16(entry + 4)) != id) continue;
            const std::size_t at = U32(entry + 8);
            const std::size_t size = U32(at);
            // Reading the size at this offset has already shown that at + 4 is within the file, so
            // the subtraction cannot go below zero.
            if (bytes_.size() - at - 4 < size) Fail("a chunk reaches beyond the file's end");
            return Chunk{at + 4, size};
        }
        return std::nullopt;
    }

  private:
    std::string path_;
    std::vector<std::uint8_t> bytes_;
};

// The tone-table identifier of the first record of the first record chunk there is.
std::optional<std::int32_t> FirstToneTable(const TableFile& file) {
    for (int n : kRecordChunks) {
        const auto chunk = file.Find(kRecordKind, static_cast<std::int16_t>(kRecordChunkBase + n));
        // A chunk that is absent, too short for its header, of an unknown version or with zero in
        // its second field is passed over for the next number; one that passes these tests but is
        // too short for a record is an error.
        if (!chunk || chunk->size < kRecordsStart) continue;
        const std::uint32_t version = file.U32(chunk->at) & 0xFFFF;
        if (version >= std::size(kLayouts) || file.U32(chunk->at + 4) == 0) continue;
        const RecordLayout& layout = kLayouts[version];
        if (chunk->size < kRecordsStart + layout.size)
            file.Fail("a record chunk holds no whole record");
        const std::size_t id = chunk->at + kRecordsStart + layout.idOffset;
        return layout.wide ? static_cast<std::int32_t>(file.U32(id))
                           : static_cast<std::int16_t>(file.U16(id));
    }
    return std::nullopt;
}

// Entries above 4080 are held at full cover: 2040 gives 0.5, and both 4080 and 4096 give 1.
std::vector<double> TableAt(const TableFile& file, std::size_t at) {
    std::vector<double> curve(kEntries);
    for (int i = 0; i < kEntries; ++i)
        curve[i] = std::min(1.0, file.U16(at + 2 * static_cast<std::size_t>(i)) / kFullEntry);
    return curve;
}

}  // namespace

ToneCurves ReadToneCurves(const std::string& path) {
    const TableFile file(path);
    const std::optional<std::int32_t> id = FirstToneTable(file);
    if (!id) file.Fail("no record names a tone table");
    // Directory identifiers have 16 bits, so just the low half of a wide identifier takes part in
    // the search.
    const auto chunk = file.Find(kToneKind, static_cast<std::int16_t>(*id & 0xFFFF));
    if (!chunk) file.Fail("no tone-table chunk " + std::to_string(*id));
    // Turns an offset within the chunk into one within the file, after checking that the bytes
    // wanted lie inside the chunk. The reads of U16 and U32 alone would let a table run on into
    // the data after it.
    auto within = [&](std::size_t offset, std::size_t bytes) {
        if (offset > chunk->size || chunk->size - offset < bytes)
            file.Fail("tone-table chunk " + std::to_string(*id) + " is cut short");
        return chunk->at + offset;
    };
    ToneCurves curves;
    if (file.U32(within(0, 4)) != kStructured) {
        // Tables back to back, as many as the identifier's hundred says.
        const int tables = *id >= 1200 && *id < 1300   ? 4
                           : *id >= 1300 && *id < 1400 ? 6
                           : *id >= 1400 && *id < 1500 ? 7
                                                       : 0;
        if (tables == 0) file.Fail("tone-table chunk " + std::to_string(*id) + " has no layout");
        // The first four tables are taken whichever hundred it is: slot 2 starts at 2 x 512 =
        // 1024.
        for (int slot = 0; slot < kSlots; ++slot)
            curves[slot] = TableAt(file, within(kTableBytes * slot, kTableBytes));
        return curves;
    }
    // Items: the count of table blocks, then the blocks' offsets.
    const std::uint32_t items = file.U32(within(8, 4));
    std::optional<std::uint32_t> count;
    std::vector<std::size_t> blocks;
    for (std::uint32_t i = 0; i < items; ++i) {
        const std::size_t item = within(kItemsStart + kItemBytes * i, kItemBytes);
        // An item's kind is the top byte of its first word, and its value is the second word.
        const std::uint32_t kind = file.U32(item) >> 24, value = file.U32(item + 4);
        if (kind == kIgnoredItem) continue;
        if (kind == kCountItem && value <= kMaxBlocks) {
            count = value;
        } else if (kind == kBlockItem && count && blocks.size() < *count) {
            // A block is accepted only after the count item and up to that count, so the order of
            // the items matters.
            blocks.push_back(value);
        } else {
            file.Fail("tone-table chunk " + std::to_string(*id) + " has a layout error");
        }
    }
    for (std::size_t block : blocks) {
        // The block's fields up to and including its table offset, 64 bytes, must lie in the chunk
        // before they are read.
        const std::size_t at = within(block, kTableOffset + 4);
        if (file.U32(at + kSlotTag) >> 24 != kCountItem ||
            file.U32(at + kDescriptor) != kTableDescriptor) {
            file.Fail("tone-table chunk " + std::to_string(*id) + " has a layout error");
        }
        // Slots above 3 are passed over, and a slot that no block names keeps an empty curve,
        // which ThroughCurve treats as no change. If two blocks name one slot, the later one
        // stands.
        const std::uint32_t slot = file.U32(at + kSlotNumber);
        if (slot < kSlots)
            curves[slot] = TableAt(file, within(block + file.U32(at + kTableOffset), kTableBytes));
    }
    return curves;
}

// With 256 entries, ink 0.5 lies at position 127.5, halfway between entries 127 and 128. A curve
// of fewer than two entries returns the ink as given, without clamping.
double ThroughCurve(const std::vector<double>& curve, double ink) {
    if (curve.size() < 2) return ink;
    const double pos = std::clamp(ink, 0.0, 1.0) * static_cast<double>(curve.size() - 1);
    // At ink 1 the position is 255 but i stays at 254, so that i + 1 exists; the fraction is then
    // 1 and gives the last entry.
    const std::size_t i = std::min(curve.size() - 2, static_cast<std::size_t>(pos));
    return curve[i] + (curve[i + 1] - curve[i]) * (pos - static_cast<double>(i));
}

}  // namespace qxprint::detail
