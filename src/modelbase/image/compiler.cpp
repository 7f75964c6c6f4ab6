#include "compiler.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "image_rules.h"

namespace qx::mb {
namespace {

// ---------------------------------------------------------------- tokens

enum class TokKind { kWord, kString, kPunct, kEnd };

struct Token {
    TokKind kind;
    std::string text;
    int line;
};

struct CompileError {
    SourcePlace place;
    std::string reason;
};

// Splits a description file into words, quoted texts and punctuation.
std::vector<Token> Tokenize(const std::string& src, const std::string& file) {
    std::vector<Token> out;
    int line = 1;
    size_t i = 0;
    auto fail = [&](const std::string& why) { throw CompileError{{file, line}, why}; };
    while (i < src.size()) {
        char c = src[i];
        if (c == '\n') {
            ++line;
            ++i;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
            ++i;
            continue;
        }
        if (c == '#') {
            while (i < src.size() && src[i] != '\n') ++i;
            continue;
        }
        if (std::string("{}():=@[]").find(c) != std::string::npos) {
            out.push_back({TokKind::kPunct, std::string(1, c), line});
            ++i;
            continue;
        }
        if (c == '"') {
            std::string s;
            ++i;
            for (;;) {
                if (i >= src.size() || src[i] == '\n') fail("unterminated text");
                char d = src[i++];
                if (d == '"') break;
                if (d != '\\') {
                    s += d;
                    continue;
                }
                if (i >= src.size()) fail("unterminated text");
                char e = src[i++];
                switch (e) {
                    case 'n':
                        s += '\n';
                        break;
                    case 'r':
                        s += '\r';
                        break;
                    case 't':
                        s += '\t';
                        break;
                    case '0':
                        s += '\0';
                        break;
                    case '\\':
                        s += '\\';
                        break;
                    case '"':
                        s += '"';
                        break;
                    case 'x': {
                        if (i + 2 > src.size() ||
                            !std::isxdigit(static_cast<unsigned char>(src[i])) ||
                            !std::isxdigit(static_cast<unsigned char>(src[i + 1])))
                            fail("\\x needs two hex digits");
                        s += static_cast<char>(std::stoi(src.substr(i, 2), nullptr, 16));
                        i += 2;
                        break;
                    }
                    default:
                        fail(std::string("unknown escape \\") + e);
                }
            }
            out.push_back({TokKind::kString, s, line});
            continue;
        }
        size_t j = i;
        while (j < src.size() && !std::isspace(static_cast<unsigned char>(src[j])) &&
               src[j] != ',' && src[j] != '#' && src[j] != '"' &&
               std::string("{}():=@[]").find(src[j]) == std::string::npos)
            ++j;
        out.push_back({TokKind::kWord, src.substr(i, j - i), line});
        i = j;
    }
    out.push_back({TokKind::kEnd, "", line});
    return out;
}

// Reads a decimal or 0x hexadecimal number (with an optional '-'); false if the word is none.
bool ParseNumber(const std::string& w, int64_t& v, bool* hex = nullptr) {
    if (w == "min") {
        v = INT32_MIN;
        if (hex) *hex = false;
        return true;
    }
    if (w == "max") {
        v = INT32_MAX;
        if (hex) *hex = false;
        return true;
    }
    size_t i = 0;
    bool neg = false;
    if (i < w.size() && w[i] == '-') {
        neg = true;
        ++i;
    }
    if (i >= w.size()) return false;
    int base = 10;
    if (w.size() - i > 2 && w[i] == '0' && (w[i + 1] == 'x' || w[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    uint64_t acc = 0;
    for (; i < w.size(); ++i) {
        int d;
        char c = w[i];
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c)))
            d = std::tolower(c) - 'a' + 10;
        else
            return false;
        acc = acc * base + d;
        if (acc > 0xFFFFFFFFull) return false;
    }
    v = neg ? -static_cast<int64_t>(acc) : static_cast<int64_t>(acc);
    if (hex) *hex = base == 16;
    return true;
}

bool IsHexPair(const std::string& w) {
    return w.size() == 2 && std::isxdigit(static_cast<unsigned char>(w[0])) &&
           std::isxdigit(static_cast<unsigned char>(w[1]));
}

const std::set<std::string>& Keywords() {
    static const std::set<std::string> k = {
        "include",  "item",       "def",         "composite", "list",  "colour_index",
        "colour",   "valuenames", "seq",         "gated",     "gate",  "switch",
        "int",      "str",        "printerdata", "locale",    "mask",  "default",
        "computed", "bytes",      "wstr",        "int8",      "uint8", "int16",
        "uint16",   "int32",      "min",         "max",       "le16",  "be16",
        "le32",     "be32",       "u8",          "pad",       "zeros", "bytes_def"};
    return k;
}

bool IsName(const std::string& w) {
    if (w.empty() || !(std::isalpha(static_cast<unsigned char>(w[0])) || w[0] == '_')) return false;
    for (char c : w)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return !Keywords().count(w);
}

// ---------------------------------------------------------------- description tree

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

class Parser {
  public:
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

    void ParseFile(const std::string& path) {
        std::string canonicalPath = Canonical(path);
        if (filesRead.count(canonicalPath)) return;
        filesRead.insert(canonicalPath);
        std::ifstream in(path, std::ios::binary);
        if (!in) throw CompileError{{path, 0}, "cannot read the file"};
        std::stringstream ss;
        ss << in.rdbuf();
        ParseText(ss.str(), path);
    }

