// calibrate: the patch pass over a calibrated copy.
#pragma once

#include <cstdint>

#include "job.h"

namespace qxcal {

// Replaces, in every QXHT chunk that a QXDB record chunk of the open table file refers to,
// the tone table of every slot whose adjustment value is not neutral by the built-in
// table. Every referenced chunk is rewritten. 0, or CAL_FAIL on any failure.
int16_t PatchToneTables(CalibrationJob* job);

}  // namespace qxcal
