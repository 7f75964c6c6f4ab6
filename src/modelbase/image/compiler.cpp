// The image compiler's entry points: a description read (parser.cpp, over lexer.cpp), laid
// out (layout.cpp) and checked by the image rules.
#include "compiler.h"

#include <string>
#include <vector>

#include "image_rules.h"
#include "layout.h"
#include "parser.h"

namespace qxmb {
namespace {

using compile::CompileError;
using compile::Description;
using compile::LayOut;
using compile::ParseFiles;
using compile::ParseText;

// Turns description files or text into an image that has passed the image rules. CompileFiles and
// CompileText differ only in how they parse; both hand the description to Finish, which lays out
// the tables and then checks them through the header. Parsing and layout stop at their first
// CompileError, which becomes one message, while the rule check can add several. The output is
// filled before the rules run, so its contents count only when the result is true.
std::string Where(const SourcePlace& p) { return p.file + ":" + std::to_string(p.line); }

// Runs the image rules on the finished tables and turns each fault into a source message.
bool CheckRules(const CompiledImage& img, std::vector<std::string>& errors) {
    DatabaseHeader h = img.Header();
    // Picks the place list that belongs to the faulty table. A header fault has no entry in any
    // list and returns at once.
    auto place = [&](const ImageFault& f) -> std::string {
        const std::vector<SourcePlace>* v = nullptr;
        const char* what = "";
        switch (f.place) {
            case ImagePlace::kHeader:
                return "image";
            case ImagePlace::kNode:
                v = &img.nodePlaces;
                what = "node ";
                break;
            case ImagePlace::kKey:
                v = &img.keyPlaces;
                what = "key ";
                break;
            case ImagePlace::kComposite:
                v = &img.compositePlaces;
                what = "composite ";
                break;
            case ImagePlace::kList:
                v = &img.listPlaces;
                what = "list ";
                break;
            case ImagePlace::kColourIndex:
                v = &img.colourPlaces;
                what = "colour index record ";
                break;
        }
        // An index without a recorded place falls back to "image". Otherwise the message reads
        // like "a.txt:12: node 7: reason", the reason being added by the callback below.
        std::string s = f.index < v->size() ? Where((*v)[f.index]) : "image";
        return s + ": " + what + std::to_string(f.index);
    };
    uint32_t n =
        CheckImage(h, [&](const ImageFault& f) { errors.push_back(place(f) + ": " + f.reason); });
    // The callback has already stored the messages, so only the number of faults matters here.
    return n == 0;
}

bool Finish(const Description& description, CompiledImage& out, std::vector<std::string>& errors) {
    try {
        LayOut(description, out);
    } catch (const CompileError& e) {
        errors.push_back(Where(e.place) + ": " + e.reason);
        // The rules are not run after a failed layout, as the tables may be incomplete.
        return false;
    }
    return CheckRules(out, errors);
}

}  // namespace

DatabaseHeader CompiledImage::Header() const {
    // A null pointer in the header means a missing table, and an empty vector's data() may be
    // null. Pointing at these bytes keeps an empty table present with count 0; they are static so
    // that they outlive the call.
    static const uint8_t kEmpty[8] = {};
    auto p = [](const std::vector<uint8_t>& v) { return v.empty() ? kEmpty : v.data(); };
    DatabaseHeader h{};
    h.nodes = p(nodes);
    h.keyItems = p(keyItems);
    h.keyRoots = p(keyRoots);
    h.compItems = p(compItems);
    h.compCounts = p(compCounts);
    h.compFirst = p(compFirst);
    h.compParts = p(compParts);
    h.listKeys = p(listKeys);
    h.listLengths = p(listLengths);
    h.listFirst = p(listFirst);
    h.elemValues = p(elemValues);
    h.elemNameIds = p(elemNameIds);
    h.pool32 = p(pool32);
    h.pool16 = p(pool16);
    h.bytePool = p(bytePool);
    h.stringPool = p(stringPool);
    h.colourIndex = p(colourIndex);
    h.colourA = p(colourA);
    h.colourB = p(colourB);
    h.colourC = p(colourC);
    h.colourD = p(colourD);
    // Counts are byte sizes divided by the element size: 24 bytes of nodes are 3 nodes.
    h.nodeCount = uint32_t(nodes.size() / 8);
    // keyRoots has no count of its own and must run parallel to keyItems; the same holds for the
    // companion columns of the composite, list and element tables.
    h.keyCount = uint32_t(keyItems.size() / 2);
    h.compositeCount = uint32_t(compItems.size() / 2);
    h.partCount = uint32_t(compParts.size() / 4);
    h.listCount = uint32_t(listKeys.size() / 2);
    h.elementCount = uint32_t(elemValues.size() / 2);
    h.pool32Count = uint32_t(pool32.size() / 4);
    h.pool16Count = uint32_t(pool16.size() / 2);
    h.bytePoolSize = uint32_t(bytePool.size());
    h.stringPoolSize = uint32_t(stringPool.size());
    h.colourIndexCount = uint32_t(colourIndex.size() / kColourIndexSize);
    h.colourACount = uint32_t(colourA.size() / kColourASize);
    h.colourBCount = uint32_t(colourB.size() / kColourBSize);
    h.colourCCount = uint32_t(colourC.size() / kColourCSize);
    h.colourDCount = uint32_t(colourD.size() / kColourDSize);
    return h;
}

bool CompileFiles(const std::vector<std::string>& files, CompiledImage& out,
                  std::vector<std::string>& errors) {
    Description description;
    try {
        // All the files go into one description, so they are laid out as a single image.
        ParseFiles(files, description);
    } catch (const CompileError& e) {
        errors.push_back(Where(e.place) + ": " + e.reason);
        return false;
    }
    return Finish(description, out, errors);
}

bool CompileText(const std::string& text, CompiledImage& out, std::vector<std::string>& errors,
                 const std::string& name) {
    Description description;
    try {
        // The name takes the place of a file name in error messages.
        ParseText(text, name, description);
    } catch (const CompileError& e) {
        errors.push_back(Where(e.place) + ": " + e.reason);
        return false;
    }
    return Finish(description, out, errors);
}

}  // namespace qxmb
