// The image compiler: what it lays out, and the descriptions it rejects with place and reason.
#include "image/compiler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "image/image_rules.h"
#include "image/tree_print.h"

namespace qx::mb {
namespace {

std::string FirstError(const std::string& text) {
    CompiledImage img;
    std::vector<std::string> errors;
    if (CompileText(text, img, errors)) return "";
    return errors.empty() ? "?" : errors[0];
}

TEST(Compiler, RejectsBadDescriptionsWithLineAndReason) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"item 2 = wstr \"a\"\nitem 2 = int8 1\n", "<text>:2: item 2 defined twice"},
        {"item 2 3 = int8 1\n", "<text>:1: leaf needs an item number"},
        {"def x = int8 1\n", "<text>:1: leaf needs an item number"},
        {"item 2 = int8 128\n", "<text>:1: value 128 does not fit int8"},
        {"item 2 = uint8 -1\n", "<text>:1: value -1 does not fit uint8"},
        {"item 2 = int16 40000\n", "does not fit int16"},
        {"item 2 =\n  nothing_here\n", "<text>:2: unknown name 'nothing_here'"},
        {"item 2 = switch int 0 { \"A\": int8 1 }\n",
         "text case in a switch that is not a string switch"},
        {"item 2 = switch str 0 { 5: int8 1 }\n", "value case in a string switch"},
        {"item 2 = a\ndef a = seq { b }\ndef b = seq { a }\n", "cycle"},
        {"item 2 = a\ndef a @2 = switch int 0 { 1: a }\n", "cycle"},
        {"item 70000 = int8 1\n", "item number 70000 out of range"},
        {"item 2 = computed 8\n", "computed-function number 8 out of range"},
        {"colour A x { pad(47) }\n", "<text>:1: colour record of table A has 47 bytes, needs 48"},
        {"colour_index 1 0 1 2 1 0 : nope 0 0 0\n", "unknown colour record 'nope'"},
        {"colour_index 1 0 1 2 1 0 : 0 0 0 0\n",
         "record index in colour record table A out of range"},
        {"item 2 = switch printerdata \"Nope\" { default: int8 1 }\n", "no value name \"Nope\""},
        {"item 2 = bytes 1B pad(0)\n", "pad(0) but the bytes are already 1 long"},
        {"item 2 = wstr \"a\n", "unterminated text"},
        {"item 2 = { int8 1\n", "missing '}'"},
        {"include \"no/such/file.mbd\"\n", "cannot read included file"},
        {"def 1B = int8 1\n", "expected a name"},
        {"def ab = int8 1\n", "reads as a hex byte"},
        {"frobnicate\n", "unknown statement 'frobnicate'"},
        {"valuenames { 1: \"A\" }\nitem 8 = int8 1\n", "item 8 defined twice"},
    };
    for (const Case& c : cases) {
        std::string e = FirstError(c.text);
        EXPECT_NE(e.find(c.error), std::string::npos) << c.text << "\n got: " << e;
    }
}

TEST(Compiler, SharesSubtreesAndPoolData) {
    CompiledImage img;
    std::vector<std::string> errors;
    ASSERT_TRUE(CompileText(R"(
def media = switch int 5 { 1 2 3: { @4104 int16 600 600  @4152 uint8 33 161 } }
item 4104 4152 = media
item 4117 = seq { media  @4117 int16 600 600 }
item 18 = switch str 0 { "RollerCleaning": int8 1  "Cleaning": int8 2 }
)",
                            img, errors));
    DatabaseHeader h = img.Header();
    EXPECT_EQ(CheckImage(h, [](const ImageFault&) {}), 0u);
    // Three cases share one target; 16-bit values 600 600 are stored once.
    EXPECT_EQ(h.pool16Count, 2u);
    EXPECT_EQ(h.stringPoolSize, 14u);  // "Cleaning" lies inside "RollerCleaning"
    EXPECT_EQ(h.keyCount, 4u);
    EXPECT_EQ(ReadLe16(h.keyItems), 18u);                            // ascending order
    EXPECT_EQ(ReadLe32(h.keyRoots + 4), ReadLe32(h.keyRoots + 12));  // 4104 and 4152 share a root
    std::string dump;
    ASSERT_TRUE(PrintItemTree(h, 4117, dump));
    EXPECT_NE(dump.find("switch int 5"), std::string::npos) << dump;
    EXPECT_NE(dump.find("@4152 uint8 33 161"), std::string::npos) << dump;
    std::string missing;
    EXPECT_FALSE(PrintItemTree(h, 9, missing));
}

