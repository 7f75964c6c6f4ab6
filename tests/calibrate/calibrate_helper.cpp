// A separate process that calibrates, for the tests that need several processes or a
// process stopped in the middle of a call.
//
// Usage: calibrate_helper SRC_DIR CAL_DIR PREFIX KEY1 KEY2 KEY3 FIRST_KEY4 COUNT [STOP_AT]
// Makes COUNT calls for key4 = FIRST_KEY4, FIRST_KEY4 + 1, ... with the values the tests
// use for those keys (valuesFor), on source file Tab0.TBL. With STOP_AT, the process ends
// at once (exit code 86) just before its STOP_AT-th file operation. Prints one line per
// call, "code name"; exits 0 when every call returned 0 or -138, 1 otherwise.
#include <cstdio>
#include <cstdlib>

#include "cal_consistency.h"
#include "qxcore/calibrate_testing.h"

int main(int argc, char** argv) {
    using namespace qxtest;
    if (argc != 9 && argc != 10) {
        std::fprintf(
            stderr, "usage: calibrate_helper SRC CAL PREFIX KEY1 KEY2 KEY3 KEY4 COUNT [STOP_AT]\n");
        return 2;
    }
    Keys keys{int16_t(std::atoi(argv[4])), std::atoi(argv[5]), std::atoi(argv[6]),
              std::atoi(argv[7])};
    int count = std::atoi(argv[8]);
    if (argc == 10) qxCalibrateFaultInject(QX_FAULT_CALIBRATE_CRASH, std::atoi(argv[9]));
    bool sound = true;
    for (int i = 0; i < count; ++i, ++keys.key4) {
        CallResult r =
            calibrate(argv[1], argv[2], keys, valuesFor(uint32_t(keys.key2), uint32_t(keys.key4)),
                      "Tab0.TBL", argv[3]);
        std::printf("%d %s\n", r.code, r.resultName.c_str());
        sound = sound && (r.code == CAL_OK || r.code == CAL_ERR_FILE);
    }
    return sound ? 0 : 1;
}
