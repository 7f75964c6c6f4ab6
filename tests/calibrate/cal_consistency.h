// What must hold in a calibration directory after any call, whole, failed or stopped:
// every list parses, and every record names either its own complete copy or no file.
#pragma once

#include <gtest/gtest.h>

#include "cal_support.h"

namespace qxtest {

// The adjustment values that the tests use for a set of keys, so that each record's copy
// can be checked against the copy its keys must have.
inline Values valuesFor(uint32_t key2, uint32_t key4) {
    static const int16_t choices[] = {0, 3, -3};
    uint32_t k = key2 * 7 + key4;
    return {choices[k % 3], choices[(k / 3) % 3], choices[(k / 9) % 3], choices[(k / 27) % 3]};
}

// The small source of the sweeps: one record chunk naming a plain and a structured chunk.
inline Bytes sweepSource() {
    TableFileBuilder b("QX sweep tables");
    b.records(1000, 0, {1200, 1201});
    b.tones(1200, plainToneChunk(4, 10));
    b.tones(1201, structuredToneChunk(
                      {{kCountTag, 2}, {kBlockTag, 0xFFFFFFFFu}, {kBlockTag, 0xFFFFFFFFu}},
                      {{2, 0xF8000010u, kArrayOf256, 20}, {0, 0xF8000010u, kArrayOf256, 21}}));
    return b.build();
}

// The copy that `source` must give for `values`, made once in a directory of its own.
inline const Bytes& expectedCopy(const Bytes& source, Values values) {
    static std::map<std::pair<std::string, Values>, Bytes> made;
    auto key = std::make_pair(std::string(source.begin(), source.end()), values);
    auto found = made.find(key);
    if (found != made.end()) return found->second;
    Scratch dir;
    writeFile(dir.src() / "Tab0.TBL", source);
    CallResult r = calibrate(dir.src(), dir.cal(), Keys{1}, values);
    EXPECT_EQ(r.code, CAL_OK);
    return made[key] = readFile(dir.cal() / r.resultName);
}

// Checks every list of `cal`: each line is well formed, no two records of any lists name
// the same file, and each named file that exists is the copy its keys must have.
inline void expectConsistent(const fs::path& cal, const Bytes& source) {
    std::map<std::string, std::string> owner;
    for (const std::string& name : filesIn(cal)) {
        if (!isListName(name)) continue;
        std::string text = readText(cal / name);
        std::vector<Line> lines = parseList(text);
        size_t lineEnds = 0;
        for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
            ++lineEnds;
        EXPECT_EQ(lines.size(), lineEnds) << name << " has a torn or malformed line";
        EXPECT_TRUE(text.empty() || (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n"))
            << name << " ends in a torn line";
        for (const Line& l : lines) {
            auto [it, fresh] = owner.emplace(l.name, name);
            EXPECT_TRUE(fresh) << l.name << " is recorded by " << it->second << " and " << name;
            if (!fs::exists(cal / l.name)) continue;
            EXPECT_EQ(readFile(cal / l.name), expectedCopy(source, valuesFor(l.key2, l.key4)))
                << l.name << " of " << name << " is not its keys' copy";
        }
    }
}

}  // namespace qxtest
