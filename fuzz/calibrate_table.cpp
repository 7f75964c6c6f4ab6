// calibrate on arbitrary table files. The input is one byte that picks the adjustment
// values, then the source table file; the call copies it into a new calibration directory
// and runs the patch pass on the copy.
//
// The call fails with the file code or succeeds; a successful copy has the source's length
// (a copy is never extended or truncated), equals the source byte for byte when every value
// is neutral, and is recorded in a list of one line; a failed call leaves no file; a second
// call reuses the copy and changes nothing.
#include "calibrate_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qxfuzz;
    static const ScratchDir dir;
    dir.Reset({"src", "cal"});
    Input in(data, size);
    CalCall c;
    const std::uint8_t pick = in.Byte();
    PickValues(pick, c.values);
    const std::vector<std::uint8_t> source = in.Rest();
    WriteFile(dir.root() / "src" / "Tab0.TBL", source);

    const CalResult r = Calibrate(dir, c);
    QX_FUZZ_CHECK(r.code == CAL_OK || r.code == CAL_ERR_FILE);
    const auto files = CalFiles(dir);
    if (r.code != CAL_OK) {
        QX_FUZZ_CHECK(std::strcmp(r.resultName, "Tab0.TBL") == 0);
        QX_FUZZ_CHECK(files.empty());
        return 0;
    }
    QX_FUZZ_CHECK(std::strcmp(r.resultName, "tab1.tbl") == 0);
    QX_FUZZ_CHECK(files.size() == 2 && files[0].first == "abcde007.ini" &&
                  files[1].first == "tab1.tbl");
    const std::string list(files[0].second.begin(), files[0].second.end());
    QX_FUZZ_CHECK(list == "7,1,2,3,tab1.tbl\r\n");
    QX_FUZZ_CHECK(files[1].second.size() == source.size());
    if (pick % 81 == 0) QX_FUZZ_CHECK(files[1].second == source);

    const CalResult again = Calibrate(dir, c);
    QX_FUZZ_CHECK(again.code == CAL_OK && std::strcmp(again.resultName, "tab1.tbl") == 0);
    QX_FUZZ_CHECK(CalFiles(dir) == files);
    QX_FUZZ_CHECK(ReadFile(dir.root() / "src" / "Tab0.TBL") == source);
    return 0;
}
