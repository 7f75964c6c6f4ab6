// The tone curves of a table file: the 256-entry curve of each ink that the rendering puts
// every plane through after separation (a calibration replaces some of them), read from the
// file's first record's tone-table chunk.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace qxprint::detail {

// Per plane (K, Y, M, C, the table's colour slots 0 to 3): 256 entries from ink 0 to full
// cover in even steps, each the ink to send (entry / 4080); empty: the plane is sent as it is.
using ToneCurves = std::array<std::vector<double>, 4>;

// The curves of the table file at `path`; throws Error naming the file and what is wrong.
ToneCurves ReadToneCurves(const std::string& path);

// An ink 0 to 1 through a curve, entries joined by straight lines.
double ThroughCurve(const std::vector<double>& curve, double ink);

}  // namespace qxprint::detail
