// Pictures for qxtool: PNG files written a strip of rows at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qxtool {

// Fills row `y` of a picture (width * channels bytes at `row`). A picture is made in strips of
// rows on several threads at once: each strip has a filler of its own, called from one thread
// with the strip's rows in rising order (and the row above the strip first).
using RowFiller = std::function<void(int y, std::uint8_t* row)>;
// Makes the filler of one strip; it keeps whatever scratch rows the strip needs.
using RowFillers = std::function<RowFiller()>;

// The path "-" writes the PNG to standard output.
inline constexpr char kStandardOutput[] = "-";
// Writes an 8-bit gray (1 channel) or RGB (3 channels) PNG whose rows the fillers make.
void WritePng(const std::string& path, int width, int height, int channels,
              const RowFillers& fillers);

// The ink a pixel value puts down, 0 to 1: the value itself at 1 bit, value / 3 at 2 bits, and
// at 4 bits the share of the four bits set (the dot patterns of the 4-bit modes).
double InkOf(std::uint8_t value, int bits);

}  // namespace qxtool
