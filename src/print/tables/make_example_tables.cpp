// Writes the example tone-table file qxtone40.tbl that the print library installs, with
// calibrate's table file builder: one record chunk naming a tone-table chunk for every
// group of built-in curves, and each tone-table chunk four identity tables (K, Y, M, C), so
// that a calibration of it shows plainly which slots it replaced.
//
// Usage: qx-example-tables OUTPUT.tbl
#include <cstdio>
#include <vector>

#include "table_builder.h"

namespace {

// The tone-table chunks that have built-in curves.
constexpr int kToneGroups[] = {1200, 1201, 1202, 1204, 1206, 1207, 1208, 1209, 1216};
constexpr int kSlots = 4;           // K, Y, M, C
constexpr int kEntries = 256;       // entries of a tone table
constexpr int kIdentityStep = 16;   // the identity table: entry i = 16 i
constexpr int kRecordChunk = 1000;  // record chunk 0
constexpr int kRecordVersion = 0;

qxtest::Bytes IdentityChunk() {
    qxtest::Bytes data(static_cast<std::size_t>(kSlots) * kEntries * 2);
    for (int slot = 0; slot < kSlots; ++slot) {
        for (int i = 0; i < kEntries; ++i) {
            qxtest::put16(data, static_cast<std::size_t>(slot * kEntries + i) * 2,
                          static_cast<uint16_t>(kIdentityStep * i));
        }
    }
    return data;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qx-example-tables OUTPUT.tbl\n");
        return 2;
    }
    qxtest::TableFileBuilder builder("qxcore example tone tables: identity curves, K Y M C");
    std::vector<int32_t> ids(std::begin(kToneGroups), std::end(kToneGroups));
    builder.records(kRecordChunk, kRecordVersion, ids);
    for (int group : kToneGroups) builder.tones(static_cast<int16_t>(group), IdentityChunk());
    const qxtest::Bytes file = builder.build();
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    written = std::fclose(out) == 0 && written;
    if (!written) std::perror(argv[1]);
    return written ? 0 : 1;
}
