// Pictures for qxtool: PNG files written a strip of rows at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "output.h"

namespace qxtool {

// Fills row `y` of a picture (width * channels bytes at `row`, or width palette indices). A
// picture is made in strips of rows on several threads at once: each thread has a filler of its
// own, called with rows in rising order (a strip's rows, the row above the strip first).
using RowFiller = std::function<void(int y, std::uint8_t* row)>;
// Makes the filler of one thread; it keeps whatever scratch rows it needs.
using RowFillers = std::function<RowFiller()>;

// The colours of a palette picture: red, green, blue of each, at most 256 colours.
using Palette = std::vector<std::uint8_t>;

// Writes an 8-bit gray (1 channel) or RGB (3 channels) PNG whose rows the fillers make ("-":
// to standard output).
void WritePng(const std::string& path, int width, int height, int channels,
              const RowFillers& fillers);
// Writes an 8-bit palette PNG whose rows of indices into the palette the fillers make.
void WritePalettePng(const std::string& path, int width, int height, const Palette& palette,
                     const RowFillers& fillers);

// The ink a pixel value puts down, 0 to 1: the value itself at 1 bit, value / 3 at 2 bits, and
// at 4 bits the share of the four bits set (the dot patterns of the 4-bit modes).
double InkOf(std::uint8_t value, int bits);

}  // namespace qxtool
