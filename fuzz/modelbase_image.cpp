// The model database engine on arbitrary images: every table of the image is fuzzed, each
// in a heap block of exactly its size, and every item the image names is asked for in the
// six databases. Whether or not the image rules accept the image, the engine answers with
// one of its codes and never reads outside a table (the address sanitizer checks), and
// the rules themselves read every image safely.
//
// Input: the integer options of the queries (count byte, 8-bit values), then for each of
// the 17 table groups of the header a 16-bit element count followed by the group's bytes.
#include <cstring>
#include <memory>
#include <vector>

#include "engine.h"
#include "fuzz_input.h"
#include "image/image_rules.h"

namespace {

using namespace qxmb;
using qxfuzz::Input;

// The tables of one image, each in a block of its own.
struct FuzzImage {
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks;
    DatabaseHeader h{};

    // Takes `count` elements of `size` bytes (as many as the input holds) into a new block.
    const std::uint8_t* Table(Input& in, std::uint32_t count, std::uint32_t size) {
        if (count == 0) return nullptr;
        blocks.emplace_back(new std::uint8_t[std::size_t{count} * size]);
        for (std::size_t i = 0; i < std::size_t{count} * size; ++i) blocks.back()[i] = in.Byte();
        return blocks.back().get();
    }
    // A group of parallel tables sharing one count.
    std::uint32_t Group(
        Input& in, std::initializer_list<std::pair<const std::uint8_t**, std::uint32_t>> tables) {
        const std::uint32_t count = in.U16();
        std::uint32_t perElement = 0;
        for (const auto& t : tables) perElement += t.second;
        const std::uint32_t fits = static_cast<std::uint32_t>(in.remaining() / perElement);
        const std::uint32_t n = count < fits ? count : fits;
        for (const auto& t : tables) *t.first = Table(in, n, t.second);
        return n;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    std::vector<std::int32_t> ints(in.Byte() % 100);
    for (auto& v : ints) v = static_cast<std::int8_t>(in.Byte());

    FuzzImage img;
    DatabaseHeader& h = img.h;
    h.nodeCount = img.Group(in, {{&h.nodes, 8}});
    h.keyCount = img.Group(in, {{&h.keyItems, 2}, {&h.keyRoots, 4}});
    h.compositeCount = img.Group(in, {{&h.compItems, 2}, {&h.compCounts, 2}, {&h.compFirst, 4}});
    h.partCount = img.Group(in, {{&h.compParts, 4}});
    h.listCount = img.Group(in, {{&h.listKeys, 2}, {&h.listLengths, 2}, {&h.listFirst, 4}});
    h.elementCount = img.Group(in, {{&h.elemValues, 2}, {&h.elemNameIds, 4}});
    h.pool32Count = img.Group(in, {{&h.pool32, 4}});
    h.pool16Count = img.Group(in, {{&h.pool16, 2}});
    h.bytePoolSize = img.Group(in, {{&h.bytePool, 1}});
    h.stringPoolSize = img.Group(in, {{&h.stringPool, 1}});
    h.colourIndexCount = img.Group(in, {{&h.colourIndex, kColourIndexSize}});
    h.colourACount = img.Group(in, {{&h.colourA, kColourASize}});
    h.colourBCount = img.Group(in, {{&h.colourB, kColourBSize}});
    h.colourCCount = img.Group(in, {{&h.colourC, kColourCSize}});
    h.colourDCount = img.Group(in, {{&h.colourD, kColourDSize}});

    // The rules read any image safely; what they accept or reject, the engine must survive.
    CheckImage(h, [](const ImageFault&) {});

    QueryContext ctx{};
    ctx.intOptCount = static_cast<std::uint32_t>(ints.size());
    ctx.intOpts = ints.empty() ? nullptr : ints.data();
    const char* strs[] = {"", "A4", nullptr};
    ctx.strOptCount = 3;
    ctx.strOpts = strs;

    // Every item the key index, the composite and list directories name, and the colour
    // record set, in the database whose range holds it.
    std::vector<std::uint32_t> items{4126, 4110, 20488, 8};
    for (std::uint32_t i = 0; i < h.keyCount && i < 64; ++i)
        items.push_back(ReadLe16(h.keyItems + 2 * i));
    for (std::uint32_t i = 0; i < h.compositeCount && i < 16; ++i)
        items.push_back(ReadLe16(h.compItems + 2 * i));
    for (std::uint32_t i = 0; i < h.listCount && i < 16; ++i)
        items.push_back(ReadLe16(h.listKeys + 2 * i));
    static const Database kByRange[] = {kRoot, kDrv, kLM, kMnt, kPA, kPA, kSM, kSM};
    std::vector<std::uint8_t> buffer(4096);
    for (std::uint32_t item : items) {
        const Database db = kByRange[(item >> 12) & 7];
        std::uint32_t out = 0;
        std::int32_t code = AccessDatabase(h, db, item, &ctx, 0, nullptr, &out);
        QX_FUZZ_CHECK(code >= DB_NO_CONTEXT && code <= DB_UNKNOWN_ITEM);
        const std::uint32_t n = code == DB_BUFFER_TOO_SMALL && out <= buffer.size() ? out : 64;
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[n]);
        code = AccessDatabase(h, db, item, &ctx, n, exact.get(), &out);
        QX_FUZZ_CHECK(code >= DB_NO_CONTEXT && code <= DB_UNKNOWN_ITEM);
        if (code == DB_OK) QX_FUZZ_CHECK(out <= n);
    }
    return 0;
}
