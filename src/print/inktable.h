// What each value of a plane puts on the paper once the raster library has put its dot
// patterns in place, and the values worth sending for a plane set-up.
#pragma once

#include <cstdint>
#include <vector>

#include "qxcore/print.h"

namespace qxprint::detail {

inline constexpr int kFullInk = 65535;  // ink amounts: 0 (none) to full cover

// The ink a pixel value of `bits` bits puts down as dots, 0 to 1, as the decoder's preview
// renders it: the value itself at 1 bit, value / 3 at 2 bits (small, medium, large dot), and
// at 4 bits the share of the four dots set.
double DotInk(int value, int bits);

// The ink a value gives on average once the substitution of the plane's pattern mode has
// replaced it (over the patterns it may draw, each as likely), and how far the patterns
// spread about that mean (their standard deviation). A 2-bit value 1 in mode 1 becomes 3
// half of the time: 2/3 on average.
struct ValueInk {
    double mean = 0;
    double spread = 0;
};
ValueInk InkAfterPatterns(int value, PlaneSetup setup);

// The pixels a value becomes once the substitution has replaced it: for each pattern it may
// draw (each as likely), the ink of each pixel of its nibble.
std::vector<std::vector<double>> PixelInksAfterPatterns(int value, PlaneSetup setup);

// A value a plane may carry and the ink it gives after substitution, 0 to kFullInk.
struct InkLevel {
    std::uint8_t value;
    std::int32_t ink;
};

// The values worth sending, by rising ink: value 0 and, for every other ink a value can
// give, the value that gives it with the least spread (the lowest of equals). Values that the
// substitution turns into nothing are left out.
std::vector<InkLevel> LevelsFor(PlaneSetup setup);

}  // namespace qxprint::detail
