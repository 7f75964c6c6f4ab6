// Generated A4 pages at 600 dpi for the raster output benchmarks: the bytes a rendering module
// hands over line by line, for four kinds of page and any bits per pixel of the four planes.
//
// A page is laid out in one of two ways. A cached page keeps a small store of distinct lines per
// plane and maps each of its 7016 lines to one of them (or to a zero line), so that, as with a
// line the renderer has just written, the bytes handed over are in cache. A page in memory holds
// every one of its lines at an address of its own, as a renderer leaves a whole page behind: far
// more bytes than the caches hold, read from memory once they have been flushed (Evict). Its
// bytes may be rewritten in place and brought back with Restore.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qxbench {

inline constexpr int kPageWidth = 4961;  // pixels: 210 mm at 600 dpi
inline constexpr int kPageLines = 7016;  // lines: 297 mm at 600 dpi

enum class Content {
    kBlank,      // every plane all zero
    kText,       // black text rows with margins, colour planes zero
    kPhoto,      // every plane dense: dithered smooth tones with noise, saturated runs
    kShortRuns,  // every plane dense: runs of 2 to 12 equal bytes among single bytes, every
                 // line different, as error diffusion leaves them
};

enum class Layout { kCached, kMemory };

const char* ContentName(Content c);

class Page {
  public:
    Page(Content content, const std::array<int, 4>& bitsPerPixel, Layout layout = Layout::kCached);

    // The bytes of line y of plane p as the renderer made them.
    const std::uint8_t* Line(int p, int y) const { return rows_[p][lineIndex_[p][y]]; }
    // The same bytes, for a library that rewrites them in place (pages in memory only).
    std::uint8_t* MutableLine(int p, int y) { return rows_[p][lineIndex_[p][y]]; }
    // True when line y of plane p is all zero.
    bool Zero(int p, int y) const { return zero_[p][y] != 0; }
    int LineBytes(int p) const { return lineBytes_[p]; }
    int Bits(int p) const { return bits_[p]; }
    Layout PageLayout() const { return layout_; }
    // Raster bytes of the whole page, all planes.
    long PageBytes() const;
    // The byte value that occurs least often on the page.
    std::uint8_t RarestByte() const { return rarest_; }

    // Pages in memory: puts back the bytes as they were made.
    void Restore();
    // Pages in memory: flushes the page's bytes from every cache level.
    void Evict() const;

  private:
    std::array<int, 4> bits_{};
    std::array<int, 4> lineBytes_{};
    Layout layout_;
    std::array<std::vector<std::uint8_t>, 4> store_;       // distinct lines, then a zero line
    std::array<std::vector<std::uint8_t>, 4> pristine_;    // pages in memory: store_ as made
    std::array<std::vector<std::uint8_t*>, 4> rows_;       // start of each stored line
    std::array<std::vector<std::uint16_t>, 4> lineIndex_;  // page line -> stored line
    std::array<std::vector<std::uint8_t>, 4> zero_;        // page line -> all zero
    std::uint8_t rarest_ = 0;
};

}  // namespace qxbench
