// The image compiler: what it lays out, and the descriptions it rejects with place and reason.
#include "compiler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "image_rules.h"
#include "tree_print.h"

namespace qxtest {
using namespace qxmb;
namespace {

// Gives back the first message of a failed compile, or an empty text when the compile succeeds. A
// failure that brings no message becomes "?", which holds none of the expected reasons, so it
// fails the table test below instead of passing unseen.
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
        {"item 2 = computed 9\n", "computed-function number 9 out of range"},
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
        {"item 2 = switch int 0 { : int8 1 }\n", "a case needs a label before ':'"},
        {"bytes_def t = 01\nbytes_def t = 02\n", "<text>:2: name 't' defined twice"},
        {"def t @2 = int8 1\nbytes_def t = 02\n", "<text>:2: name 't' defined twice"},
        {"bytes_def ab = 01\n", "reads as a hex byte"},
        {"bytes_def t = 01\nitem 2 = t\n", "<text>:2: 't' is a byte list, not a node"},
        {"item 2 = seq { @2 bytes 01 t }\nbytes_def t = 02\n", "'t' is a byte list, not a node"},
        {"item 2 = bytes zeros(1 2)\n", "zeros takes one count"},
        {"item 2 = bytes zeros(70000)\n", "zeros count 70000 out of range"},
    };
    for (const Case& c : cases) {
        std::string e = FirstError(c.text);
        EXPECT_NE(e.find(c.error), std::string::npos) << c.text << "\n got: " << e;
    }
}

// The tables that decide what a query answers, compared between two descriptions.
void ExpectSameImage(const std::string& text, const std::string& same) {
    // Compiles both texts and requires equal tables, so the check covers pooling and sharing too,
    // not just the values a query gives back. An ASSERT that fails returns from this helper but
    // not from the test, so the caller's loop goes on to its next pair.
    CompiledImage a, b;
    std::vector<std::string> errors;
    ASSERT_TRUE(CompileText(text, a, errors)) << text << "\n" << errors[0];
    ASSERT_TRUE(CompileText(same, b, errors)) << same << "\n" << errors[0];
    EXPECT_EQ(a.nodes, b.nodes) << text;
    EXPECT_EQ(a.keyRoots, b.keyRoots) << text;
    EXPECT_EQ(a.pool32, b.pool32) << text;
    EXPECT_EQ(a.pool16, b.pool16) << text;
    EXPECT_EQ(a.bytePool, b.bytePool) << text;
    EXPECT_EQ(a.stringPool, b.stringPool) << text;
    EXPECT_EQ(a.colourA, b.colourA) << text;
    EXPECT_EQ(a.colourB, b.colourB) << text;
}

// A leaf that is a case target ends before the labels of the next case: a single label
// anywhere, several labels when they start a line of their own.
TEST(Compiler, LeafValuesStopBeforeTheLabelsOfTheNextCase) {
    // The second text spells out what the first must mean. In it [t] names a node at its first use
    // and a later t points back to it, which gives the same sharing as several labels on one case.
    // In the first pair, case 94 keeps the six values 2 0 304 9 316 3, and the 2 and 30 on the
    // next line become labels, not a seventh and eighth value.
    struct Case {
        const char* text;
        const char* same;
    } cases[] = {
        // Several labels on a line of their own after a numeric leaf.
        {"item 2 = switch int 5 {\n 94: int16 2 0 304 9 316 3\n 2 30: int16 1 0 304 9\n}\n",
         "item 2 = switch int 5 {\n 94: int16 2 0 304 9 316 3\n 2: [t] int16 1 0 304 9\n"
         " 30: t\n}\n"},
        {"item 2 = switch int 5 {\n 1: uint8 7\n 2 5..9 min..-1: int8 3\n}\n",
         "item 2 = switch int 5 {\n 1: uint8 7\n 2: [t] int8 3\n 5..9: t\n min..-1: t\n}\n"},
        // ... after a byte list, whose two-digit hex bytes read as numbers too.
        {"item 2 = switch int 0 {\n 1: bytes 1B 40\n 10 20: bytes 00\n}\n",
         "item 2 = switch int 0 {\n 1: bytes 1B 40\n 10: [t] bytes 00\n 20: t\n}\n"},
        // Texts are labels of a string switch, not bytes of the leaf before them.
        {"item 2 = switch str 0 { \"A\": bytes 01 \"x\"  \"B\": bytes 02 }\n",
         "item 2 = switch str 0 { \"A\": a  \"B\": bytes 02 }\ndef a @2 = bytes 01 \"x\"\n"},
        {"item 2 = switch str 0 {\n \"A\": bytes \"xy\"\n \"B\" \"C\": bytes 02\n}\n",
         "item 2 = switch str 0 {\n \"A\": bytes \"xy\"\n \"B\": [t] bytes 02\n"
         " \"C\": t\n}\n"},
        // Values stay values: a single label after them on their line, values wrapped
        // onto the next line, a number before 'default', a text before a value label.
        {"item 2 = switch int 0 { 1: int8 5  2: int8 6 }\n",
         "item 2 = switch int 0 {\n 1: int8 5\n 2: int8 6\n}\n"},
        {"item 2 = switch int 0 {\n 1: int16 1 2\n   3 4\n 5: int8 0\n}\n",
         "item 2 = switch int 0 {\n 1: int16 1 2 3 4\n 5: int8 0\n}\n"},
        {"item 2 = switch int 0 { 1: int8 24 default: int8 8 }\n",
         "item 2 = switch int 0 {\n 1: int8 24\n default: int8 8\n}\n"},
        {"item 2 = switch str 0 { \"A\": int8 0\n \"B\": int8 1 }\n",
         "item 2 = switch str 0 { \"A\": int8 0  \"B\": int8 1 }\n"},
    };
    for (const Case& c : cases) ExpectSameImage(c.text, c.same);
}

