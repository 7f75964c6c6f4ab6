// Error diffusion of the planes onto the values they can carry, choosing them by the ink they
// give once the raster library has put its dot patterns in place.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "inktable.h"
#include "qxcore/print.h"

namespace qxprint::detail {

// The four planes of a page (or one plane alone), one row at a time, top to bottom: ink 0 to
// kFullInk in, values out packed `bits` per pixel, first pixel in the top bits. Serpentine
// error diffusion in integers, with weights that change with the tone and thresholds stirred
// by a fixed fine-grained noise of the pixel's position, so that flat tints and gradients
// show neither worms nor diagonal stripes. The planes are diffused side by side in one pass
// over the row, each in a lane of its own: each plane's values depend only on its own rows,
// in order, and its place in the page (the noise of plane K differs from that of C).
class Halftoner {
  public:
    static constexpr int kMaxLevels = 5;
    static constexpr int kLanes = 4;  // planes diffused side by side

    // The four planes K, Y, M, C of a page.
    Halftoner(int width, const std::array<PlaneSetup, kLanes>& setups);
    // One plane alone, with the noise of the page's plane `planeIndex`.
    Halftoner(int width, PlaneSetup setup, int planeIndex);

    // The next row of every plane (one pointer each).
    void Row(const std::uint16_t* const ink[], std::uint8_t* const packed[]);
    // The next row of the one plane.
    void Row(const std::uint16_t* ink, std::uint8_t* packed) { Row(&ink, &packed); }

    // A plane's packed row's length in bytes, and its levels.
    int rowBytes(int plane = 0) const { return (width_ * lanes_[plane].bits + 7) / 8; }
    const std::vector<InkLevel>& levels(int plane = 0) const { return lanes_[plane].levels; }

  private:
    // By 256th of the ink scale: how far to stir the thresholds, and the error's weights
    // (ahead, behind below, below, out of 16, a byte each from the lowest; ahead below takes
    // the rest).
    struct Tone {
        std::int32_t stirReach = 0;
        std::int32_t weights = 0;
    };
    struct Lane {
        int bits = 1, plane = 0;
        std::vector<InkLevel> levels;
        std::array<Tone, 257> tones{};
    };
    template <int Thresholds, int Planes, bool LaneProducts>
    void PassBody(const std::uint16_t* const ink[]);
    template <int Thresholds, int Planes>
    static void Pass(Halftoner& h, const std::uint16_t* const ink[]);
    template <int Thresholds, int Planes>
    static void PassAvx2(Halftoner& h, const std::uint16_t* const ink[]);
    // A plane alone's row: no ink; ink; ink with pixels that pass no error on (MarkKept).
    enum class RowInk { None, Some, Kept };
    template <int Thresholds, RowInk Ink>
    static void PassOne(Halftoner& h, const std::uint16_t* const ink[]);
    bool MarkKept(const std::uint16_t* in);
    void EndRow(std::uint8_t* const packed[]);
    bool Blank(const std::uint16_t* const ink[]) const;

    int width_, planes_;
    std::array<Lane, kLanes> lanes_;
    // Between each two levels the threshold half way, the ink from one level to the next
    // and the value, a lane's after another's; thresholds past a lane's last level are never
    // passed.
    std::array<std::array<std::int32_t, kLanes>, kMaxLevels - 1> middle_{}, step_{}, valueStep_{};
    std::array<std::int32_t, kLanes> top_{}, topValue_{}, residue_{};
    int thresholds_ = 0;  // the most of any lane
    // Error carried into this row and the next, a lane's after another's for each pixel, and
    // each lane's values chosen, a byte a pixel (packed at the row's end).
    std::vector<std::int32_t> current_, next_;
    std::array<std::vector<std::uint8_t>, kLanes> chosen_;
    // A plane alone: for each pixel of the row, the value it takes if it passes no error on
    // (blank paper owed less than the residue, full cover given enough), else kGoesOn.
    std::vector<std::uint8_t> kept_;
    bool settled_ = true;  // no error is carried into this row
    int row_ = 0;
};

}  // namespace qxprint::detail