    void ParseText(const std::string& text, const std::string& file) {
        std::vector<Token> saved = std::move(toks_);
        size_t savedPos = pos_;
        std::string savedFile = file_;
        toks_ = Tokenize(text, file);
        pos_ = 0;
        file_ = file;
        while (Peek().kind != TokKind::kEnd) Statement();
        toks_ = std::move(saved);
        pos_ = savedPos;
        file_ = savedFile;
    }

  private:
    std::vector<Token> toks_;
    size_t pos_ = 0;
    std::string file_;

    // Path separators of the host that runs the compiler: '/' everywhere, '\\' on Windows too.
#ifdef _WIN32
    static constexpr const char* kSeparators = "/\\";
#else
    static constexpr const char* kSeparators = "/";
#endif
    static bool IsSeparator(char c) { return c != '\0' && std::strchr(kSeparators, c) != nullptr; }

    // An absolute path: a leading separator, or on Windows a drive letter and ':'.
    static bool IsAbsolutePath(const std::string& path) {
        if (!path.empty() && IsSeparator(path[0])) return true;
#ifdef _WIN32
        if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
            return true;
#endif
        return false;
    }

    static std::string Canonical(const std::string& path) {
        // Good enough to recognise a file reached twice by the same spelling or by
        // "dir/../dir" forms: collapse "." and ".." components.
        std::vector<std::string> parts;
        std::string cur;
        std::string spelled = path;
        for (char& c : spelled)
            if (IsSeparator(c)) c = '/';
        std::stringstream ss(spelled);
        bool abs = !spelled.empty() && spelled[0] == '/';
        while (std::getline(ss, cur, '/')) {
            if (cur.empty() || cur == ".") continue;
            if (cur == ".." && !parts.empty() && parts.back() != "..")
                parts.pop_back();
            else
                parts.push_back(cur);
        }
        std::string out = abs ? "/" : "";
        for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
        return out;
    }

    const Token& Peek(size_t ahead = 0) const {
        return toks_[std::min(pos_ + ahead, toks_.size() - 1)];
    }
    SourcePlace Here() const { return {file_, Peek().line}; }
    [[noreturn]] void Fail(const std::string& why) const { throw CompileError{Here(), why}; }
    [[noreturn]] void FailAt(const SourcePlace& p, const std::string& why) const {
        throw CompileError{p, why};
    }

    Token Next() {
        Token t = Peek();
        if (t.kind != TokKind::kEnd) ++pos_;
        return t;
    }
    bool IsPunct(const char* p, size_t ahead = 0) const {
        return Peek(ahead).kind == TokKind::kPunct && Peek(ahead).text == p;
    }
    bool IsWord(const char* w) const { return Peek().kind == TokKind::kWord && Peek().text == w; }
    void Expect(const char* p) {
        if (!IsPunct(p)) Fail(std::string("expected '") + p + "', found '" + Peek().text + "'");
        ++pos_;
    }
    std::string ExpectName() {
        Token t = Next();
        if (t.kind != TokKind::kWord || !IsName(t.text))
            FailAt({file_, t.line}, "expected a name, found '" + t.text + "'");
        return t.text;
    }
    int64_t ExpectNumber(int64_t lo, int64_t hi, const char* what) {
        Token t = Next();
        int64_t v;
        if (t.kind != TokKind::kWord || !ParseNumber(t.text, v))
            FailAt({file_, t.line}, std::string("expected ") + what + ", found '" + t.text + "'");
        if (v < lo || v > hi)
            FailAt({file_, t.line}, std::string(what) + " " + t.text + " out of range " +
                                        std::to_string(lo) + ".." + std::to_string(hi));
        return v;
    }
    // What the labels of the case list being read look like; a leaf that is a case
    // target is followed by the labels of the next case.
    enum class Labels { kNone, kValues, kTexts };
    Labels labels_ = Labels::kNone;

    // A value or range (a text in a string switch) that can stand as a label of the case
    // list being read. `default` is no value: it ends a leaf by itself.
    bool IsLabelToken(const Token& t) const {
        if (t.kind == TokKind::kString) return labels_ == Labels::kTexts;
        if (t.kind != TokKind::kWord || labels_ != Labels::kValues) return false;
        int64_t v;
        size_t d = t.text.find("..");
        if (d != std::string::npos)
            return ParseNumber(t.text.substr(0, d), v) && ParseNumber(t.text.substr(d + 2), v);
        return ParseNumber(t.text, v);
    }
    // The words from here on are the labels of the next case, where a leaf's values stop:
    // a single label before ':', or a run of labels before ':' that starts a line and
    // stays on it ("2 30:" written on a line of its own after the values of a leaf).
    bool AtCaseLabels() const {
        size_t k = 0;
        while (IsLabelToken(Peek(k))) ++k;
        if (k == 0 || !IsPunct(":", k)) return false;
        if (k == 1) return true;
        int line = Peek().line;
        if (pos_ > 0 && toks_[pos_ - 1].line == line) return false;
        for (size_t i = 1; i < k; ++i)
            if (Peek(i).line != line) return false;
        return true;
    }
    // A number that is a value of a list, not a label of the next case.
    bool AtListNumber() const {
        int64_t v;
        return Peek().kind == TokKind::kWord && ParseNumber(Peek().text, v) && !AtCaseLabels();
    }

