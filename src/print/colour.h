// Colour: one placed row of input pixels into the four ink planes K, Y, M, C.
#pragma once

#include <cstdint>

#include "qxcore/print.h"

namespace qxprint::detail {

// One row of input pixels (PageFormat's format, already placed and scaled to the output
// width) into four planes of ink amounts 0..65535, K, Y, M, C. Row() is const and
// thread-safe; a converter is built once per page.
class ColourConverter {
  public:
    ColourConverter(const PageFormat& page, const JobOptions& options, const PlanSummary& plan,
                    bool monochrome);
    void Row(const std::uint8_t* pixels, int width, std::uint16_t* const ink[4]) const;

  private:
    PixelFormat format_;
    bool invertedCmyk_;
    bool monochrome_;
};

}  // namespace qxprint::detail
