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

// Unpacks packed rows (`bits` per pixel) into a width x height plane; missing rows are blank.
PlaneImage PlaneFromRows(const PlaneRows& rows, int bits, int width, int height);

// Writes DIR/sheet-N-K.png, -Y, -M, -C; creates DIR when missing.
void WritePlaneSet(const std::string& dir, int sheet, const std::array<PlaneImage, 4>& planes);

// "1,2,2,2" into four bit depths (each 1, 2 or 4).
std::array<int, 4> ParseBits(const std::string& text);

}  // namespace qxtool
