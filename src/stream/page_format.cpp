// The fields of the page set-up commands, big-endian in their parameters.
#include "qxcore/stream.h"

namespace qxstream {

// Precondition: p holds at least at + 2 bytes; nothing is checked here, so the readers below test
// the size first. Bytes 01 2C give 300.
std::uint16_t Be16(Bytes p, std::size_t at) {
    return static_cast<std::uint16_t>((p[at] << 8) | p[at + 1]);
}

std::int32_t Be32(Bytes p, std::size_t at) {
    // Assembled unsigned so that a top byte of 80 or more does not shift into a sign bit; FF FF FF
    // FE becomes -2 in the cast.
    std::uint32_t v = (std::uint32_t{p[at]} << 24) | (std::uint32_t{p[at + 1]} << 16) |
                      (std::uint32_t{p[at + 2]} << 8) | p[at + 3];
    return static_cast<std::int32_t>(v);
}

std::optional<PageFormat> ReadPageFormat(Bytes p) {
    // The exact size keeps every read below in range, the last one taking bytes 42 to 45.
    if (p.size() != 46) return std::nullopt;
    PageFormat f;
    f.printableLength60 = Be16(p, 0);
    f.printableWidth60 = Be16(p, 4);
    f.field11 = Be16(p, 6);
    f.unit = Be16(p, 12);
    f.left = Be32(p, 14);
    f.top = Be32(p, 18);
    f.printableWidth = Be32(p, 22);
    f.printableLength = Be32(p, 26);
    f.paperWidth = Be32(p, 38);
    f.paperLength = Be32(p, 42);
    return f;
}

std::optional<Resolution> ReadResolution(Bytes p) {
    if (p.size() != 4) return std::nullopt;
    return Resolution{Be16(p, 0), Be16(p, 2)};
}

}  // namespace qxstream
