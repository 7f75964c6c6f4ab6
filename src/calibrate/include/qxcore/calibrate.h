/* calibrate: calibrated copies of tone-table files.
 *
 * One export, QXCalibration, makes sure that a calibrated copy of a source table file exists
 * in a calibration directory and names the file the caller is to use from then on. The copy's
 * tone curves are replaced by the built-in curves that the adjustment values select; a text
 * list in the calibration directory records which request keys have which copy.
 *
 * Plain C header: fixed-width types, records in natural C alignment, little-endian files. */
#pragma once

#include <stdint.h>

#include "qxcore/export.h"

#if !defined(__cplusplus)
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes (16-bit). */
#define CAL_OK 0
#define CAL_ERR_INVALID (-128)   /* ink set or an adjustment value not accepted */
#define CAL_ERR_NO_MEMORY (-108) /* an allocation failed */
#define CAL_ERR_FILE (-138)      /* a file could not be opened, created, read or written */

/* The request: four match keys and the ink set. key1 also numbers the calibration list. */
typedef struct CalibrationRequest {
    int16_t key1;
    int16_t ink_set;
    int32_t key2;
    int32_t key3;
    int32_t key4;
} CalibrationRequest;

/* The names: source table file (in), file to use from now on (out), list name prefix (in,
 * exactly five characters, no terminator read). ANSI strings. */
typedef struct CalibrationNames {
    char source_name[16];
    char result_name[16];
    char list_prefix[5];
} CalibrationNames;

/* Makes or reuses the calibrated copy of names->source_name (in source_dir) in
 * calibration_dir for the request's keys and writes the name to use into
 * names->result_name (the source name on every failure and on the bypass).
 * adjustments: one value per colour slot (slots 0 to 3 for ink set 1); each is 0 (neutral),
 * -8 (bypass: do nothing) or one of the table keys -3 and 3.
 * source_dir, calibration_dir: zero-terminated UTF-16 directory paths without a trailing
 * separator. Returns CAL_OK or one of the CAL_ERR codes. */
QX_API int16_t QX_CALL QXCalibration(const CalibrationRequest* request, CalibrationNames* names,
                                     const int16_t* adjustments, const char16_t* source_dir,
                                     const char16_t* calibration_dir);

#ifdef __cplusplus
}
#endif
