// The job plan as the writer and the names table use it: what the database chose for the
// settings, the command items around the raster part and the raster set-up.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "qxcore/print.h"
#include "qxcore/printdb.h"
#include "qxcore/rasterout.h"

namespace qxprint {

struct Plan {
    db::QueryOptions options;
    std::vector<int> settingIndices;      // item 4107
    std::vector<std::uint8_t> jobStart;   // item 4123 (ESC @) then item 4120
    std::vector<std::uint8_t> pageSetup;  // item 4121
    std::vector<std::uint8_t> pageEnd;    // item 4125
    std::vector<std::uint8_t> jobEnd;     // items 4122, 4124, 4123
    JobSettings settings{};
    std::int16_t modelId = 0;
    bool monochrome = false;
    PlanSummary summary;
};

namespace detail {

// The plane set-up the raster library derives from these settings: its QXTABLE row and
// column, the one-bit case, the colour delay's ring and the band height.
std::array<PlaneSetup, 4> PlaneSetupFor(const JobSettings& s, int* ringSize, int* bandHeight);

// The integer options of a query context with the driver's defaults (item 4131) filled in.
db::QueryOptions DefaultOptions();

}  // namespace detail
}  // namespace qxprint