    Node* NewNode(Node::Kind k, const SourcePlace& p) {
        nodes.emplace_back();
        nodes.back().kind = k;
        nodes.back().place = p;
        return &nodes.back();
    }

    // Takes a name of the one name space of subtrees, labels, colour records and byte lists.
    // Names that stand in byte lists or among nodes must not read as a hex byte; colour
    // record names stand only in colour_index statements.
    void ClaimName(const std::string& name, const SourcePlace& p, bool mayBeHex = false) {
        if (!mayBeHex && IsHexPair(name)) FailAt(p, "name '" + name + "' reads as a hex byte");
        if (namePlaces.count(name))
            FailAt(p, "name '" + name + "' defined twice (first at " + namePlaces[name].file + ":" +
                          std::to_string(namePlaces[name].line) + ")");
        namePlaces[name] = p;
    }

    void DefineName(const std::string& name, Node* n, const SourcePlace& p) {
        ClaimName(name, p);
        names[name] = n;
    }

    void Statement() {
        SourcePlace at = Here();
        Token t = Next();
        if (t.kind != TokKind::kWord) FailAt(at, "expected a statement, found '" + t.text + "'");
        const std::string& w = t.text;
        if (w == "include") {
            Token f = Next();
            if (f.kind != TokKind::kString) FailAt(at, "include needs a quoted file name");
            std::string dir;
            size_t slash = file_.find_last_of(kSeparators);
            if (slash != std::string::npos) dir = file_.substr(0, slash + 1);
            std::string path = IsAbsolutePath(f.text) ? f.text : dir + f.text;
            std::string canonicalPath = Canonical(path);
            if (filesRead.count(canonicalPath)) return;
            filesRead.insert(canonicalPath);
            std::ifstream in(path, std::ios::binary);
            if (!in) FailAt(at, "cannot read included file " + path);
            std::stringstream ss;
            ss << in.rdbuf();
            ParseText(ss.str(), path);
        } else if (w == "item") {
            ItemStmt s;
            s.place = at;
            while (!IsPunct("="))
                s.items.push_back(uint32_t(ExpectNumber(1, 65535, "item number")));
            if (s.items.empty()) Fail("item needs at least one item number");
            Expect("=");
            s.root = ParseNode(s.items.size() == 1 ? s.items[0] : kNoItem);
            items.push_back(std::move(s));
        } else if (w == "def") {
            std::string name = ExpectName();
            if (IsHexPair(name)) FailAt(at, "name '" + name + "' reads as a hex byte");
            uint32_t def = kNoItem;
            if (IsPunct("@")) {
                Next();
                def = uint32_t(ExpectNumber(0, 65535, "item number"));
            }
            Expect("=");
            Node* n = ParseNode(def);
            DefineName(name, n, at);
        } else if (w == "composite") {
            CompositeStmt s;
            s.place = at;
            s.item = uint32_t(ExpectNumber(0, 65535, "item number"));
            Expect("{");
            while (!IsPunct("}")) s.parts.push_back(ParseNode(kCommandPartItem));
            Expect("}");
            if (s.parts.size() > 65535) FailAt(at, "more than 65535 parts");
            composites.push_back(std::move(s));
        } else if (w == "list") {
            ListStmt s;
            s.place = at;
            s.key = uint32_t(ExpectNumber(0, 65535, "list key"));
            Expect("{");
            while (!IsPunct("}")) {
                uint32_t v = uint32_t(ExpectNumber(0, 65535, "list value"));
                Expect(":");
                uint32_t id = uint32_t(ExpectNumber(0, 0xFFFFFFFFll, "name id"));
                s.elems.push_back({v, id});
            }
            Expect("}");
            if (s.elems.size() > 65535) FailAt(at, "more than 65535 list elements");
            lists.push_back(std::move(s));
        } else if (w == "colour") {
            Token tt = Next();
            static const std::string tables = "ABCD";
            if (tt.kind != TokKind::kWord || tt.text.size() != 1 ||
                tables.find(tt.text[0]) == std::string::npos)
                FailAt(at, "colour needs the table A, B, C or D");
            int table = int(tables.find(tt.text[0]));
            std::string name;
            if (!IsPunct("{")) name = ExpectName();
            Expect("{");
            std::vector<uint8_t> rec = ParseByteList();
            Expect("}");
            static const uint32_t sizes[4] = {kColourASize, kColourBSize, kColourCSize,
                                              kColourDSize};
            if (rec.size() != sizes[table])
                FailAt(at, "colour record of table " + tt.text + " has " +
                               std::to_string(rec.size()) + " bytes, needs " +
                               std::to_string(sizes[table]));
            if (!name.empty()) {
                ClaimName(name, at, true);
                colourNames[name] = {table, uint32_t(colourRecords[table].size())};
            }
            colourRecords[table].push_back(std::move(rec));
        } else if (w == "colour_index") {
            ColourIndexStmt s;
            s.place = at;
            for (int k = 0; k < 6; ++k) s.keys[k] = ExpectNumber(-32768, 32767, "colour key");
            Expect(":");
            for (int k = 0; k < 4; ++k) {
                Token r = Next();
                int64_t v;
                s.recs[k].place = {file_, r.line};
                if (r.kind == TokKind::kWord && ParseNumber(r.text, v)) {
                    if (v < 0 || v > 65535)
                        FailAt(s.recs[k].place, "colour record index out of range");
                    s.recs[k].index = v;
                } else if (r.kind == TokKind::kWord && IsName(r.text)) {
                    s.recs[k].name = r.text;
                } else {
                    FailAt(s.recs[k].place, "expected a colour record name or index");
                }
            }
            colourIndex.push_back(s);
        } else if (w == "bytes_def") {
            std::string name = ExpectName();
            Expect("=");
            std::vector<uint8_t> bytes = ParseByteList();
            ClaimName(name, at);
            byteLists[name] = std::move(bytes);
        } else if (w == "valuenames") {
            ParseValueNames(at);
        } else {
            FailAt(at, "unknown statement '" + w + "'");
        }
    }