TEST(Compiler, FilesAreReadOnceAndIncludesAreRelative) {
    namespace fs = std::filesystem;
    std::random_device rd;
    fs::path dir =
        fs::temp_directory_path() / ("mbc-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir / "parts");
    std::ofstream(dir / "a.mbd") << "include \"parts/b.mbd\"\nitem 2 = shared\n";
    std::ofstream(dir / "parts" / "b.mbd") << "def shared @2 = int8 1\n";
    std::ofstream(dir / "bad.mbd") << "item 3 = int8 1\n\nitem 4 = int8 1000\n";
    CompiledImage img;
    std::vector<std::string> errors;
    EXPECT_TRUE(
        CompileFiles({(dir / "a.mbd").string(), (dir / "parts" / "b.mbd").string()}, img, errors))
        << (errors.empty() ? "" : errors[0]);
    CompiledImage bad;
    errors.clear();
    EXPECT_FALSE(CompileFiles({(dir / "bad.mbd").string()}, bad, errors));
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0], (dir / "bad.mbd").string() + ":3: value 1000 does not fit int8");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qx::mb

namespace qx::mb {
namespace {

// Damaged descriptions give errors (or valid images), never a crash or a broken image.
TEST(Compiler, DamagedDescriptionsAreRejectedCleanly) {
    const std::string base = R"(valuenames { 2: "ZelUI_CustomECPMode" }
item 4 = seq { switch int 0 mask 0xF0 { 1 2: int8 1  3..max: @5 int16 2 3  default: @6 wstr "x" } @4 uint8 4 }
def t @5 = gated int 1 { [g] gate 1 { int32 7 } switch str 0 { "A" "B": bytes 01 le16(2) "q\n" pad(8) } }
item 5 = t
composite 4120 { g  switch printerdata "ZelUI_CustomECPMode" { default: computed 5 } }
list 5 { 1: 2 }
colour A a { pad(48) }
colour B b { pad(40) }
colour C c { pad(36) }
colour D d { pad(48) }
colour_index 1 0 1 2 1 0 : a 0 c 0
)";
    {
        CompiledImage img;
        std::vector<std::string> errors;
        ASSERT_TRUE(CompileText(base, img, errors)) << errors[0];
    }
    uint32_t seed = 99;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    const std::string alphabet = "{}():=@[]\"#, \n0123456789abxAB.-_";
    int ok = 0;
    for (int round = 0; round < 1000; ++round) {
        std::string text = base;
        for (int k = 0, n = 1 + int(next() % 4); k < n; ++k) {
            size_t at = (next() >> 8) % text.size();
            switch (next() % 3) {
                case 0:
                    text[at] = alphabet[(next() >> 8) % alphabet.size()];
                    break;
                case 1:
                    text.erase(at, 1 + (next() >> 8) % 3);
                    break;
                default:
                    text.insert(at, 1, alphabet[(next() >> 8) % alphabet.size()]);
                    break;
            }
        }
        CompiledImage img;
        std::vector<std::string> errors;
        if (CompileText(text, img, errors)) {
            ++ok;
            EXPECT_EQ(CheckImage(img.Header(), [](const ImageFault&) {}), 0u);
        } else {
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors[0].rfind("<text>:", 0), 0u) << errors[0];
        }
    }
    EXPECT_GT(ok, 0);
}

}  // namespace
}  // namespace qx::mb
