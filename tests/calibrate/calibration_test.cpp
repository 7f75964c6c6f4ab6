// The calibration call through its export: validation, the four states, the list's lines,
// naming, and names that must not become paths.
#include <gtest/gtest.h>

#include "cal_support.h"

namespace qxtest {
namespace {

class Calibration : public ::testing::Test {
  protected:
    void SetUp() override {
        source = standardSource();
        writeFile(dir.src() / "Tab0.TBL", source);
    }
    CallResult call(Keys keys = {}, Values values = {0, 0, 0, 0},
                    const std::string& name = "Tab0.TBL", const std::string& prefix = "abcde") {
        return calibrate(dir.src(), dir.cal(), keys, values, name, prefix);
    }
    // Writes a copy of the source under `name` so that a record naming it is up to date.
    void placeCopy(const std::string& name) { writeFile(dir.cal() / name, source); }
    std::string list(const std::string& name = "abcde007.ini") {
        return readText(dir.cal() / name);
    }

    Scratch dir;
    Bytes source;
};

TEST_F(Calibration, RejectedRequestsAndTheBypassTouchNoFile) {
    struct Case {
        int16_t inkSet;
        Values values;
        int16_t code;
    };
    const Case cases[] = {
        {2, {0, 0, 0, 0}, CAL_ERR_INVALID},  {3, {0, 0, 0, 0}, CAL_ERR_INVALID},
        {4, {3, 3, 3, 3}, CAL_ERR_INVALID},  {5, {0, 0, 0, 0}, CAL_ERR_INVALID},
        {6, {0, 0, 0, 0}, CAL_ERR_INVALID},  {0, {0, 0, 0, 0}, CAL_ERR_INVALID},
        {1, {0, 5, 0, 0}, CAL_ERR_INVALID},  {1, {3, -3, 1, 0}, CAL_ERR_INVALID},
        {1, {-8, 5, 0, 0}, CAL_ERR_INVALID}, {1, {0, 0, 0, -8}, CAL_OK},
        {1, {3, -8, -3, 0}, CAL_OK},
    };
    for (const Case& c : cases) {
        CallResult r =
            calibrate(dir.src(), dir.cal(), Keys{}, c.values, "Tab0.TBL", "abcde", c.inkSet);
        EXPECT_EQ(r.code, c.code) << "ink set " << c.inkSet;
        EXPECT_EQ(r.resultName, "Tab0.TBL");
        EXPECT_EQ(std::memcmp(r.names.result_name, "Tab0.TBL\0\0\0\0\0\0\0\0", 16), 0);
    }
    EXPECT_TRUE(filesIn(dir.cal()).empty());
}

TEST_F(Calibration, NewListMakesOneRecordAndACopyUnderTheFirstName) {
    CallResult r = call();
    ASSERT_EQ(r.code, CAL_OK);
    EXPECT_EQ(r.resultName, "tab1.tbl");
    EXPECT_EQ(std::memcmp(r.names.result_name, "tab1.tbl\0\0\0\0\0\0\0\0", 16), 0);
    EXPECT_EQ(list(), "7,1,2,3,tab1.tbl\r\n");
    // Neutral values rewrite every tone-table chunk unchanged.
    EXPECT_EQ(readFile(dir.cal() / "tab1.tbl"), source);
    EXPECT_EQ(visibleFiles(dir.cal()), (std::set<std::string>{"abcde007.ini", "tab1.tbl"}));
}

TEST_F(Calibration, UpToDateCopyIsReusedWithoutWritingWhateverTheValues) {
    ASSERT_EQ(call().code, CAL_OK);
    // Mark the copy: a reuse leaves it as it is, a new copy would not.
    Bytes marked = readFile(dir.cal() / "tab1.tbl");
    marked.back() ^= 0xFF;
    writeFile(dir.cal() / "tab1.tbl", marked);
    for (Values v : {Values{0, 0, 0, 0}, Values{3, -3, 3, -3}}) {
        CallResult r = call(Keys{}, v);
        EXPECT_EQ(r.code, CAL_OK);
        EXPECT_EQ(r.resultName, "tab1.tbl");
    }
    EXPECT_EQ(readFile(dir.cal() / "tab1.tbl"), marked);
    EXPECT_EQ(list(), "7,1,2,3,tab1.tbl\r\n");
}

TEST_F(Calibration, MissingOrStaleCopyIsRemadeUnderItsRecordedName) {
    ASSERT_EQ(call().code, CAL_OK);
    Bytes marked = readFile(dir.cal() / "tab1.tbl");
    marked.back() ^= 0xFF;
    writeFile(dir.cal() / "tab1.tbl", marked);
    // A new identification text in the source makes the copy stale.
    Bytes changed = standardSource("QX test tables 2");
    writeFile(dir.src() / "Tab0.TBL", changed);
    CallResult r = call();
    EXPECT_EQ(r.code, CAL_OK);
    EXPECT_EQ(r.resultName, "tab1.tbl");
    EXPECT_EQ(readFile(dir.cal() / "tab1.tbl"), changed);
    fs::remove(dir.cal() / "tab1.tbl");
    r = call();
    EXPECT_EQ(r.code, CAL_OK);
    EXPECT_EQ(readFile(dir.cal() / "tab1.tbl"), changed);
    EXPECT_EQ(list(), "7,1,2,3,tab1.tbl\r\n");
    EXPECT_EQ(visibleFiles(dir.cal()), (std::set<std::string>{"abcde007.ini", "tab1.tbl"}));
}

TEST_F(Calibration, MissingSourceFailsInEveryStateThatCopies) {
    fs::remove(dir.src() / "Tab0.TBL");
    CallResult r = call();  // new list
    EXPECT_EQ(r.code, CAL_ERR_FILE);
    EXPECT_EQ(r.resultName, "Tab0.TBL");
    EXPECT_EQ(visibleFiles(dir.cal()), std::set<std::string>{});
    writeText(dir.cal() / "abcde007.ini", "7,9,9,9,tab1.tbl\r\n");
    r = call();  // new record
    EXPECT_EQ(r.code, CAL_ERR_FILE);
    EXPECT_EQ(r.resultName, "Tab0.TBL");
    writeText(dir.cal() / "abcde007.ini", "7,1,2,3,tab1.tbl\r\n");
    r = call();  // refresh: the recorded copy is missing
    EXPECT_EQ(r.code, CAL_ERR_FILE);
    EXPECT_EQ(r.resultName, "Tab0.TBL");
    EXPECT_EQ(list(), "7,1,2,3,tab1.tbl\r\n");
    EXPECT_EQ(visibleFiles(dir.cal()), std::set<std::string>{"abcde007.ini"});
}

// How the list's lines are read: each case is a list and what the call then does.
TEST_F(Calibration, ListLinesAreReadByTheirRules) {
    using namespace std::string_literals;
    enum Outcome { Reuse, NewList, NewRecord };
    struct Case {
        std::string text;
        Keys keys;
        Outcome outcome;
        const char* name;  // reused or new name
    };
    const Case cases[] = {
        {"7,1,2,3,tab5.tbl\r\n", {}, Reuse, "tab5.tbl"},
        {"  7 , 1 ,2,  3 ,  tab5.tbl  \r\n", {}, Reuse, "tab5.tbl"},
        {"7,1,2,3,tab5.tbl\n8,1,2,3,tab6.tbl\r\r\n", {8, 1, 2, 3}, Reuse, "tab6.tbl"},
        {"7,1,2,3,tab5.tbl\r\n7,1,2,3,tab6.tbl\r\n", {}, Reuse, "tab5.tbl"},
        {"-,12-,2,3,tab5.tbl\r\n", {-1, -1, 2, 3}, Reuse, "tab5.tbl"},
        {"4294967295,4294967295,2,3,tab5.tbl\r\n", {-1, -1, 2, 3}, Reuse, "tab5.tbl"},
        {"65543,1,2,3,tab5.tbl\r\n", {}, Reuse, "tab5.tbl"},  // key1 keeps its low 16 bits
        {"7,,2,3,tab5.tbl\r\n", {7, 0, 2, 3}, Reuse, "tab5.tbl"},
        {"7,1,2,3,tab5.tbl\r\n\0008,1,2,3,tab6.tbl\r\n"s, {8, 1, 2, 3}, NewRecord, "tab1.tbl"},
        {"\r\n", {}, NewRecord, "tab1.tbl"},
        {"7,1,2,3,tab5.tbl", {}, NewRecord, "tab1.tbl"},  // a last line without its end
        {"9,1,2,3,tab5.tbl\r\n9,1,2,3,tab6", {}, NewRecord, "tab1.tbl"},
        {"7,1,2,tab5.tbl\r\n", {}, NewList, "tab1.tbl"},
        {"7,1,2,3,tab5.tbl,x\r\n", {}, NewList, "tab1.tbl"},
        {"7,1,2,3,tab5.tbl,\r\n", {}, NewList, "tab1.tbl"},
        {"7,1,2,3x,tab5.tbl\r\n", {}, NewList, "tab1.tbl"},
        {"\t7,1,2,3,tab5.tbl\r\n", {}, NewList, "tab1.tbl"},
        {"", {}, NewList, "tab1.tbl"},
        // A name of 16 characters does not fit a record: the list is malformed.
        {"7,1,2,3,tab5.tbl.0123456\r\n", {}, NewList, "tab1.tbl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        fs::remove_all(dir.cal());
        fs::create_directories(dir.cal());
        char listName[32];
        if (c.keys.key1 < 0) {
            std::snprintf(listName, sizeof listName, "abcde-%03d.ini", -c.keys.key1);
        } else {
            std::snprintf(listName, sizeof listName, "abcde%03d.ini", c.keys.key1);
        }
        writeText(dir.cal() / listName, c.text);
        placeCopy("tab5.tbl");
        placeCopy("tab6.tbl");
        CallResult r = call(c.keys);
        ASSERT_EQ(r.code, CAL_OK);
        EXPECT_EQ(r.resultName, c.name);
        std::string after = list(listName);
        char line[80];
        std::snprintf(line, sizeof line, "%u,%u,%u,%u,%s\r\n", uint32_t(int32_t(c.keys.key1)),
                      uint32_t(c.keys.key2), uint32_t(c.keys.key3), uint32_t(c.keys.key4), c.name);
        if (c.outcome == Reuse) {
            EXPECT_EQ(after, c.text);
        }
        if (c.outcome == NewList) {
            EXPECT_EQ(after, line);
        }
        if (c.outcome == NewRecord) {
            // The line goes behind the last complete line that the list shows.
            size_t keep = std::min(c.text.find('\0'), c.text.size());
            while (keep > 0 && c.text[keep - 1] != '\n' && c.text[keep - 1] != '\r') --keep;
            EXPECT_EQ(after, c.text.substr(0, keep) + line);
        }
    }
}

TEST_F(Calibration, NewNamesTakeTheFirstFreeCharacterCaseFolded) {
    writeText(dir.cal() / "abcde007.ini",
              "5,0,0,0,tab1.tbl\r\n6,0,0,0,TAB2.tbl\r\n6,1,0,0,other1.tbl\r\n"
              "6,2,0,0,tab4.tbl.old\r\n");
    CallResult r = call();
    ASSERT_EQ(r.code, CAL_OK);
    // tab4.tbl.old matches on the source's length: '4' is taken as well.
    EXPECT_EQ(r.resultName, "tab3.tbl");
    writeText(dir.cal() / "abcde007.ini", list() + "6,3,0,0,Tab3.TBL\r\n");
    r = call(Keys{7, 9, 9, 9});
    EXPECT_EQ(r.resultName, "tab5.tbl");
    EXPECT_EQ(parseList(list()).back().name, "tab5.tbl");
}

// A copy made in the source's own directory never takes the source's name: the patched copy
// would replace the source table. The directories count as the same when the file system says
// so (another path to it, a name it folds onto the source's); otherwise naming is unchanged.
TEST(CalibrationNaming, CopyNeverReplacesItsSource) {
    struct Case {
        const char* name;
        bool sameDirectory;
        const char* sourceDirSuffix;
        const char* source;
        const char* copy;  // null: "tab2.tbl" where the file system folds case, else "tab1.tbl"
    } cases[] = {
        {"SameDirectory", true, "", "tab1.tbl", "tab2.tbl"},
        {"SameDirectoryByAnotherPath", true, ".", "tab1.tbl", "tab2.tbl"},
        {"NameFoldedOntoTheSource", true, "", "TAB1.TBL", nullptr},
        {"SourceCharacterZero", true, "", "tab0.tbl", "tab1.tbl"},
        {"OtherDirectory", false, "", "tab1.tbl", "tab1.tbl"},
    };
    const Bytes source = standardSource();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch dir;
        const fs::path srcDir = (c.sameDirectory ? dir.cal() : dir.src()) / c.sourceDirSuffix;
        writeFile(srcDir / c.source, source);
        std::string copy = c.copy != nullptr                    ? c.copy
                           : fs::exists(dir.cal() / "tab1.tbl") ? "tab2.tbl"
                                                                : "tab1.tbl";
        CallResult r = calibrate(srcDir, dir.cal(), Keys{}, Values{3, -3, 3, -3}, c.source);
        ASSERT_EQ(r.code, CAL_OK);
        EXPECT_EQ(r.resultName, copy);
        EXPECT_EQ(readFile(srcDir / c.source), source);
        Bytes patched = readFile(dir.cal() / copy);
        EXPECT_FALSE(patched.empty());
        EXPECT_NE(patched, source);
        EXPECT_EQ(readText(dir.cal() / "abcde007.ini"), "7,1,2,3," + copy + "\r\n");
    }
}

// 35 records use '1' to 'z': the first is evicted, its name reused, and the list rewritten
// without it and with the new line last. Only the first 128 lines count.
TEST_F(Calibration, FullAlphabetEvictsTheFirstRecord) {
    const std::string alphabet = "123456789abcdefghijklmnopqrstuvwxyz";
    std::string text;
    for (int i = 0; i < 93; ++i)
        text += "7,100," + std::to_string(i) + ",0,zz" + std::to_string(i) + ".tbl\r\n";
    std::string expected;
    for (size_t i = 0; i < alphabet.size(); ++i) {
        std::string line =
            "7,200," + std::to_string(i) + ",0,tab" + alphabet[(i + 4) % 35] + ".tbl\r\n";
        text += line;
        if (i != 0) expected += line;
    }
    text += "7,1,2,3,tab5.tbl\r\n";  // the 129th line: not seen
    std::string kept;
    for (int i = 0; i < 93; ++i)
        kept += "7,100," + std::to_string(i) + ",0,zz" + std::to_string(i) + ".tbl\r\n";
    writeText(dir.cal() / "abcde007.ini", text);
    CallResult r = call();
    ASSERT_EQ(r.code, CAL_OK);
    EXPECT_EQ(r.resultName, "tab5.tbl");  // the first of them used '5'
    EXPECT_EQ(list(), kept + expected + "7,1,2,3,tab5.tbl\r\n");
    EXPECT_EQ(readFile(dir.cal() / "tab5.tbl"), source);
}

TEST_F(Calibration, NamesThatWouldLeaveTheDirectoriesFailWithoutTouchingAFile) {
    fs::create_directories(dir.root() / "outside");
    writeFile(dir.root() / "outside" / "Tab0.TBL", source);
    std::set<std::string> rootBefore = filesIn(dir.root());
    struct Case {
        const char* source;
        const char* prefix;
        const char* list;  // written to abcde007.ini when set
    };
    const Case cases[] = {
        {"../outside/T0.x", "abcde", nullptr},
        {"..\\Tab0.TBL", "abcde", nullptr},
        {"c:Tab0.TBL", "abcde", nullptr},
        {"Tab0.TBL", "../ab", nullptr},
        {"Tab0.TBL", "ab/cd", nullptr},
        {"Tab0.TBL", "abcde", "7,1,2,3,../outside/x1.t\r\n"},
        {"Tab0.TBL", "abcde", "7,1,2,3,..\r\n"},
        {"Tab0.TBL", "abcde", "7,1,2,3,\r\n"},
        {"Tab0.TBL", "abcde", "7,1,2,3,abcde008.ini\r\n"},  // a copy never replaces a list
        {"NoDotName", "abcde", nullptr},
        {".TBL", "abcde", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.prefix);
        fs::remove_all(dir.cal());
        fs::create_directories(dir.cal());
        if (c.list) writeText(dir.cal() / "abcde007.ini", c.list);
        if (c.list) writeText(dir.cal() / "abcde008.ini", "8,1,1,1,tab1.tbl\r\n");
        std::set<std::string> before = filesIn(dir.cal());
        CallResult r = call(Keys{}, {0, 0, 0, 0}, c.source, c.prefix);
        EXPECT_EQ(r.code, CAL_ERR_FILE);
        EXPECT_EQ(r.resultName, std::string(c.source));
        std::set<std::string> after = filesIn(dir.cal());
        after.erase(kLockName);
        EXPECT_EQ(after, before);
        EXPECT_EQ(filesIn(dir.root()), rootBefore);
        EXPECT_EQ(filesIn(dir.root() / "outside"), std::set<std::string>{"Tab0.TBL"});
        if (c.list) {
            EXPECT_EQ(list(), c.list);
        }
    }
}

TEST_F(Calibration, OverlongSourceNameAndNullDirectoriesFail) {
    CalibrationRequest request{7, 1, 1, 2, 3};
    CalibrationNames names;
    std::memcpy(names.source_name, "Tab0.TBL.ABCDEFG", 16);  // no terminator
    std::memcpy(names.list_prefix, "abcde", 5);
    int16_t values[4] = {0, 0, 0, 0};
    std::u16string src = dir.src().u16string(), cal = dir.cal().u16string();
    EXPECT_EQ(QXCalibration(&request, &names, values, src.c_str(), cal.c_str()), CAL_ERR_FILE);
    EXPECT_EQ(std::memcmp(names.result_name, "Tab0.TBL.ABCDEFG", 16), 0);
    std::memcpy(names.source_name, "Tab0.TBL\0", 9);
    EXPECT_EQ(QXCalibration(&request, &names, values, src.c_str(), nullptr), CAL_ERR_FILE);
    EXPECT_EQ(QXCalibration(&request, &names, values, nullptr, cal.c_str()), CAL_ERR_FILE);
    EXPECT_EQ(std::string(names.result_name), "Tab0.TBL");
    EXPECT_EQ(QXCalibration(nullptr, &names, values, src.c_str(), cal.c_str()), CAL_ERR_INVALID);
}

TEST_F(Calibration, NegativeKey1AndNonAsciiDirectoriesWork) {
    Scratch other;
    fs::path src = other.root() / u8"s\u00e9";
    fs::path cal = other.root() / u8"c\u00fc\u4e2d";
    fs::create_directories(src);
    fs::create_directories(cal);
    writeFile(src / "Tab0.TBL", source);
    CallResult r = calibrate(src, cal, Keys{-1, 1, 2, 3}, {0, 0, 0, 0});
    ASSERT_EQ(r.code, CAL_OK);
    EXPECT_EQ(readText(cal / "abcde-001.ini"), "4294967295,1,2,3,tab1.tbl\r\n");
    r = calibrate(src, cal, Keys{1234, 1, 2, 3}, {0, 0, 0, 0});
    ASSERT_EQ(r.code, CAL_OK);
    EXPECT_TRUE(fs::exists(cal / "abcde1234.ini"));
    // The other list records tab1.tbl, so this list's first copy takes the next name.
    EXPECT_EQ(r.resultName, "tab2.tbl");
}

}  // namespace
}  // namespace qxtest