    // valuenames { N: "Name" ... } becomes item 8: a switch on integer option 0.
    void ParseValueNames(const SourcePlace& at) {
        Node* sw = NewNode(Node::kSwitch, at);
        sw->tag = kSwitchInt;
        sw->param = 0;
        Expect("{");
        while (!IsPunct("}")) {
            SourcePlace p = Here();
            int64_t num = ExpectNumber(INT32_MIN, INT32_MAX, "value-name number");
            Expect(":");
            Token s = Next();
            if (s.kind != TokKind::kString) FailAt(p, "expected the value name in quotes");
            Node* leaf = NewNode(Node::kLeaf, p);
            leaf->tag = kLeafWideString;
            leaf->item = 8;
            leaf->bytes.assign(s.text.begin(), s.text.end());
            leaf->bytes.push_back(0);
            Case c;
            c.kind = Case::kEqual;
            c.lo = num;
            c.target = leaf;
            c.place = p;
            sw->cases.push_back(c);
            if (!valueNameNumbers.count(s.text)) valueNameNumbers[s.text] = uint32_t(num);
        }
        Expect("}");
        items.push_back(ItemStmt{{8}, sw, at});
    }

    Node* ParseNode(uint32_t defItem) {
        SourcePlace at = Here();
        if (IsPunct("[")) {
            Next();
            std::string name = ExpectName();
            if (IsHexPair(name)) FailAt(at, "name '" + name + "' reads as a hex byte");
            Expect("]");
            Node* n = ParseNode(defItem);
            DefineName(name, n, at);
            return n;
        }
        if (IsPunct("@")) {
            Next();
            uint32_t item = uint32_t(ExpectNumber(0, 65535, "item number"));
            if (Peek().kind != TokKind::kWord)
                Fail("expected a leaf after @" + std::to_string(item));
            return ParseLeaf(item, at);
        }
        if (IsPunct("{")) return ParseChildren(NewNode(Node::kSeq, at), defItem);
        Token t = Peek();
        if (t.kind != TokKind::kWord) Fail("expected a node, found '" + t.text + "'");
        const std::string& w = t.text;
        if (w == "seq") {
            Next();
            return ParseChildren(NewNode(Node::kSeq, at), defItem);
        }
        if (w == "gated") {
            Next();
            if (!IsWord("int")) Fail("expected 'int' after gated");
            Next();
            Node* n = NewNode(Node::kGated, at);
            n->param = uint32_t(ExpectNumber(0, 65535, "integer option index"));
            return ParseChildren(n, defItem);
        }
        if (w == "gate") {
            Next();
            Node* n = NewNode(Node::kGate, at);
            n->param = uint32_t(ExpectNumber(0, 65535, "gate value"));
            return ParseChildren(n, defItem);
        }
        if (w == "switch") {
            Next();
            return ParseSwitch(at, defItem);
        }
        if (IsName(w)) {
            Next();
            Node* n = NewNode(Node::kRef, at);
            n->ref = w;
            return n;
        }
        if (defItem == kNoItem && IsLeafWord(w))
            Fail("leaf needs an item number (@N): the tree has no single item");
        if (IsLeafWord(w)) return ParseLeaf(defItem, at);
        Fail("expected a node, found '" + w + "'");
    }

    static bool IsLeafWord(const std::string& w) {
        return w == "bytes" || w == "wstr" || w == "int8" || w == "uint8" || w == "int16" ||
               w == "uint16" || w == "int32" || w == "computed";
    }

    Node* ParseChildren(Node* n, uint32_t defItem) {
        Expect("{");
        Labels outer = labels_;
        labels_ = Labels::kNone;
        while (!IsPunct("}")) {
            if (Peek().kind == TokKind::kEnd) Fail("missing '}'");
            n->kids.push_back(ParseNode(defItem));
        }
        labels_ = outer;
        Expect("}");
        if (n->kids.size() > 65535) FailAt(n->place, "more than 65535 children");
        return n;
    }

