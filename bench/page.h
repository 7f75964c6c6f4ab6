// Generated A4 pages at 600 dpi for the raster output benchmarks: the bytes a rendering module
// hands over line by line, for three kinds of page and any bits per pixel of the four planes.
//
// A page keeps a small store of distinct lines per plane and maps each of its 7016 lines to one
// of them (or to a zero line), so that, as with a line the renderer has just written, the bytes
// handed over are in cache.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qxbench {

inline constexpr int kPageWidth = 4961;  // pixels: 210 mm at 600 dpi
inline constexpr int kPageLines = 7016;  // lines: 297 mm at 600 dpi

enum class Content {
    kBlank,  // every plane all zero
    kText,   // black text rows with margins, colour planes zero
    kPhoto,  // every plane dense: dithered smooth tones with noise, saturated runs
};

const char* ContentName(Content c);

class Page {
  public:
    Page(Content content, const std::array<int, 4>& bitsPerPixel);

    // The bytes of line y of plane p as the renderer made them.
    const std::uint8_t* Line(int p, int y) const { return rows_[p][lineIndex_[p][y]]; }
    // True when line y of plane p is all zero.
    bool Zero(int p, int y) const { return lineIndex_[p][y] + 1u == rows_[p].size(); }
    int LineBytes(int p) const { return lineBytes_[p]; }
    int Bits(int p) const { return bits_[p]; }
    // Raster bytes of the whole page, all planes.
    long PageBytes() const;
    // The byte value that occurs least often on the page.
    std::uint8_t RarestByte() const { return rarest_; }

  private:
    std::array<int, 4> bits_{};
    std::array<int, 4> lineBytes_{};
    std::array<std::vector<std::uint8_t>, 4> store_;        // distinct lines, then a zero line
    std::array<std::vector<const std::uint8_t*>, 4> rows_;  // start of each stored line
    std::array<std::vector<std::uint16_t>, 4> lineIndex_;   // page line -> stored line
    std::uint8_t rarest_ = 0;
};

}  // namespace qxbench
