// The QXTABLE data: 5 rows (quality) x 9 columns (media) x 4 bytes (K, Y, M, C).
//
// This table is the one source of the 180 resource bytes: POSIX builds compile it in, and
// qxtable_bin writes it out as the binary file that qxtable.rc embeds on Windows.
// A byte: bits 0-3 bits per pixel (1, 2 or 4); bit 7 of the K byte asks for the colour delay;
// bits 4, 5, 6 select dot-pattern mode 1, 2 or 3 (bit 4 first).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qxro::resource {

inline constexpr int kTableRows = 5;
inline constexpr int kTableColumns = 9;
inline constexpr int kTablePlanes = 4;
inline constexpr std::size_t kTableSize = kTableRows * kTableColumns * kTablePlanes;

namespace detail {
// One cell written as 0xKKYYMMCC.
constexpr std::array<std::uint8_t, kTableSize> Unpack(
    const std::uint32_t (&cells)[kTableRows][kTableColumns]) {
    std::array<std::uint8_t, kTableSize> bytes{};
    for (int r = 0; r < kTableRows; ++r)
        for (int c = 0; c < kTableColumns; ++c)
            for (int p = 0; p < kTablePlanes; ++p)
                bytes[(r * kTableColumns + c) * kTablePlanes + p] =
                    static_cast<std::uint8_t>(cells[r][c] >> (8 * (3 - p)));
    return bytes;
}

// clang-format off
constexpr std::uint32_t kCells[kTableRows][kTableColumns] = {
    // col 0     col 1       col 2       col 3       col 4       col 5       col 6       col 7       col 8
    {0x01010101, 0x01010101, 0x01010101, 0x01010101, 0x01010101, 0x01010101, 0x01010101, 0x01010101, 0x01010101},
    {0x01011212, 0x01011212, 0x01011212, 0x01011212, 0x01011212, 0x01011212, 0x01011212, 0x01011212, 0x01011212},
    {0x01011212, 0x81828282, 0x81828282, 0x01020202, 0x01020202, 0x01020202, 0x01020202, 0x01020202, 0x01020202},
    {0x81828282, 0x01020202, 0x81828282, 0x01020202, 0x01020202, 0x01020202, 0x01020202, 0x01020202, 0x01020202},
    {0x01444444, 0x01444444, 0x01444444, 0x01444444, 0x01444444, 0x01020202, 0x01444444, 0x01020202, 0x01444444},
};
// clang-format on
}  // namespace detail

inline constexpr std::array<std::uint8_t, kTableSize> kQxTable = detail::Unpack(detail::kCells);

// Every byte of the table names 1, 2 or 4 bits per pixel and no bits outside the known ones.
constexpr bool TableIsWellFormed() {
    for (std::uint8_t b : kQxTable) {
        const int bits = b & 0x0F;
        if (bits != 1 && bits != 2 && bits != 4) return false;
        if ((b & 0x70) != 0 && (b & 0x70) != 0x10 && (b & 0x70) != 0x20 && (b & 0x70) != 0x40)
            return false;
    }
    return true;
}
static_assert(kQxTable.size() == 180);
static_assert(TableIsWellFormed());
static_assert(kQxTable[0] == 0x01 && kQxTable[((2 * 9) + 1) * 4] == 0x81 &&
              kQxTable[((4 * 9) + 0) * 4 + 1] == 0x44 && kQxTable[179] == 0x44);

// Table row chosen by the job's quality code: 15 -> 1, 10 -> 2, 5 -> 3, 0 -> 4, others -> 0.
constexpr int TableRow(int qualityCode) {
    switch (qualityCode) {
        case 15:
            return 1;
        case 10:
            return 2;
        case 5:
            return 3;
        case 0:
            return 4;
        default:
            return 0;
    }
}

// Table column chosen by the job's media code (unknown codes take column 0).
constexpr int TableColumn(int mediaCode) {
    switch (mediaCode) {
        case 7:
        case 8:
            return 1;
        case 1:
            return 2;
        case 18:
            return 3;
        case 15:
        case 22:
        case 24:
        case 28:
            return 4;
        case 21:
            return 5;
        case 16:
            return 6;
        case 26:
        case 29:
            return 7;
        case 27:
            return 8;
        default:
            return 0;
    }
}
static_assert(TableRow(15) == 1 && TableRow(3) == 0 && TableColumn(29) == 7 &&
              TableColumn(2) == 0);

}  // namespace qxro::resource
