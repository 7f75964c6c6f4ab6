// Directory states before a call, shared by the failure sweeps and the process tests.
#pragma once

#include <functional>

#include "cal_consistency.h"

namespace qxtest {

inline const std::string kAlphabet = "123456789abcdefghijklmnopqrstuvwxyz";

inline Values valuesOf(const Keys& k) { return valuesFor(uint32_t(k.key2), uint32_t(k.key4)); }

inline CallResult call(const Scratch& dir, const Keys& k) {
    return calibrate(dir.src(), dir.cal(), k, valuesOf(k));
}

// A list file recording `count` copies, keys (key1, key2, 0, i), named tab1.tbl onwards,
// each with its correct copy in place.
inline void writeFullList(const Scratch& dir, const Bytes& source, int16_t key1, int32_t key2,
                          size_t count = 35) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        std::string name = std::string("tab") + kAlphabet[i] + ".tbl";
        text += std::to_string(key1) + "," + std::to_string(key2) + ",0," + std::to_string(i) +
                "," + name + "\r\n";
        writeFile(dir.cal() / name, expectedCopy(source, valuesFor(uint32_t(key2), uint32_t(i))));
    }
    char listName[16];
    std::snprintf(listName, sizeof listName, "abcde%03d.ini", key1);
    writeText(dir.cal() / listName, text);
}

// A directory state before the call, and the call's keys.
struct Scenario {
    const char* name;
    std::function<void(const Scratch&, const Bytes&)> setup;
    Keys request;
    Keys afterwards;      // keys of a record the call may displace, called again at the end
    bool evicts = false;  // the call evicts the record of `afterwards`
};

// The records of every list of a directory.
using ListSnapshot = std::map<std::string, std::vector<Line>>;

inline ListSnapshot snapshotLists(const fs::path& cal) {
    ListSnapshot lists;
    for (const std::string& name : filesIn(cal)) {
        if (isListName(name)) lists[name] = parseList(readText(cal / name));
    }
    return lists;
}

inline bool sameKeys(const Line& l, const Keys& k) {
    return l.key1 == uint32_t(int32_t(k.key1)) && l.key2 == uint32_t(k.key2) &&
           l.key3 == uint32_t(k.key3) && l.key4 == uint32_t(k.key4);
}

// Every record of the lists before the call is still recorded, under its name, except the
// one the call evicts: a list is never shortened by a call that fails or stops.
inline void expectRecordsKept(const fs::path& cal, const ListSnapshot& before, const Scenario& s) {
    ListSnapshot after = snapshotLists(cal);
    for (const auto& [list, lines] : before) {
        const std::vector<Line>& now = after[list];
        for (const Line& l : lines) {
            if (s.evicts && sameKeys(l, s.afterwards)) continue;
            bool kept = std::any_of(now.begin(), now.end(), [&](const Line& n) {
                return n.key1 == l.key1 && n.key2 == l.key2 && n.key3 == l.key3 &&
                       n.key4 == l.key4 && n.name == l.name;
            });
            EXPECT_TRUE(kept) << list << " lost the record of " << l.name;
        }
    }
}

inline std::vector<Scenario> scenarios() {
    return {
        {"new list", [](const Scratch&, const Bytes&) {}, {7, 1, 0, 0}, {7, 1, 0, 0}},
        {"new record",
         [](const Scratch& d, const Bytes&) {
             call(d, {7, 2, 0, 1});
         },
         {7, 1, 0, 0},
         {7, 2, 0, 1}},
        {"refresh",
         [](const Scratch& d, const Bytes&) {
             call(d, {7, 1, 0, 0});
             fs::remove(d.cal() / "tab1.tbl");
         },
         {7, 1, 0, 0},
         {7, 1, 0, 0}},
        {"eviction",
         [](const Scratch& d, const Bytes& s) { writeFullList(d, s, 7, 200); },
         {7, 1, 0, 4},
         {7, 200, 0, 0},
         true},
        {"another list",
         [](const Scratch& d, const Bytes&) {
             call(d, {8, 2, 0, 0});
             call(d, {7, 3, 0, 0});
         },
         {7, 1, 0, 0},
         {8, 2, 0, 0}},
    };
}

// Checks the outcome of one call of a sweep and that the directory recovers from it.
inline void checkAfterCall(const Scratch& dir, const Bytes& source, const Scenario& s,
                           const ListSnapshot& before, const CallResult& r) {
    expectConsistent(dir.cal(), source);
    expectRecordsKept(dir.cal(), before, s);
    if (r.code != CAL_OK) {
        EXPECT_TRUE(r.code == CAL_ERR_FILE || r.code == CAL_ERR_NO_MEMORY) << r.code;
        EXPECT_EQ(r.resultName, "Tab0.TBL");
    } else {
        EXPECT_EQ(readFile(dir.cal() / r.resultName), expectedCopy(source, valuesOf(s.request)));
    }
    for (const Keys& k : {s.request, s.afterwards}) {
        CallResult again = call(dir, k);
        ASSERT_EQ(again.code, CAL_OK);
        EXPECT_EQ(readFile(dir.cal() / again.resultName), expectedCopy(source, valuesOf(k)));
    }
    expectConsistent(dir.cal(), source);
}

}  // namespace qxtest