    Node* ParseLeaf(uint32_t item, const SourcePlace& at) {
        Token t = Next();
        const std::string& w = t.text;
        Node* n = NewNode(Node::kLeaf, at);
        n->item = item;
        if (w == "bytes") {
            n->tag = kLeafBytes;
            n->bytes = ParseByteList();
        } else if (w == "wstr") {
            n->tag = kLeafWideString;
            Token s = Next();
            if (s.kind != TokKind::kString) FailAt(at, "wstr needs a quoted text");
            n->bytes.assign(s.text.begin(), s.text.end());
            n->bytes.push_back(0);
        } else if (w == "computed") {
            n->tag = kLeafComputed;
            n->words.push_back(uint32_t(ExpectNumber(1, 7, "computed-function number")));
            return n;
        } else {
            struct K {
                const char* w;
                uint32_t tag;
                int64_t lo, hi, hexHi;
            } kinds[] = {
                {"int8", kLeafInt8, -128, 127, 0xFF},
                {"uint8", kLeafUInt8, 0, 255, 0xFF},
                {"int16", kLeafInt16, -32768, 32767, 0xFFFF},
                {"uint16", kLeafUInt16, 0, 65535, 0xFFFF},
                {"int32", kLeafInt32, INT32_MIN, INT32_MAX, 0xFFFFFFFFll},
            };
            const K* k = nullptr;
            for (const K& c : kinds)
                if (w == c.w) k = &c;
            if (!k) FailAt(at, "expected a leaf kind, found '" + w + "'");
            n->tag = k->tag;
            while (AtListNumber()) {
                Token v = Next();
                int64_t x;
                bool hex;
                ParseNumber(v.text, x, &hex);
                bool ok = (x >= k->lo && x <= k->hi) || (hex && x >= 0 && x <= k->hexHi);
                if (!ok) FailAt({file_, v.line}, "value " + v.text + " does not fit " + w);
                if (n->tag == kLeafInt8 || n->tag == kLeafUInt8)
                    n->bytes.push_back(uint8_t(x));
                else
                    n->words.push_back(uint32_t(x));
            }
        }
        if (n->bytes.size() > 65535 || n->words.size() > 65535)
            FailAt(at, "more than 65535 values in a leaf");
        return n;
    }

    // Numbers in parentheses after le16/be16/le32/be32/u8.
    std::vector<int64_t> ParseParenNumbers(int64_t lo, int64_t hi, const char* what) {
        Expect("(");
        std::vector<int64_t> v;
        while (!IsPunct(")")) v.push_back(ExpectNumber(lo, hi, what));
        Expect(")");
        return v;
    }

    std::vector<uint8_t> ParseByteList() {
        std::vector<uint8_t> out;
        for (;;) {
            const Token& t = Peek();
            if (AtCaseLabels()) break;
            if (t.kind == TokKind::kString) {
                out.insert(out.end(), t.text.begin(), t.text.end());
                Next();
                continue;
            }
            if (t.kind != TokKind::kWord) break;
            const std::string w = t.text;
            if (IsHexPair(w)) {
                out.push_back(uint8_t(std::stoi(w, nullptr, 16)));
                Next();
                continue;
            }
            if (w == "u8") {
                Next();
                for (int64_t v : ParseParenNumbers(-128, 255, "byte value"))
                    out.push_back(uint8_t(v));
            } else if (w == "le16" || w == "be16") {
                Next();
                for (int64_t v : ParseParenNumbers(-32768, 65535, "16-bit value")) {
                    uint16_t x = uint16_t(v);
                    if (w == "le16") {
                        out.push_back(uint8_t(x));
                        out.push_back(uint8_t(x >> 8));
                    } else {
                        out.push_back(uint8_t(x >> 8));
                        out.push_back(uint8_t(x));
                    }
                }
            } else if (w == "le32" || w == "be32") {
                Next();
                for (int64_t v : ParseParenNumbers(INT32_MIN, 0xFFFFFFFFll, "32-bit value")) {
                    uint32_t x = uint32_t(v);
                    for (int k = 0; k < 4; ++k)
                        out.push_back(uint8_t(w == "le32" ? x >> (8 * k) : x >> (8 * (3 - k))));
                }
            } else if (w == "pad") {
                SourcePlace p = Here();
                Next();
                std::vector<int64_t> v = ParseParenNumbers(0, 65535, "pad size");
                if (v.size() != 1) FailAt(p, "pad takes one size");
                if (out.size() > size_t(v[0]))
                    FailAt(p, "pad(" + std::to_string(v[0]) + ") but the bytes are already " +
                                  std::to_string(out.size()) + " long");
                out.resize(size_t(v[0]), 0);
            } else if (w == "zeros") {
                SourcePlace p = Here();
                Next();
                std::vector<int64_t> v = ParseParenNumbers(0, 65535, "zeros count");
                if (v.size() != 1) FailAt(p, "zeros takes one count");
                out.resize(out.size() + size_t(v[0]), 0);
            } else if (auto named = byteLists.find(w); named != byteLists.end()) {
                Next();
                out.insert(out.end(), named->second.begin(), named->second.end());
            } else {
                break;
            }
        }
        return out;
    }

