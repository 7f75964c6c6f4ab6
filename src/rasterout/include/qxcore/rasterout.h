/* rasterout: the raster output module.
 *
 * Turns the raster lines of the four colour planes (K, Y, M, C), handed over one line at a
 * time, into the printer's raster command stream. Each output call hands back an OutputList
 * of byte ranges inside the library's own buffers; the caller sends them in list order and
 * then calls OutputComplete, which recycles those buffers.
 *
 * Calling order:
 *   OutputOpen once per context;
 *   per job OutputInit (or OutputInitTwo);
 *   per page OutputInitPart, then per raster line OutputProduce + send + OutputComplete;
 *   page end: OutputFlush + send + OutputComplete (continuous mode: OutputFormFeed per page,
 *   OutputFlush at the job end);
 *   OutputClose.
 * Every export takes the address of the caller's handle variable.
 */
#pragma once

#include <stdint.h>

#include "qxcore/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes (signed 16-bit). */
#define OUT_OK ((int16_t)0)
#define OUT_OPEN_OK ((int16_t)0x0103)
#define OUT_OPEN_FAILED ((int16_t)0x8103)
#define OUT_ERR_PARAM ((int16_t)-108)
#define OUT_ERR_RESOURCE ((int16_t)-128)
#define OUT_ERR_BUSY ((int16_t)-256)

/* Pieces per output list. */
#define OUT_LIST_PIECES 80

/* Opaque: one per job context. */
typedef struct OutputContext OutputContext;

/* The job's settings: 192 bytes; the library reads only the named fields. */
typedef struct JobSettings {
    int16_t modelId;         /* 0: printer model; 130, 131 and 165 are accepted */
    int16_t mediaCode;       /* 2: selects the table column */
    uint8_t reserved4[10];   /* 4 */
    int16_t depthFlag;       /* 14 */
    int16_t delayOffFlag1;   /* 16: 1 switches the colour delay off unless mediaCode is 1 */
    int16_t resolution;      /* 18: vertical dots per inch; 300 or 600 select the band height */
    uint8_t reserved20[6];   /* 20 */
    int16_t continuousFlag;  /* 26: 1 selects continuous mode */
    uint8_t reserved28[66];  /* 28 */
    int16_t qualityCode;     /* 94: selects the table row */
    uint8_t reserved96[4];   /* 96 */
    int32_t pageLength;      /* 100: page length in 0.01 mm */
    uint8_t reserved104[2];  /* 104 */
    int16_t delayOffFlag2;   /* 106: 1 switches the colour delay off unless mediaCode is 1 */
    uint8_t reserved108[40]; /* 108 */
    uint32_t moduleHandle;   /* 148: the module that holds the QXTABLE resource */
    uint8_t reserved152[40]; /* 152 */
} JobSettings;

/* One plane of a raster line. */
typedef struct PlaneLine {
    uint8_t* data;      /* the line bytes (changed in place), or null: nothing on this line */
    int16_t width;      /* line length in pixels */
    int16_t firstPixel; /* first valid pixel; equal to width: nothing valid */
    int16_t rightTrim;  /* pixels at the right end that are not valid */
    uint16_t reserved;
} PlaneLine;

/* One raster line of the four planes, handed to OutputProduce. */
typedef struct LineRecord {
    int32_t lineNumber; /* line within the page, 0 for the top line */
    PlaneLine plane[4]; /* K, Y, M, C */
} LineRecord;

/* One byte range to send. */
typedef struct OutputPiece {
    const uint8_t* data;
    uint16_t length;
    uint16_t reserved;
} OutputPiece;

/* What an output call hands back: pieces to send in order. Valid until OutputComplete. */
typedef struct OutputList {
    int16_t count;
    uint16_t reserved;
    OutputPiece* first; /* the first piece (pieces[0]) */
    OutputPiece pieces[OUT_LIST_PIECES];
} OutputList;

/* Creates a context and stores it in *handle: OUT_OPEN_OK or OUT_OPEN_FAILED. */
QX_API int16_t QX_CALL OutputOpen(OutputContext** handle);
/* Starts a job: loads the table and sets up the first page. */
QX_API int16_t QX_CALL OutputInit(OutputContext** handle, const JobSettings* settings);
/* Starts a job with the model id given apart from the settings. */
QX_API int16_t QX_CALL OutputInitTwo(OutputContext** handle, const JobSettings* settings,
                                     int16_t modelId);
/* Starts a page. */
QX_API int16_t QX_CALL OutputInitPart(OutputContext** handle, const JobSettings* settings);
/* Takes one raster line; *list receives the pieces to send. */
QX_API int16_t QX_CALL OutputProduce(OutputContext** handle, const LineRecord* line,
                                     OutputList** list);
/* Ends a page (or, in continuous mode, the job): drains what is held back. */
QX_API int16_t QX_CALL OutputFlush(OutputContext** handle, OutputList** list);
/* Ends a page in continuous mode; pageLength in raster lines. */
QX_API int16_t QX_CALL OutputFormFeed(OutputContext** handle, OutputList** list,
                                      int32_t pageLength);
/* Recycles the buffers of the last list once it is sent; the second argument is not read. */
QX_API int16_t QX_CALL OutputComplete(OutputContext** handle, uint32_t unused);
/* Releases the context; the handle variable is left unchanged. */
QX_API void QX_CALL OutputClose(OutputContext** handle);

#ifdef __cplusplus
}
#endif
