// The image compiler's reading of descriptions: the statements of the files as a tree of
// nodes, names and tables, before any of it is laid out (FORMAT.md).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "compiler.h"
#include "lexer.h"

namespace qxmb::compile {

struct Node;

struct Case {
    enum Kind { kEqual, kRange, kString, kDefault } kind;
    int64_t lo = 0, hi = 0;
    std::string text;
    Node* target = nullptr;
    SourcePlace place;
};

struct Node {
    enum Kind { kLeaf, kSeq, kGated, kGate, kSwitch, kRef } kind;
    SourcePlace place;
    // leaf
    uint32_t tag = 0;
    uint32_t item = 0;
    std::vector<uint8_t> bytes;   // byte-pool leaves
    std::vector<uint32_t> words;  // 16-bit and 32-bit leaves; computed: the function number
    // structures and switches
    uint32_t param = 0;  // option index, gate value or value-name number
    uint32_t mask = 0;
    bool masked = false;
    std::string valueName;  // printer-data switch by name
    std::vector<Node*> kids;
    std::vector<Case> cases;
    // reference
    std::string ref;
};

struct ItemStmt {
    std::vector<uint32_t> items;
    Node* root;
    SourcePlace place;
};
struct CompositeStmt {
    uint32_t item;
    std::vector<Node*> parts;
    SourcePlace place;
};
struct ListStmt {
    uint32_t key;
    std::vector<std::pair<uint32_t, uint32_t>> elems;
    SourcePlace place;
};
struct ColourRef {
    std::string name;
    int64_t index = -1;
    SourcePlace place;
};
struct ColourIndexStmt {
    int64_t keys[6];
    ColourRef recs[4];
    SourcePlace place;
};

constexpr uint32_t kNoItem = 0xFFFFFFFF;
constexpr uint32_t kCommandPartItem = QX_INT_COMMAND_PART;

// Everything the statements of a description say, in statement order.
struct Description {
    std::deque<Node> nodes;
    std::vector<ItemStmt> items;
    std::map<std::string, Node*> names;
    std::map<std::string, SourcePlace> namePlaces;
    std::vector<CompositeStmt> composites;
    std::vector<ListStmt> lists;
    std::vector<std::vector<uint8_t>> colourRecords[4];
    std::map<std::string, std::pair<int, uint32_t>> colourNames;
    std::vector<ColourIndexStmt> colourIndex;
    std::map<std::string, uint32_t> valueNameNumbers;
    std::map<std::string, std::vector<uint8_t>> byteLists;
    std::set<std::string> filesRead;
};

// Reads description files (and what they include) or text held in memory (as a file of that
// name) into `out`; throws CompileError at the first fault.
void ParseFiles(const std::vector<std::string>& files, Description& out);
void ParseText(const std::string& text, const std::string& name, Description& out);

}  // namespace qxmb::compile