// zeros(N) and named byte lists stand for their bytes wherever a byte list is read.
TEST(Compiler, ZerosAndNamedByteListsInsideByteLists) {
    // zeros(N) adds N bytes, while pad(N) fills up to a total length of N. In "bytes 01 zeros(2)
    // pad(5)" three bytes stand before the pad, so it adds two. In the nested pair t is 80 00 00
    // and u is t followed by 01; 1B t 1B u is nine bytes long, and pad(10) adds one zero.
    struct Case {
        const char* text;
        const char* same;
    } cases[] = {
        {"item 2 = bytes 01 zeros(3) 02\n", "item 2 = bytes 01 00 00 00 02\n"},
        {"item 2 = bytes 01 zeros(0) 02\n", "item 2 = bytes 01 02\n"},
        {"item 2 = bytes 01 zeros(2) pad(5)\n", "item 2 = bytes 01 00 00 00 00\n"},
        {"bytes_def t = 80 zeros(2)\nbytes_def u = t 01\nitem 2 = bytes 1B t 1B u pad(10)\n",
         "item 2 = bytes 1B 80 00 00 1B 80 00 00 01 00\n"},
        {"bytes_def t = \"ab\" le16(1)\n"
         "item 2 = switch str 0 {\n \"A\": bytes 01 t\n \"B\": bytes t t\n}\n",
         "item 2 = switch str 0 {\n \"A\": bytes 01 \"ab\" 01 00\n"
         " \"B\": bytes \"ab\" 01 00 \"ab\" 01 00\n}\n"},
        // A name that is no byte list still ends the byte list: the next child of a seq.
        {"bytes_def t = 07\nitem 2 = seq { @3 bytes t s }\ndef s @2 = int8 1\n",
         "item 2 = seq { @3 bytes 07 @2 int8 1 }\n"},
        {"bytes_def z = zeros(40)\ncolour B b { z }\n", "colour B b { pad(40) }\n"},
    };
    for (const Case& c : cases) ExpectSameImage(c.text, c.same);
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
    // RollerCleaning has 14 characters and ends in the 8 of Cleaning, so the shorter text can
    // start at offset 6 and needs no room of its own.
    EXPECT_EQ(h.stringPoolSize, 14u);  // "Cleaning" lies inside "RollerCleaning"
    // The sorted keys are 18, 4104, 4117 and 4152. A root takes four bytes, so offsets 4 and 12
    // below are the second and fourth entries, those of 4104 and 4152.
    EXPECT_EQ(h.keyCount, 4u);
    EXPECT_EQ(ReadLe16(h.keyItems), 18u);                            // ascending order
    EXPECT_EQ(ReadLe32(h.keyRoots + 4), ReadLe32(h.keyRoots + 12));  // 4104 and 4152 share a root
    std::string dump;
    // Item 4117 has the media tree as its first child, so its printout must show the switch and
    // the leaf of 4152 as well.
    ASSERT_TRUE(PrintItemTree(h, 4117, dump));
    EXPECT_NE(dump.find("switch int 5"), std::string::npos) << dump;
    EXPECT_NE(dump.find("@4152 uint8 33 161"), std::string::npos) << dump;
    std::string missing;
    EXPECT_FALSE(PrintItemTree(h, 9, missing));
}

TEST(Compiler, FilesAreReadOnceAndIncludesAreRelative) {
    namespace fs = std::filesystem;
    std::random_device rd;
    // Two random numbers in the name keep runs that happen at the same time out of one another's
    // files.
    fs::path dir =
        fs::temp_directory_path() / ("mbc-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir / "parts");
    // The streams are temporaries that close at the end of their statements, so the files are
    // complete before the compiler opens them. The include path does not mention the random
    // directory, so it has to be resolved from the place of a.mbd.
    std::ofstream(dir / "a.mbd") << "include \"parts/b.mbd\"\nitem 2 = shared\n";
    std::ofstream(dir / "parts" / "b.mbd") << "def shared @2 = int8 1\n";
    std::ofstream(dir / "bad.mbd") << "item 3 = int8 1\n\nitem 4 = int8 1000\n";
    CompiledImage img;
    std::vector<std::string> errors;
    // b.mbd is reached twice, through the include and by its own name. Reading it again would
    // define shared a second time, which is an error, so success shows that the second visit is
    // skipped.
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
}  // namespace qxtest

namespace qxtest {
using namespace qxmb;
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
        // The undamaged text has to compile, or the rejections below would say nothing about the
        // damage.
        ASSERT_TRUE(CompileText(base, img, errors)) << errors[0];
    }
    // A fixed seed makes a failing round repeatable. The unsigned arithmetic wraps at 32 bits,
    // which the generator relies on. Its low bits repeat after short cycles, so positions and
    // characters are drawn from a value shifted right by 8.
    uint32_t seed = 99;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    const std::string alphabet = "{}():=@[]\"#, \n0123456789abxAB.-_";
    int ok = 0;
    for (int round = 0; round < 1000; ++round) {
        std::string text = base;
        // One to four edits pile up on a fresh copy of the base text. An erase removes at most
        // three characters, so at most twelve go in a round and the text cannot become empty,
        // which keeps the modulo by its size valid.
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
            // Some edits leave a correct description, for example a changed digit. Such a text may
            // compile, but its image must then pass the check without a fault.
            EXPECT_EQ(CheckImage(img.Header(), [](const ImageFault&) {}), 0u);
        } else {
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors[0].rfind("<text>:", 0), 0u) << errors[0];
        }
    }
    // At least one round has to compile, or the image check above would not have run.
    EXPECT_GT(ok, 0);
}

}  // namespace
}  // namespace qxtest
