/* A caller of the installed C interfaces: asks the driver database for the model id, opens
 * and closes a raster output context, and links the calibration entry point. */
#include <qxcore/calibrate.h>
#include <qxcore/modelbase.h>
#include <qxcore/rasterout.h>
#include <stdio.h>

enum { kModelIdItem = 4157 };

int main(void) {
    QueryContext context = {0};
    int32_t model = 0;
    uint32_t size = 0;
    int32_t code = TVO_AccessDrvDataBase(kModelIdItem, &context, sizeof model, &model, &size);
    if (code != DB_OK || size != sizeof model) {
        fprintf(stderr, "Drv item %d: code %d, %u bytes\n", kModelIdItem, (int)code,
                (unsigned)size);
        return 1;
    }
    printf("model %d\n", (int)model);

    OutputContext* output = NULL;
    if (OutputOpen(&output) != OUT_OPEN_OK || output == NULL) {
        fprintf(stderr, "OutputOpen failed\n");
        return 1;
    }
    OutputClose(&output);
    printf("raster output opened and closed\n");

    /* Bound at load time like the others; not called (it needs tone-table files). */
    int16_t (*calibration)(const CalibrationRequest*, CalibrationNames*, const int16_t*,
                           const char16_t*, const char16_t*) = QXCalibration;
    printf("calibration %s\n", calibration ? "linked" : "missing");
    return calibration ? 0 : 1;
}