    Node* ParseSwitch(const SourcePlace& at, uint32_t defItem) {
        Node* n = NewNode(Node::kSwitch, at);
        Token t = Next();
        if (t.text == "int") {
            n->tag = kSwitchInt;
            n->param = uint32_t(ExpectNumber(0, 65535, "integer option index"));
            if (IsWord("mask")) {
                Next();
                n->tag = kSwitchMasked;
                n->masked = true;
                n->mask = uint32_t(ExpectNumber(INT32_MIN, 0xFFFFFFFFll, "mask"));
            }
        } else if (t.text == "str") {
            n->tag = kSwitchString;
            n->param = uint32_t(ExpectNumber(0, 65535, "string option index"));
        } else if (t.text == "printerdata") {
            n->tag = kSwitchPrinterData;
            if (Peek().kind == TokKind::kString)
                n->valueName = Next().text;
            else
                n->param = uint32_t(ExpectNumber(0, 65535, "value-name number"));
        } else if (t.text == "locale") {
            n->tag = kSwitchLocale;
            n->param = kLocaleItem;
        } else {
            FailAt(at, "expected int, str, printerdata or locale after switch");
        }
        Expect("{");
        while (!IsPunct("}")) {
            if (Peek().kind == TokKind::kEnd) Fail("missing '}'");
            std::vector<Case> labels;
            while (!IsPunct(":")) {
                Case c;
                c.place = Here();
                Token l = Next();
                int64_t v;
                bool hex;
                if (l.kind == TokKind::kString) {
                    if (n->tag != kSwitchString)
                        FailAt(c.place, "text case in a switch that is not a string switch");
                    c.kind = Case::kString;
                    c.text = l.text;
                } else if (l.kind == TokKind::kWord && l.text == "default") {
                    c.kind = Case::kDefault;
                } else if (l.kind == TokKind::kWord && l.text.find("..") != std::string::npos) {
                    size_t d = l.text.find("..");
                    if (!ParseNumber(l.text.substr(0, d), c.lo) ||
                        !ParseNumber(l.text.substr(d + 2), c.hi))
                        FailAt(c.place, "bad range '" + l.text + "'");
                    if (c.lo < INT32_MIN || c.lo > INT32_MAX || c.hi < INT32_MIN ||
                        c.hi > INT32_MAX)
                        FailAt(c.place, "range bound out of the signed 32-bit range");
                    c.kind = Case::kRange;
                } else if (l.kind == TokKind::kWord && ParseNumber(l.text, v, &hex)) {
                    if (v < INT32_MIN || (v > INT32_MAX && !hex))
                        FailAt(c.place, "case value " + l.text + " out of the signed 32-bit range");
                    c.kind = Case::kEqual;
                    c.lo = v;
                } else {
                    FailAt(c.place, "expected a case label, found '" + l.text + "'");
                }
                if (n->tag == kSwitchString && (c.kind == Case::kEqual || c.kind == Case::kRange))
                    FailAt(c.place, "value case in a string switch");
                labels.push_back(c);
            }
            if (labels.empty()) Fail("a case needs a label before ':'");
            Expect(":");
            Labels outer = labels_;
            labels_ = n->tag == kSwitchString ? Labels::kTexts : Labels::kValues;
            Node* target = ParseNode(defItem);
            labels_ = outer;
            for (Case& c : labels) {
                c.target = target;
                n->cases.push_back(c);
            }
        }
        Expect("}");
        if (n->cases.size() > 65535) FailAt(at, "more than 65535 cases");
        return n;
    }
};

// ---------------------------------------------------------------- layout

void PutLe16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void PutLe32(std::vector<uint8_t>& v, uint32_t x) {
    for (int k = 0; k < 4; ++k) v.push_back(uint8_t(x >> (8 * k)));
}

template <typename T>
uint32_t FindOrAppend(std::vector<T>& pool, const std::vector<T>& data) {
    if (data.empty()) return 0;
    auto it = std::search(pool.begin(), pool.end(), data.begin(), data.end());
    if (it != pool.end()) return uint32_t(it - pool.begin());
    uint32_t at = uint32_t(pool.size());
    pool.insert(pool.end(), data.begin(), data.end());
    return at;
}

class Layout {
  public:
    Layout(Parser& p, CompiledImage& out) : p_(p), out_(out) {}

    void Run() {
        BuildStringPool();
        // Items in ascending order of their numbers, each root placed in statement order.
        std::map<uint32_t, std::pair<uint32_t, SourcePlace>> keys;
        for (const ItemStmt& s : p_.items) {
            uint32_t root = Place(s.root);
            for (uint32_t item : s.items) {
                if (keys.count(item))
                    throw CompileError{s.place, "item " + std::to_string(item) +
                                                    " defined twice (first at " +
                                                    keys[item].second.file + ":" +
                                                    std::to_string(keys[item].second.line) + ")"};
                keys[item] = {root, s.place};
            }
        }
        for (auto& [item, rp] : keys) {
            PutLe16(out_.keyItems, item);
            PutLe32(out_.keyRoots, rp.first);
            out_.keyPlaces.push_back(rp.second);
        }
        for (const CompositeStmt& s : p_.composites) {
            PutLe16(out_.compItems, s.item);
            PutLe16(out_.compCounts, uint32_t(s.parts.size()));
            PutLe32(out_.compFirst, uint32_t(out_.compParts.size() / 4));
            for (Node* part : s.parts) PutLe32(out_.compParts, Place(part));
            out_.compositePlaces.push_back(s.place);
        }
        uint32_t elements = 0;
        for (const ListStmt& s : p_.lists) {
            PutLe16(out_.listKeys, s.key);
            PutLe16(out_.listLengths, uint32_t(s.elems.size()));
            PutLe32(out_.listFirst, elements);
            for (auto& [v, id] : s.elems) {
                PutLe16(out_.elemValues, v);
                PutLe32(out_.elemNameIds, id);
            }
            elements += uint32_t(s.elems.size());
            out_.listPlaces.push_back(s.place);
        }
        std::vector<uint8_t>* tables[4] = {&out_.colourA, &out_.colourB, &out_.colourC,
                                           &out_.colourD};
        for (int t = 0; t < 4; ++t)
            for (auto& rec : p_.colourRecords[t])
                tables[t]->insert(tables[t]->end(), rec.begin(), rec.end());
        for (const ColourIndexStmt& s : p_.colourIndex) {
            for (int k = 0; k < 6; ++k) PutLe16(out_.colourIndex, uint32_t(s.keys[k]));
            for (int k = 0; k < 4; ++k) PutLe16(out_.colourIndex, ColourRecord(s.recs[k], k));
            out_.colourPlaces.push_back(s.place);
        }
        for (uint32_t v : pool16_) PutLe16(out_.pool16, v);
        for (uint32_t v : pool32_) PutLe32(out_.pool32, v);
        out_.bytePool = bytePool_;
        out_.stringPool = stringPool_;
        for (const Slot& s : slots_) {
            PutLe32(out_.nodes, s.a);
            PutLe32(out_.nodes, s.b);
            out_.nodePlaces.push_back(s.place);
        }
    }

