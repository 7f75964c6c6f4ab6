// Halftoning: one plane's ink amounts onto the values the raster library sends for it.
#pragma once

#include <cstdint>
#include <vector>

#include "qxcore/print.h"

namespace qxprint::detail {

// A value a plane may carry and the ink it puts down (as the preview renders it).
struct InkLevel {
    std::uint8_t value;
    float ink;
};

// The values worth sending to a plane of `bits` bits per pixel under dot-pattern mode `mode`:
// 1 bit: 0 and 1; 2 bits: 0 to 3; 4 bits: mode 3 turns 1, 2, 4, 6 into patterns of 1 to 4
// dots (7 and above into nothing), mode 2 turns v into v dots up to 4, and without a pattern
// mode the four bits are the dots themselves.
std::vector<InkLevel> LevelsFor(int bits, int mode);

// One plane, one row at a time: ink 0..65535 in, packed values out (`bits` per pixel, first
// pixel in the top bits). Floyd-Steinberg error diffusion, serpentine.
class Halftoner {
  public:
    Halftoner(int width, PlaneSetup setup, int planeIndex);
    void Row(const std::uint16_t* ink, std::uint8_t* packed);

  private:
    int width_, bits_;
    std::vector<InkLevel> levels_;
    std::vector<float> current_, next_;
    bool reverse_ = false;
};

}  // namespace qxprint::detail
