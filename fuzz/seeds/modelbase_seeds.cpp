// Writes the seed corpus of fuzz_modelbase_image: this model's image and a few small ones,
// compiled from descriptions, in the target's input layout. Build and run by hand when the
// seeds are to change:
//   g++ -std=c++20 -I include -I src/modelbase/include -I src/modelbase -I src/modelbase/image \
//       fuzz/seeds/modelbase_seeds.cpp \
//       src/modelbase/image/{compiler,image_rules,tree_print,lexer,parser,layout}.cpp -o
//       /tmp/mbseeds
//   /tmp/mbseeds fuzz/corpus/modelbase_image src/modelbase/image/model/*.mbd
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/compiler.h"

namespace {

using qxmb::CompiledImage;
using Bytes = std::vector<std::uint8_t>;

// Appends one length-prefixed group: `count` as 16 bits, low byte first, then the raw bytes of
// each table back to back. A count of 300 is written as 0x2C 0x01. Only the low 16 bits are kept,
// so `count` must stay below 65536. The tables carry no lengths of their own.
void Group(Bytes& out, std::size_t count, std::initializer_list<const Bytes*> tables) {
    out.push_back(static_cast<std::uint8_t>(count));
    out.push_back(static_cast<std::uint8_t>(count >> 8));
    for (const Bytes* t : tables) out.insert(out.end(), t->begin(), t->end());
}

// Flattens an image into one input: a byte holding `ints`, that many zero bytes, then the groups.
// `ints` must fit in a byte, or the leading byte no longer matches the zeros after it.
Bytes Serialise(const CompiledImage& c, int ints) {
    Bytes out{static_cast<std::uint8_t>(ints)};
    out.insert(out.end(), ints, 0);
    // Each divisor turns a table's byte size into its entry count, so 24 bytes of nodes give a
    // count of 3. Where a group has several tables, the count comes from the first alone. Group
    // order is part of the layout.
    Group(out, c.nodes.size() / 8, {&c.nodes});
    Group(out, c.keyItems.size() / 2, {&c.keyItems, &c.keyRoots});
    Group(out, c.compItems.size() / 2, {&c.compItems, &c.compCounts, &c.compFirst});
    Group(out, c.compParts.size() / 4, {&c.compParts});
    Group(out, c.listKeys.size() / 2, {&c.listKeys, &c.listLengths, &c.listFirst});
    Group(out, c.elemValues.size() / 2, {&c.elemValues, &c.elemNameIds});
    Group(out, c.pool32.size() / 4, {&c.pool32});
    Group(out, c.pool16.size() / 2, {&c.pool16});
    Group(out, c.bytePool.size(), {&c.bytePool});
    Group(out, c.stringPool.size(), {&c.stringPool});
    Group(out, c.colourIndex.size() / 20, {&c.colourIndex});
    Group(out, c.colourA.size() / 48, {&c.colourA});
    Group(out, c.colourB.size() / 40, {&c.colourB});
    Group(out, c.colourC.size() / 36, {&c.colourC});
    Group(out, c.colourD.size() / 48, {&c.colourD});
    return out;
}

// The temporary stream is flushed and closed at the end of the statement, and an existing file is
// replaced.
void Write(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace

// Returns 2 without an output directory and at least one description, 1 when a description does
// not compile.
int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    std::vector<std::string> errors;
    CompiledImage model;
    if (!qxmb::CompileFiles(std::vector<std::string>(argv + 2, argv + argc), model, errors)) {
        for (const auto& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
        return 1;
    }
    Write(out / "model", Serialise(model, 95));
    // Three texts, not four: the last two literals have no comma between them and join into one.
    const char* small[] = {
        "item 5 = switch int 0 { 1: int8 7\n default: bytes \"ab\" 00 }\n",
        "item 117 = switch str 1 { \"A4\": int16 3\n default: int32 -1 }\n",
        "valuenames { 2: \"ZelUI_CustomECPMode\" }\n"
        "item 117 = switch printerdata 2 { 1: bytes \"E\"\n default: bytes \"N\" }\n",
    };
    int n = 0;
    for (const char* text : small) {
        CompiledImage img;
        if (!qxmb::CompileText(text, img, errors)) {
            for (const auto& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
            return 1;
        }
        // Names run from small1 to small3.
        Write(out / ("small" + std::to_string(++n)), Serialise(img, 4));
    }
    return 0;
}
