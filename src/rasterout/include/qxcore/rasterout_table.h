// rasterout (C++): the QXTABLE data, 5 rows (quality) x 9 columns (media) x 4 bytes (K, Y, M,
// C), and the raster set-up's choice from it. The library's set-up and the front ends that
// must know how the planes are sent (bits per pixel, dot-pattern mode, ring size) both use
// ChooseSetUp, so the choice has one home.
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
static_assert(TableRow(15) == 1 && TableRow(3) == 0 && TableColumn(29) == 7 && TableColumn(2) == 0);

// Dot-pattern mode from a table byte: bit 4, 5, 6 select 1, 2, 3 in that order.
constexpr int PatternModeOf(std::uint8_t b) {
    return (b & 0x10) ? 1 : (b & 0x20) ? 2 : (b & 0x40) ? 3 : 0;
}

// What a page's raster set-up takes from the table and the job's settings: the row and column,
// each plane's bits per pixel and dot-pattern mode (quality row 1 in the first three columns
// prints every plane at 1 bit without patterns unless the depth flag is set), the colour delay
// (asked by bit 7 of the K byte, kept off by either delay-off flag except on media 1) and the
// ring it needs (19 bands in continuous mode, else 10), and the band height (8 lines at 300 dpi
// or in continuous mode, 16 at 600 dpi, else 1).
struct SetUpChoice {
    int row = 0, column = 0;
    int bits[kTablePlanes] = {};
    int patternMode[kTablePlanes] = {};
    int ringSize = 1;
    int bandHeight = 1;
};

struct SetUpSettings {
    int qualityCode, mediaCode, depthFlag, delayOffFlag1, delayOffFlag2, continuousFlag, resolution;
};

// `table` holds the kTableSize bytes (the library's resource, or kQxTable).
constexpr SetUpChoice ChooseSetUp(const std::uint8_t* table, const SetUpSettings& s) {
    SetUpChoice c;
    c.row = TableRow(s.qualityCode);
    c.column = TableColumn(s.mediaCode);
    const std::uint8_t* cell = table + (c.row * kTableColumns + c.column) * kTablePlanes;
    const bool oneBit = s.depthFlag == 0 && c.row == 1 && c.column <= 2;
    for (int p = 0; p < kTablePlanes; ++p) {
        c.bits[p] = oneBit ? 1 : (cell[p] & 0x0F);
        c.patternMode[p] = oneBit ? 0 : PatternModeOf(cell[p]);
    }
    const bool delay = (cell[0] & 0x80) != 0 &&
                       (s.mediaCode == 1 || (s.delayOffFlag1 != 1 && s.delayOffFlag2 != 1));
    c.ringSize = !delay ? 1 : s.continuousFlag == 1 ? 19 : 10;
    c.bandHeight = (s.resolution == 300 || s.continuousFlag == 1) ? 8
                   : s.resolution == 600                          ? 16
                                                                  : 1;
    return c;
}
static_assert(ChooseSetUp(kQxTable.data(), {10, 0, 0, 0, 0, 2, 600}).ringSize == 1 &&
              ChooseSetUp(kQxTable.data(), {5, 1, 0, 0, 0, 2, 600}).ringSize == 10 &&
              ChooseSetUp(kQxTable.data(), {15, 1, 0, 0, 0, 2, 300}).bits[2] == 1 &&
              ChooseSetUp(kQxTable.data(), {0, 0, 0, 0, 0, 2, 600}).patternMode[1] == 3);

}  // namespace qxro::resource
