// Which table file a job's tone curves come from: the source file its colour records name, or
// the calibrated copy that the calibration list records for its media.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "plan.h"

namespace qxprint {
namespace {

// The colour records' table file name: the text of table A, 20 bytes at offset 28.
constexpr std::size_t kNameOffset = 28, kNameBytes = 20;
static_assert(offsetof(JobSettings, reserved28) == kNameOffset);
// A calibration list is small; a record's name holds at most 16 characters.
constexpr std::streamsize kMaxListBytes = 1 << 15;
constexpr std::size_t kMaxName = 16;
constexpr int kListFields = 5;

bool IsFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A key field as the calibration reads it: its digits, -1 for a '-'; nullopt for anything else.
std::optional<std::int32_t> Key(const std::string& field) {
    std::uint32_t v = 0;
    for (char c : Trimmed(field)) {
        if (c == '-') return -1;
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return static_cast<std::int32_t>(v);
}

// The copy the calibration list in `dir` records for the keys: its name, or empty.
std::string RecordedCopy(const std::string& dir, const CalibrationKeys& keys) {
    char listName[32];
    std::snprintf(listName, sizeof listName, "%s%03d.ini", kCalibrationListPrefix, keys.key1);
    std::ifstream in(dir + "/" + listName, std::ios::binary);
    if (!in) return {};
    std::string data(kMaxListBytes, '\0');
    in.read(data.data(), kMaxListBytes);
    data.resize(static_cast<std::size_t>(in.gcount()));
    data = data.substr(0, data.find('\0'));
    std::string line;
    std::istringstream lines(data);
    while (std::getline(lines, line, '\n')) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields;
        std::string field;
        std::istringstream split(line);
        while (std::getline(split, field, ',')) fields.push_back(field);
        if (!line.empty() && line.back() == ',') fields.emplace_back();
        if (fields.size() != kListFields) continue;
        const auto k1 = Key(fields[0]), k2 = Key(fields[1]), k3 = Key(fields[2]),
                   k4 = Key(fields[3]);
        if (!k1 || !k2 || !k3 || !k4) continue;
        if (static_cast<std::int16_t>(*k1) != keys.key1 || *k2 != keys.key2 || *k3 != keys.key3 ||
            *k4 != keys.key4) {
            continue;
        }
        const std::string name = Trimmed(fields[4]).substr(0, kMaxName);
        // A name in the directory itself, never a path that leads out of it.
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
            return {};
        return name;
    }
    return {};
}

}  // namespace

std::string ToneTableName(const Plan& plan) {
    const char* text = reinterpret_cast<const char*>(&plan.settings) + kNameOffset;
    return std::string(text, strnlen(text, kNameBytes));
}

CalibrationKeys CalibrationKeysFor(int media) {
    Settings s;
    s.media = media;
    CalibrationKeys keys;
    keys.key1 = static_cast<std::int16_t>(media);
    keys.key2 = Describe(*MakePlan(s)).quality;
    keys.key3 = Describe(*MakePlan({})).colour;
    return keys;
}

std::string CalibratedCopy(const std::string& calibrationDir, int media) {
    std::string copy;
    try {
        copy = RecordedCopy(calibrationDir, CalibrationKeysFor(media));
    } catch (const Error&) {  // a media without a default plan has no calibration
    }
    return !copy.empty() && IsFile(calibrationDir + "/" + copy) ? calibrationDir + "/" + copy
                                                                : std::string();
}

std::string ToneTableFileInEffect(const Plan& plan, const std::string& tableDir,
                                  const std::string& calibrationDir) {
    if (!calibrationDir.empty()) {
        if (std::string copy = CalibratedCopy(calibrationDir, plan.summary.media); !copy.empty())
            return copy;
    }
    const std::string name = ToneTableName(plan);
    if (!tableDir.empty() && !name.empty() && IsFile(tableDir + "/" + name))
        return tableDir + "/" + name;
    return {};
}

}  // namespace qxprint
