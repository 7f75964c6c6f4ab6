// What the calibrate fuzz targets share: the call as a caller makes it, in a scratch
// directory with src/ and cal/ (and outside/, which no call may touch).
#pragma once

#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "qxcore/calibrate.h"
#include "scratch_dir.h"

namespace qxfuzz {

// The lock file that the library keeps in the calibration directory between calls.
inline constexpr char kLockFile[] = "~qxcal-directory.lock";

struct CalCall {
    CalibrationRequest request{7, 1, 1, 2, 3};
    char sourceName[16] = "Tab0.TBL";
    char prefix[5] = {'a', 'b', 'c', 'd', 'e'};
    std::int16_t values[6] = {0, 0, 0, 0, 0, 0};
};

struct CalResult {
    std::int16_t code;
    char resultName[16];
};

inline CalResult Calibrate(const ScratchDir& dir, const CalCall& c) {
    CalibrationNames names;
    std::memset(&names, 0x5A, sizeof names);
    std::memcpy(names.source_name, c.sourceName, sizeof names.source_name);
    std::memcpy(names.list_prefix, c.prefix, sizeof names.list_prefix);
    const std::u16string src = (dir.root() / "src").u16string();
    const std::u16string cal = (dir.root() / "cal").u16string();
    CalResult r;
    r.code = QXCalibration(&c.request, &names, c.values, src.c_str(), cal.c_str());
    std::memcpy(r.resultName, names.result_name, sizeof r.resultName);
    return r;
}

// Adjustment values for ink set 1 from one byte: four base-3 digits over {0, 3, -3}.
inline void PickValues(std::uint8_t pick, std::int16_t values[4]) {
    static const std::int16_t kChoices[] = {0, 3, -3};
    for (int i = 0; i < 4; ++i, pick /= 3) values[i] = kChoices[pick % 3];
}

// The files of the calibration directory without the lock file.
inline std::vector<std::pair<std::string, std::vector<std::uint8_t>>> CalFiles(
    const ScratchDir& dir) {
    auto files = Snapshot(dir.root() / "cal");
    std::erase_if(files, [](const auto& f) { return f.first == kLockFile; });
    return files;
}

}  // namespace qxfuzz
