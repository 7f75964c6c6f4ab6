// The four planes of a sheet as pictures: shared by print (what it halftoned) and decode (what
// it rebuilt), so that both write the same files for the same planes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "image.h"

namespace qxtool {

using PlaneRows = std::vector<std::vector<std::uint8_t>>;

// The planes K, Y, M, C of a sheet as their packed rows, `bits` per pixel (1, 2 or 4), the
// first pixel in the most significant bits. Rows missing or empty are blank, and a row is blank
// behind its bytes; pixels past `width` are left out.
struct SheetPlanes {
    std::array<const PlaneRows*, 4> rows{};
    std::array<int, 4> bits{};
    int width = 0;
    int height = 0;
    int media = 0;  // the media code whose ink model a preview renders
};

// Writes DIR/sheet-N-K.png, -Y, -M, -C (a plane as a grey picture: white = no ink, each value
// its own grey); creates DIR when missing.
void WritePlaneSet(const std::string& dir, int sheet, const SheetPlanes& planes);

// Writes the planes as the paper shows them in the ink model of their media (a soft proof:
// sRGB, relative to the paper's white), reduced by `scale` (the mean of the light), as a PNG.
void WritePreview(const std::string& path, const SheetPlanes& planes, int scale);

// "1,2,2,2" into four bit depths (each 1, 2 or 4).
std::array<int, 4> ParseBits(const std::string& text);

}  // namespace qxtool
