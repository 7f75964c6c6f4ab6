// Helpers of the calibrate tests: fresh directories, files, the call as a caller makes it,
// and the standard source table file.
#pragma once

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qxcore/calibrate.h"
#include "table_builder.h"

namespace qxtest {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty, so a comparison with expected bytes fails at the
// comparison and not here.
inline Bytes readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
inline std::string readText(const fs::path& p) {
    Bytes b = readFile(p);
    return std::string(b.begin(), b.end());
}
inline void writeFile(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
inline void writeText(const fs::path& p, const std::string& s) {
    writeFile(p, Bytes(s.begin(), s.end()));
}

// Names of the files in a directory, sorted.
inline std::set<std::string> filesIn(const fs::path& dir) {
    // The set gives the sorted order, since directory iteration has none of its own.
    // Subdirectories are listed too, and a missing directory throws.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

constexpr char kLockName[] = "~qxcal-directory.lock";

// The files a caller sees (without the directory lock file).
inline std::set<std::string> visibleFiles(const fs::path& dir) {
    std::set<std::string> names = filesIn(dir);
    // Erasing a name that is not in the set does nothing, so this also works before a lock file
    // exists.
    names.erase(kLockName);
    return names;
}

// A fresh directory holding src/ and cal/, removed at the end.
class Scratch {
  public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "qxcal-XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        root_ = fs::path(mkdtempPortable(buf.data()));
        fs::create_directories(src());
        fs::create_directories(cal());
    }
    ~Scratch() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // A copy would hold the same root_, and the first of the two to be destroyed would delete the
    // directory under the other.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    fs::path root() const { return root_; }
    fs::path src() const { return root_ / "src"; }
    fs::path cal() const { return root_ / "cal"; }

  private:
    static const char* mkdtempPortable(char* pattern) {
        static unsigned counter = 0;
        std::string base(pattern, std::strlen(pattern) - 6);
        for (;;) {
            std::string candidate =
                base + std::to_string(std::random_device{}()) + "-" + std::to_string(++counter);
            std::error_code ec;
            if (fs::create_directory(candidate, ec)) {
                std::strcpy(pattern, candidate.c_str());
                return pattern;
            }
        }
    }
    fs::path root_;
};

using Values = std::array<int16_t, 4>;

// The defaults let a test name only the keys it cares about: Keys{1} is (1, 1, 2, 3).
struct Keys {
    int16_t key1 = 7;
    int32_t key2 = 1;
    int32_t key3 = 2;
    int32_t key4 = 3;
};

// One call of QXCalibration as a driver component makes it.
struct CallResult {
    int16_t code;
    std::string resultName;
    CalibrationNames names;
};

inline CallResult calibrate(const fs::path& src, const fs::path& cal, const Keys& keys,
                            Values values, const std::string& source = "Tab0.TBL",
                            const std::string& prefix = "abcde", int16_t inkSet = 1) {
    // inkSet is the second member of the request, between key1 and key2, though it comes last
    // among this helper's parameters.
    CalibrationRequest request{keys.key1, inkSet, keys.key2, keys.key3, keys.key4};
    CalibrationNames names;
    // The fill makes bytes that the call leaves alone recognisable: they stay 0x5A ('Z') instead
    // of passing for zeros. CallResult carries the whole struct back so that tests can look at
    // them.
    std::memset(&names, 0x5A, sizeof names);
    // Zeroed before the copy so that a short name is followed by zeros, not by the fill. Names are
    // cut at 16 characters.
    std::memset(names.source_name, 0, sizeof names.source_name);
    std::memcpy(names.source_name, source.data(), std::min<size_t>(source.size(), 16));
    // At most five characters are copied and no terminator is added; after a shorter prefix the
    // 0x5A fill remains.
    std::memcpy(names.list_prefix, prefix.data(), std::min<size_t>(prefix.size(), 5));
    int16_t adjustments[6] = {values[0], values[1], values[2], values[3], 0, 0};
    // Named locals, because the pointers from c_str() must stay valid until the call returns.
    std::u16string srcDir = src.u16string();
    std::u16string calDir = cal.u16string();
    int16_t code = QXCalibration(&request, &names, adjustments, srcDir.c_str(), calDir.c_str());
    // The length is bounded, so a result name that fills 16 bytes without a terminator is still
    // read correctly.
    std::string result(names.result_name, strnlen(names.result_name, 16));
    return {code, result, names};
}

// The standard source table file: record chunks of the three versions naming plain and
// structured tone-table chunks, one of them without a built-in group.
inline Bytes standardSource(const std::string& ident = "QX test tables 1") {
    TableFileBuilder b(ident);
    // Chunk 1200 is named twice, so one tone chunk is shared by two entries of the same record
    // chunk.
    b.records(1000, 0, {1200, 1201, 1200});
    b.records(1001, 1, {1202, 1204});
    b.records(1128, 2, {1207, 1216, 1203});
    b.tones(1200, plainToneChunk(4, 10));
    // The entries start with 3, 1, 0, 2, which is each of 0 to 3 once but out of order, and the
    // ignored tag splits the block tags into two pairs. Code that relies on position or on
    // adjacent tags gives a different result here.
    b.tones(1201, structuredToneChunk({{kCountTag, 4},
                                       {kBlockTag, 0xFFFFFFFFu},
                                       {kBlockTag, 0xFFFFFFFFu},
                                       {kIgnoredTag, 9},
                                       {kBlockTag, 0xFFFFFFFFu},
                                       {kBlockTag, 0xFFFFFFFFu}},
                                      {{3, 0xF8000010u, kArrayOf256, 20},
                                       {1, 0xF8000010u, kArrayOf256, 21},
                                       {0, 0xF8000010u, kArrayOf256, 22},
                                       {2, 0xF8000010u, kArrayOf256, 23}}));
    b.tones(1202, plainToneChunk(4, 30));
    b.tones(1204, plainToneChunk(4, 40));
    b.tones(1207, plainToneChunk(4, 50));
    b.tones(1216, plainToneChunk(4, 60));
    b.tones(1203, plainToneChunk(4, 70));
    return b.build();
}

// One parsed line of a list, as the tests read lists.
struct Line {
    // Unsigned, so a key written as -3 reads back as 4294967293; comparisons must convert signed
    // keys the same way, as sameKeys does.
    uint32_t key1, key2, key3, key4;
    std::string name;
};

// Parses a list the way its lines are written (only well-formed lines are expected).
inline std::vector<Line> parseList(const std::string& text) {
    std::vector<Line> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        // A tail without its line end is not parsed. A malformed line in the middle is skipped,
        // which leaves fewer records than line ends; expectConsistent detects torn lists by that
        // difference.
        if (end == std::string::npos) break;
        std::string line = text.substr(at, end - at);
        at = end + 2;
        Line l{};
        char name[64] = {0};
        if (std::sscanf(line.c_str(), "%u,%u,%u,%u,%63s", &l.key1, &l.key2, &l.key3, &l.key4,
                        name) == 5) {
            l.name = name;
            lines.push_back(l);
        }
    }
    return lines;
}

inline bool isListName(const std::string& name) {
    // Ten characters are the minimum: five of prefix, one of number, four of ".ini". The prefix
    // itself is not checked.
    if (name.size() < 10 || name.substr(name.size() - 4) != ".ini") return false;
    // Looks at what lies between prefix and extension, with a minus sign accepted only in front:
    // "abcde007.ini" and "abcde-07.ini" pass, "abcde0-7.ini" does not.
    for (size_t i = 5; i + 4 < name.size(); ++i) {
        if (!(std::isdigit(static_cast<unsigned char>(name[i])) || (i == 5 && name[i] == '-')))
            return false;
    }
    return true;
}

}  // namespace qxtest
