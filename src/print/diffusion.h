// Error diffusion of one plane onto the values it can carry, choosing them by the ink they
// give once the raster library has put its dot patterns in place.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "inktable.h"
#include "qxcore/print.h"

namespace qxprint::detail {

// One plane, one row at a time, top to bottom: ink 0 to kFullInk in, values out packed
// `bits` per pixel, first pixel in the top bits. Serpentine error diffusion in integers,
// with weights that change with the tone and thresholds stirred by a fixed fine-grained
// noise of the pixel's position, so that flat tints and gradients show neither worms nor
// diagonal stripes. The output depends only on the rows given, in order.
class Halftoner {
  public:
    static constexpr int kMaxLevels = 5;

    Halftoner(int width, PlaneSetup setup, int planeIndex);
    void Row(const std::uint16_t* ink, std::uint8_t* packed);

    // The packed row's length in bytes.
    int rowBytes() const { return (width_ * bits_ + 7) / 8; }
    const std::vector<InkLevel>& levels() const { return levels_; }

  private:
    struct Lane;
    template <int Step, int Thresholds>
    void Pass(const std::uint16_t* ink);
    int thresholds() const;
    void EndRow(std::uint8_t* packed);

    int width_, bits_, plane_;
    std::vector<InkLevel> levels_;
    // Between each two levels the threshold half way; thresholds past the last level are
    // never passed.
    std::array<std::int32_t, kMaxLevels - 1> middle_{};
    std::array<std::int32_t, kMaxLevels - 1> step_{};  // ink from one level to the next
    std::array<std::uint8_t, kMaxLevels> values_{};    // the levels' values
    // By 256th of the ink scale: how far to stir the thresholds, and the error's weights
    // (ahead, behind below, below, out of 16; ahead below takes the rest).
    struct Tone {
        std::int32_t stirReach = 0;
        std::int8_t ahead = 0, behindBelow = 0, below = 0;
    };
    std::array<Tone, 257> tones_{};
    std::vector<std::int32_t> current_, next_;  // error carried into this row and the next
    std::vector<std::uint8_t> chosen_;
    int row_ = 0;
};

}  // namespace qxprint::detail
