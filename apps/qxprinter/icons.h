// The printer's icons (printer-icons): PNG pictures of the application's own, drawn once.
#pragma once

#include <cstdint>
#include <vector>

namespace qxprinter {

// A PNG picture of the printer, `size` pixels square (PAPPL shows 48, 128 and 512).
const std::vector<std::uint8_t>& Icon(int size);

}  // namespace qxprinter
