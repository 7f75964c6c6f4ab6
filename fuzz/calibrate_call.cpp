// Whole calls of QXCalibration on a fuzzed calibration list, a second list of another key1
// and a fuzzed source table file, with fuzzed keys, adjustment values, source names and list
// prefixes (hostile ones among them).
//
// Input: key1 byte, values byte (>= 243: eight raw bytes of values follow), source name
// choice, prefix choice, then the list, the other list (each a 16-bit length and the bytes)
// and the table file (the rest).
//
// Every call returns one of the library's codes and a result name that is the source name
// on failure and names an existing copy on success; nothing outside the calibration
// directory changes and no working file stays behind; the same call made again succeeds
// with the same name.
#include <algorithm>
#include <cstring>

#include "calibrate_common.h"

namespace {

using namespace qxfuzz;

// Source names and prefixes a caller might pass, hostile ones among them; the last choice
// takes the bytes from the input.
const char* const kSourceNames[] = {"Tab0.TBL",   "TAB0.tbl", "../Tab0.TBL", "..\\Tab0.TBL",
                                    "c:Tab0.TBL", "Tab0",     ".TBL",        "outside/x0.t",
                                    "Tab0.",      "T.b"};
const char* const kPrefixes[] = {"abcde", "../ab", "ab/cd", "ab\\cd", "c:abc", "ab..."};

template <std::size_t N>
void Choose(Input& in, const char* const (&choices)[N], char* out, std::size_t size) {
    const std::uint8_t k = in.Byte();
    std::memset(out, 0, size);
    if (k % (N + 1) < N) {
        // A fixed field: the name's bytes, zero-padded, cut at the field's end.
        const char* name = choices[k % (N + 1)];
        std::memcpy(out, name, std::min(size, std::strlen(name)));
    } else {
        for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(in.Byte());
    }
}

std::vector<std::uint8_t> Piece(Input& in) {
    std::size_t n = in.U16();
    std::vector<std::uint8_t> out;
    while (n-- > 0 && !in.empty()) out.push_back(in.Byte());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ScratchDir dir;
    dir.Reset({"src", "cal", "outside"});
    Input in(data, size);
    CalCall c;
    c.request.key1 = static_cast<std::int8_t>(in.Byte());
    const std::uint8_t pick = in.Byte();
    if (pick < 243) {
        PickValues(pick, c.values);
    } else {
        for (int i = 0; i < 4; ++i) c.values[i] = static_cast<std::int16_t>(in.U16());
    }
    Choose(in, kSourceNames, c.sourceName, sizeof c.sourceName);
    Choose(in, kPrefixes, c.prefix, sizeof c.prefix);
    const std::vector<std::uint8_t> list = Piece(in);
    const std::vector<std::uint8_t> other = Piece(in);
    const std::vector<std::uint8_t> table = in.Rest();

    WriteFile(dir.root() / "src" / "Tab0.TBL", table);
    WriteFile(dir.root() / "outside" / "Tab0.TBL", table);
    WriteFile(dir.root() / "outside" / "x0.t", table);
    char listName[32];
    std::snprintf(listName, sizeof listName, "abcde%03d.ini", c.request.key1);
    if (!list.empty()) WriteFile(dir.root() / "cal" / listName, list);
    if (!other.empty())
        WriteFile(dir.root() / "cal" / (c.request.key1 == 8 ? "abcde009.ini" : "abcde008.ini"),
                  other);
    const auto outsideBefore = Snapshot(dir.root() / "outside");
    const auto srcBefore = Snapshot(dir.root() / "src");

    const CalResult r = Calibrate(dir, c);
    QX_FUZZ_CHECK(r.code == CAL_OK || r.code == CAL_ERR_FILE || r.code == CAL_ERR_INVALID);
    QX_FUZZ_CHECK(Snapshot(dir.root() / "outside") == outsideBefore);
    QX_FUZZ_CHECK(Snapshot(dir.root() / "src") == srcBefore);
    QX_FUZZ_CHECK(std::distance(fs::directory_iterator(dir.root()), fs::directory_iterator()) == 3);
    const auto files = CalFiles(dir);
    // No working file outlives a call (a record may name a copy "~...", that is no working file).
    for (const auto& f : files) QX_FUZZ_CHECK(f.first.rfind("~qxcal-working-", 0) != 0);
    if (r.code != CAL_OK) {
        QX_FUZZ_CHECK(std::memcmp(r.resultName, c.sourceName, strnlen(c.sourceName, 16)) == 0);
        return 0;
    }
    const std::string name(r.resultName, strnlen(r.resultName, 16));
    // The bypass succeeds with the source name and writes nothing.
    const bool bypass = std::count(c.values, c.values + 4, -8) > 0;
    if (bypass) {
        QX_FUZZ_CHECK(name == std::string(c.sourceName, strnlen(c.sourceName, 16)));
        return 0;
    }
    QX_FUZZ_CHECK(!name.empty() && fs::is_regular_file(dir.root() / "cal" / name));

    const CalResult again = Calibrate(dir, c);
    QX_FUZZ_CHECK(again.code == CAL_OK);
    QX_FUZZ_CHECK(std::memcmp(again.resultName, r.resultName, 16) == 0);
    return 0;
}
