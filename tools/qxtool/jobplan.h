// What a print job is made of, asked of the model database the way the driver's own
// components ask it: the settings and their offered choices, the command items around the
// raster part, and the raster set-up (JobSettings) from the colour record set.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database.h"
#include "qxdecode.h"
#include "qxcore/rasterout.h"

namespace qxtool {

// What the caller chose; unset fields take the database's defaults.
struct PrintChoices {
    std::optional<int> paper;                       // integer option 28
    std::optional<int> media;                       // 5
    std::optional<int> quality;                     // 8
    std::optional<int> colour;                      // 6
    bool borderless = false;                        // 81
    std::optional<std::pair<int, int>> customSize;  // 29, 30 in 0.01 mm, with paper 256
    std::string printer;                            // printer-data store name, for item 4120
};

// How the raster library sets up one plane for these settings (its QXTABLE row and column).
struct PlaneSetup {
    int bits = 1;
    int patternMode = 0;
};

struct JobPlan {
    QueryOptions options;
    std::vector<int> settingIndices;      // item 4107
    std::vector<std::uint8_t> jobStart;   // item 4123 (ESC @) then item 4120
    std::vector<std::uint8_t> pageSetup;  // item 4121
    std::vector<std::uint8_t> pageEnd;    // item 4125
    std::vector<std::uint8_t> jobEnd;     // items 4122, 4124, 4123
    JobSettings settings{};
    std::int16_t modelId = 0;
    qxdecode::PageFormat format;
    qxdecode::Resolution resolution;
    int width = 0, height = 0;  // the printable area in pixels
    std::array<PlaneSetup, 4> planes;
    int ringSize = 1;
    int bandHeight = 1;
    std::vector<std::string> notes;  // what the plan chose on its own, for the user
};

// Asks the database; throws ToolError listing every choice it does not offer.
JobPlan MakeJobPlan(const PrintChoices& choices);

// The fields of item 4126 read as JobSettings, named, for the query listing.
std::vector<std::pair<std::string, long>> JobSettingsFields(const JobSettings& s);

// The plane set-up the raster library derives from these settings.
std::array<PlaneSetup, 4> PlaneSetupFor(const JobSettings& s, int* ringSize, int* bandHeight);

// Paper and media by name ("a4", "letter", "plain" ...) or by number.
int PaperCode(const std::string& text);
int MediaCode(const std::string& text);

}  // namespace qxtool
