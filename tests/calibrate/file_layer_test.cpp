// The file layer on the platform seam, compiled into the test: sharing between openers,
// whole-file reads, positioned writes and the names it refuses. The same cases hold for
// every platform's seam.
#include "file_layer.h"

#include <gtest/gtest.h>

#include "cal_support.h"

namespace qxtest {
namespace {

using namespace qxcal;

// Each test gets its own Scratch directory, with f.bin holding 100 'a' bytes in the calibration
// directory. The expected sizes and contents below count from that.
class FileLayer : public ::testing::Test {
  protected:
    void SetUp() override {
        path = dir.cal().u16string();
        writeText(dir.cal() / "f.bin", std::string(100, 'a'));
    }
    Scratch dir;
    // The calibration directory as UTF-16. It is a member so that the pointers from path.c_str()
    // stay valid for the whole test.
    std::u16string path;
};

// Unscoped, so a mode converts to an integer for std::to_string in the trace: 0 is Read, 1 is
// ReadWrite.
enum Open { Read, ReadWrite };

int16_t openAs(Open how, FileSlot* slot, const char16_t* directory, const char* name) {
    return how == Read ? OpenRead(slot, directory, name) : OpenReadWrite(slot, directory, name);
}

TEST_F(FileLayer, OpenersShareByTheirModes) {
    struct Case {
        Open first, second;
        bool secondOpens;
    };
    // Openers of the same mode share the file and mixed modes exclude each other, whichever came
    // first.
    const Case cases[] = {
        {Read, Read, true},
        {Read, ReadWrite, false},
        {ReadWrite, Read, false},
        {ReadWrite, ReadWrite, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        FileSlot a{}, b{};
        ASSERT_EQ(openAs(c.first, &a, path.c_str(), "f.bin"), CAL_OK);
        EXPECT_EQ(openAs(c.second, &b, path.c_str(), "f.bin") == CAL_OK, c.secondOpens);
        if (c.secondOpens) CloseFile(&b);
        // While either is held, the file cannot be emptied: it stays as it is.
        EXPECT_EQ(CreateEmpty(&b, path.c_str(), "f.bin"), CAL_ERR_FILE);
        EXPECT_EQ(readText(dir.cal() / "f.bin"), std::string(100, 'a'));
        FileSlot whole{};
        // ReadWhole counts as one more reader: it succeeds beside a Read holder and is refused
        // beside a ReadWrite one.
        EXPECT_EQ(ReadWhole(&whole, path.c_str(), "f.bin"),
                  c.first == Read ? CAL_OK : CAL_ERR_FILE);
        MemRelease(&whole.content);
        CloseFile(&a);
        FileSlot after{};
        // A reader still holding the file would make this fail, so it also shows that ReadWhole
        // and both closes let go of it.
        EXPECT_EQ(OpenReadWrite(&after, path.c_str(), "f.bin"), CAL_OK);
        CloseFile(&after);
    }
}

TEST_F(FileLayer, WholeFileReadsAndPositionedWrites) {
    FileSlot slot{};
    EXPECT_EQ(ReadWhole(&slot, path.c_str(), "missing.bin"), CAL_ERR_NO_FILE);
    writeText(dir.cal() / "empty.bin", "");
    EXPECT_EQ(ReadWhole(&slot, path.c_str(), "empty.bin"), CAL_ERR_FILE);
    // Offset -1 appends, so 100 bytes become 103. The next write, at offset 1, replaces bytes 1
    // and 2 in place and leaves the size alone: 1 + 2 + 97 + 3 = 103.
    EXPECT_EQ(WriteAt(&slot, path.c_str(), "f.bin", "xyz", 3, -1), CAL_OK);
    EXPECT_EQ(WriteAt(&slot, path.c_str(), "f.bin", "QR", 2, 1), CAL_OK);
    EXPECT_EQ(ReadWhole(&slot, path.c_str(), "f.bin"), CAL_OK);
    ASSERT_EQ(slot.size, 103);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(slot.content.data), 103),
              "aQR" + std::string(97, 'a') + "xyz");
    MemRelease(&slot.content);
    EXPECT_EQ(CreateEmpty(&slot, path.c_str(), "f.bin"), CAL_OK);
    EXPECT_EQ(fs::file_size(dir.cal() / "f.bin"), 0u);
    // WriteAt needs an existing file and must not create one.
    EXPECT_EQ(WriteAt(&slot, path.c_str(), "missing.bin", "x", 1, 0), CAL_ERR_FILE);
    EXPECT_FALSE(fs::exists(dir.cal() / "missing.bin"));
}

// One file by another directory path is the same file; another file, a missing one or the
// same name in another directory is not.
TEST_F(FileLayer, SameFileIsTheFileNotTheName) {
    writeText(dir.cal() / "g.bin", std::string(100, 'a'));
    writeText(dir.src() / "f.bin", std::string(100, 'a'));
    const std::u16string again = (dir.cal() / ".").u16string();
    const std::u16string src = dir.src().u16string();
    struct Case {
        const char16_t* dirB;
        const char* nameB;
        bool same;
    } cases[] = {
        {path.c_str(), "f.bin", true},  {again.c_str(), "f.bin", true},
        {path.c_str(), "g.bin", false}, {path.c_str(), "missing.bin", false},
        {src.c_str(), "f.bin", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nameB);
        // Starts as the opposite of the expected answer, so a call that leaves the output unset
        // fails the test.
        bool same = !c.same;
        EXPECT_EQ(SameFile(path.c_str(), "f.bin", c.dirB, c.nameB, &same), CAL_OK);
        EXPECT_EQ(same, c.same);
    }
    // Starts true to show that a failing call also resets the output to false.
    bool same = true;
    EXPECT_EQ(SameFile(path.c_str(), "f.bin", nullptr, "f.bin", &same), CAL_ERR_FILE);
    EXPECT_FALSE(same);
}

TEST_F(FileLayer, NamesThatAreNotAFileOfTheDirectoryAreRefused) {
    // The backslash is refused even where the platform allows it in a file name. The last entry
    // has 34 plain digits, so only its length can be the reason.
    const char* refused[] = {"",    ".",    "..",      "../f.bin",
                             "a/b", "a\\b", "c:f.bin", "0123456789012345678901234567890123"};
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        FileSlot slot{};
        EXPECT_EQ(OpenRead(&slot, path.c_str(), name), CAL_ERR_FILE);
        EXPECT_EQ(CreateEmpty(&slot, path.c_str(), name), CAL_ERR_FILE);
        EXPECT_EQ(ReadWhole(&slot, path.c_str(), name), CAL_ERR_FILE);
        EXPECT_EQ(DeleteFile(path.c_str(), name), CAL_ERR_FILE);
    }
    FileSlot slot{};
    EXPECT_EQ(OpenRead(&slot, nullptr, "f.bin"), CAL_ERR_FILE);
    EXPECT_EQ(CreateEmpty(&slot, nullptr, "f.bin"), CAL_ERR_FILE);
    EXPECT_EQ(readText(dir.cal() / "f.bin"), std::string(100, 'a'));
    // Creating "../f.bin" would have left an f.bin beside the two directories.
    EXPECT_EQ(filesIn(dir.root()), (std::set<std::string>{"cal", "src"}));
}

}  // namespace
}  // namespace qxtest