  private:
    struct Slot {
        uint32_t a = 0, b = 0;
        SourcePlace place;
    };

    Parser& p_;
    CompiledImage& out_;
    std::vector<Slot> slots_;
    std::map<const Node*, uint32_t> placed_;
    std::set<const Node*> inProgress_;
    std::vector<uint8_t> bytePool_, stringPool_;
    std::vector<uint16_t> pool16_;
    std::vector<uint32_t> pool32_;
    std::map<std::string, uint32_t> stringOffsets_, stringNodes_;

    [[noreturn]] static void Fail(const SourcePlace& p, const std::string& why) {
        throw CompileError{p, why};
    }

    uint32_t ColourRecord(const ColourRef& r, int table) {
        if (r.name.empty()) return uint32_t(r.index);
        auto it = p_.colourNames.find(r.name);
        if (it == p_.colourNames.end()) Fail(r.place, "unknown colour record '" + r.name + "'");
        if (it->second.first != table)
            Fail(r.place, std::string("colour record '") + r.name + "' is not in table " +
                              char('A' + table));
        return it->second.second;
    }

    // Texts of string cases: the longest first, so that shorter ones can lie inside them.
    void BuildStringPool() {
        std::set<std::string> texts;
        for (const Node& n : p_.nodes)
            for (const Case& c : n.cases)
                if (c.kind == Case::kString) texts.insert(c.text);
        std::vector<std::string> sorted(texts.begin(), texts.end());
        std::stable_sort(
            sorted.begin(), sorted.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        for (const std::string& s : sorted)
            stringOffsets_[s] = FindOrAppend(stringPool_, std::vector<uint8_t>(s.begin(), s.end()));
    }

    uint32_t Alloc(uint32_t count, const SourcePlace& p) {
        uint32_t at = uint32_t(slots_.size());
        if (uint64_t(at) + count > 0xFFFFFF) Fail(p, "node table exceeds 16777215 nodes");
        for (uint32_t i = 0; i < count; ++i) slots_.push_back(Slot{0, 0, p});
        return at;
    }

    const Node* Resolve(const Node* n) {
        std::set<const Node*> seen;
        while (n->kind == Node::kRef) {
            if (!seen.insert(n).second) Fail(n->place, "name '" + n->ref + "' refers to itself");
            auto it = p_.names.find(n->ref);
            if (it == p_.names.end()) {
                if (p_.colourNames.count(n->ref))
                    Fail(n->place, "'" + n->ref + "' is a colour record, not a node");
                if (p_.byteLists.count(n->ref))
                    Fail(n->place, "'" + n->ref +
                                       "' is a byte list, not a node (a byte list is used after "
                                       "its bytes_def)");
                Fail(n->place, "unknown name '" + n->ref + "'");
            }
            n = it->second;
        }
        return n;
    }

    // Gives the node its own slot (once) and returns its index.
    uint32_t Place(const Node* ref) {
        const Node* n = Resolve(ref);
        auto it = placed_.find(n);
        if (it != placed_.end()) {
            if (inProgress_.count(n)) Fail(ref->place, "cycle: the subtree contains itself");
            return it->second;
        }
        uint32_t slot = Alloc(1, n->place);
        Fill(n, slot);
        return slot;
    }

    // Puts a child into the given slot: the node itself, or a copy of a node placed before.
    void FillChild(const Node* ref, uint32_t slot) {
        const Node* n = Resolve(ref);
        auto it = placed_.find(n);
        if (it != placed_.end()) {
            if (inProgress_.count(n)) Fail(ref->place, "cycle: the subtree contains itself");
            slots_[slot].a = slots_[it->second].a;
            slots_[slot].b = slots_[it->second].b;
            slots_[slot].place = ref->place;
            return;
        }
        Fill(n, slot);
    }

    void Fill(const Node* n, uint32_t slot) {
        placed_[n] = slot;
        inProgress_.insert(n);
        slots_[slot].place = n->place;
        switch (n->kind) {
            case Node::kLeaf:
                FillLeaf(n, slot);
                break;
            case Node::kSeq:
            case Node::kGated:
            case Node::kGate: {
                uint32_t tag = n->kind == Node::kSeq     ? kSequence
                               : n->kind == Node::kGated ? kGatedSequence
                                                         : kGate;
                uint32_t count = uint32_t(n->kids.size());
                uint32_t first = count ? Alloc(count, n->place) : 0;
                Set(slot, tag, first, (n->kind == Node::kSeq ? 0 : n->param) << 16 | count);
                for (uint32_t i = 0; i < count; ++i) FillChild(n->kids[i], first + i);
                break;
            }
            case Node::kSwitch:
                FillSwitch(n, slot);
                break;
            case Node::kRef:
                break;  // resolved before
        }
        inProgress_.erase(n);
    }

    void Set(uint32_t slot, uint32_t tag, uint32_t operand, uint32_t b) {
        slots_[slot].a = tag << 24 | (operand & 0xFFFFFF);
        slots_[slot].b = b;
    }

    uint32_t CheckOperand(uint32_t v, const Node* n, const char* what) {
        if (v > 0xFFFFFF) Fail(n->place, std::string(what) + " offset exceeds 24 bits");
        return v;
    }

    void FillLeaf(const Node* n, uint32_t slot) {
        uint32_t operand = 0, count = 0;
        switch (n->tag) {
            case kLeafBytes:
            case kLeafInt8:
            case kLeafUInt8:
            case kLeafWideString:
                operand = FindOrAppend(bytePool_, n->bytes);
                count = uint32_t(n->bytes.size());
                break;
            case kLeafInt16:
            case kLeafUInt16: {
                std::vector<uint16_t> v(n->words.begin(), n->words.end());
                operand = FindOrAppend(pool16_, v);
                count = uint32_t(v.size());
                break;
            }
            case kLeafInt32:
                operand = FindOrAppend(pool32_, n->words);
                count = uint32_t(n->words.size());
                break;
            case kLeafComputed:
                count = n->words[0];
                break;
        }
        if (count > 65535) Fail(n->place, "more than 65535 values in a leaf");
        Set(slot, n->tag, CheckOperand(operand, n, "pool"), n->item << 16 | count);
    }

    void FillSwitch(const Node* n, uint32_t slot) {
        uint32_t count = uint32_t(n->cases.size());
        uint32_t param = n->param;
        if (n->tag == kSwitchPrinterData && !n->valueName.empty()) {
            auto it = p_.valueNameNumbers.find(n->valueName);
            if (it == p_.valueNameNumbers.end())
                Fail(n->place, "no value name \"" + n->valueName + "\" in valuenames");
            param = it->second;
        }
        uint32_t first;
        if (n->tag == kSwitchMasked) {
            uint32_t mask = Alloc(1, n->place);
            first = count ? Alloc(count, n->place) : 0;
            Set(slot, kSwitchMasked, mask, n->param << 16 | count);
            slots_[mask].a = kMask << 24 | first;
            slots_[mask].b = n->mask;
        } else {
            first = count ? Alloc(count, n->place) : 0;
            Set(slot, n->tag, first, (param & 0xFFFF) << 16 | count);
        }
        for (uint32_t i = 0; i < count; ++i) {
            const Case& c = n->cases[i];
            uint32_t cs = first + i;
            slots_[cs].place = c.place;
            uint32_t target = Place(c.target);
            switch (c.kind) {
                case Case::kEqual:
                    Set(cs, kCaseEqual, target, uint32_t(c.lo));
                    break;
                case Case::kDefault:
                    Set(cs, kCaseDefault, target, 0);
                    break;
                case Case::kRange: {
                    uint32_t at = FindOrAppend(
                        pool32_, std::vector<uint32_t>{uint32_t(c.lo), uint32_t(c.hi)});
                    Set(cs, kCaseRange, target, at);
                    break;
                }
                case Case::kString:
                    Set(cs, kCaseString, target, StringNode(c));
                    break;
            }
        }
    }

    uint32_t StringNode(const Case& c) {
        auto it = stringNodes_.find(c.text);
        if (it != stringNodes_.end()) return it->second;
        uint32_t slot = Alloc(1, c.place);
        Set(slot, kLeafBytes, stringOffsets_[c.text], uint32_t(c.text.size()));
        stringNodes_[c.text] = slot;
        return slot;
    }
};

std::string Where(const SourcePlace& p) { return p.file + ":" + std::to_string(p.line); }

// Runs the image rules on the finished tables and turns each fault into a source message.
bool CheckRules(const CompiledImage& img, std::vector<std::string>& errors) {
    DatabaseHeader h = img.Header();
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
        std::string s = f.index < v->size() ? Where((*v)[f.index]) : "image";
        return s + ": " + what + std::to_string(f.index);
    };
    uint32_t n =
        CheckImage(h, [&](const ImageFault& f) { errors.push_back(place(f) + ": " + f.reason); });
    return n == 0;
}

bool Finish(Parser& parser, CompiledImage& out, std::vector<std::string>& errors) {
    try {
        Layout(parser, out).Run();
    } catch (const CompileError& e) {
        errors.push_back(Where(e.place) + ": " + e.reason);
        return false;
    }
    return CheckRules(out, errors);
}

}  // namespace

DatabaseHeader CompiledImage::Header() const {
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
    h.nodeCount = uint32_t(nodes.size() / 8);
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
    Parser parser;
    try {
        for (const std::string& f : files) parser.ParseFile(f);
    } catch (const CompileError& e) {
        errors.push_back(Where(e.place) + ": " + e.reason);
        return false;
    }
    return Finish(parser, out, errors);
}

bool CompileText(const std::string& text, CompiledImage& out, std::vector<std::string>& errors,
                 const std::string& name) {
    Parser parser;
    try {
        parser.ParseText(text, name);
    } catch (const CompileError& e) {
        errors.push_back(Where(e.place) + ": " + e.reason);
        return false;
    }
    return Finish(parser, out, errors);
}

}  // namespace qx::mb
