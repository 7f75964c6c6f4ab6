/*
 * Reads image descriptions by recursive descent and fills a Description with statements, nodes and
 * names, without numbering nodes or resolving references to them. Text enters through ParseFile or
 * ParseText and is split by Tokenize; Statement then picks a handler by the first word, and tree
 * statements descend through ParseNode into children, leaves and switches. An include swaps the
 * token state out and back, while the collected tables and the set of files read stay shared. Byte
 * list names are looked up at once and must be defined first, but subtree and colour record names
 * are kept as text. The first fault throws CompileError and ends the reading.
 */
#include "parser.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qxmb::compile {
namespace {

// Derives from Description so that the handlers write straight into its tables. The private fields
// hold reading state alone, which is dropped when the result is moved out.
class Parser : public Description {
  public:
    void ParseFile(const std::string& path) {
        std::string canonicalPath = Canonical(path);
        if (filesRead.count(canonicalPath)) return;
        // Entered before the text is parsed, so a file that includes itself, directly or through
        // others, is skipped the second time instead of recursing without end.
        filesRead.insert(canonicalPath);
        std::ifstream in(path, std::ios::binary);
        if (!in) throw CompileError{{path, 0}, "cannot read the file"};
        std::stringstream ss;
        ss << in.rdbuf();
        ParseText(ss.str(), path);
    }

    void ParseText(const std::string& text, const std::string& file) {
        // The position, tokens and file name are put aside because an include calls this in the
        // middle of another file; the outer file then goes on at the token after the include. They
        // are not restored when a fault is thrown, so a parser that threw must not be used again.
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
    // Tokens of the file being read. The last one must be kEnd, since the loops here and the clamp
    // in Peek rely on it.
    std::vector<Token> toks_;
    size_t pos_ = 0;
    // The path as it was opened, not its canonical form: faults quote it and relative includes
    // start from its directory.
    std::string file_;

    // Path separators of the host that runs the compiler: '/' everywhere, '\\' on Windows too.
#ifdef _WIN32
    static constexpr const char* kSeparators = "/\\";
#else
    static constexpr const char* kSeparators = "/";
#endif
    // strchr also finds the terminating zero of kSeparators, so '\0' has to be ruled out first.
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

    // The result is only a key for filesRead; files are opened by the path as given.
    // "a/./b/../c.mbd" becomes "a/c.mbd", while a leading ".." has nothing to cancel and stays.
    // Links and the current directory are not consulted, so a relative and an absolute spelling of
    // one file give different keys.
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

    // Looking past the end gives the last token again, so lookahead needs no bounds check. The
    // token list must not be empty, or the subtraction wraps.
    const Token& Peek(size_t ahead = 0) const {
        return toks_[std::min(pos_ + ahead, toks_.size() - 1)];
    }
    SourcePlace Here() const { return {file_, Peek().line}; }
    [[noreturn]] void Fail(const std::string& why) const { throw CompileError{Here(), why}; }
    [[noreturn]] void FailAt(const SourcePlace& p, const std::string& why) const {
        throw CompileError{p, why};
    }

    // Returns a copy, which stays valid when an include replaces toks_. The end token is never
    // passed: loops that wait for a closing sign meet it again and fail there instead of running
    // on.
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
    // Both bounds are inclusive. The value is held in 64 bits, so that 0xFFFFFFFF and negative
    // numbers can be compared with the limits before the caller narrows them.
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
    // Stays kNone outside a case target and inside the braces of child nodes, where no label can
    // follow a leaf; AtCaseLabels is then false.
    Labels labels_ = Labels::kNone;

    // A value or range (a text in a string switch) that can stand as a label of the case
    // list being read. `default` is no value: it ends a leaf by itself.
    bool IsLabelToken(const Token& t) const {
        // In a value switch a quoted text is therefore never a label and remains part of a byte
        // list.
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
        // With value labels and "int16 5 6" followed by a new line "2 30:", the run seen from 5 is
        // four long and does not stay on one line, so 5 is a value. From 2 the run is two long and
        // starts its line, so the leaf ends there. In "int16 5 6 7:" the 7 alone stands before ':'
        // and is taken as the label.
        size_t k = 0;
        while (IsLabelToken(Peek(k))) ++k;
        if (k == 0 || !IsPunct(":", k)) return false;
        if (k == 1) return true;
        int line = Peek().line;
        // A run that begins behind another token on the same line is still values; only its last
        // word can be the label, and that is found when the reader gets to it.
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

    // Callers keep the returned pointer while they add further nodes, and cases, items and names
    // store it too. The container behind nodes must therefore leave its elements in place when it
    // grows and when the Description is moved.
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

    // Called once the node's tree is complete, so names labelled inside that tree are claimed
    // before its own. The order does not matter to references, which hold only the name.
    void DefineName(const std::string& name, Node* n, const SourcePlace& p) {
        ClaimName(name, p);
        names[name] = n;
    }

    // One statement, by its first word.
    void Statement() {
        SourcePlace at = Here();
        Token t = Next();
        if (t.kind != TokKind::kWord) FailAt(at, "expected a statement, found '" + t.text + "'");
        using Kind = void (Parser::*)(const SourcePlace&);
        static const std::pair<const char*, Kind> kStatements[] = {
            {"include", &Parser::IncludeStatement},
            {"item", &Parser::ItemStatement},
            {"def", &Parser::DefStatement},
            {"composite", &Parser::CompositeStatement},
            {"list", &Parser::ListStatement},
            {"colour", &Parser::ColourStatement},
            {"colour_index", &Parser::ColourIndexStatement},
            {"bytes_def", &Parser::BytesDefStatement},
            {"valuenames", &Parser::ParseValueNames},
        };
        // The handlers get the place of the statement's first word, so that faults about the
        // statement as a whole point to its start.
        for (const auto& [word, parse] : kStatements)
            if (t.text == word) return (this->*parse)(at);
        FailAt(at, "unknown statement '" + t.text + "'");
    }

    // include "file": the statements of another file, each file read once.
    void IncludeStatement(const SourcePlace& at) {
        Token f = Next();
        if (f.kind != TokKind::kString) FailAt(at, "include needs a quoted file name");
        std::string dir;
        // A relative name is taken from the directory of the including file: "b.mbd" inside
        // "model/a.mbd" opens "model/b.mbd". With no separator in file_ the directory is empty and
        // the name is used as it stands.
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
    }

    // item N ... = node: the tree of one or more items.
    void ItemStatement(const SourcePlace& at) {
        ItemStmt s;
        s.place = at;
        while (!IsPunct("=")) s.items.push_back(uint32_t(ExpectNumber(1, 65535, "item number")));
        if (s.items.empty()) Fail("item needs at least one item number");
        Expect("=");
        // With a single item its number becomes the default for leaves written without @N. With
        // several there is no default, and ParseNode refuses a leaf that does not name its item.
        s.root = ParseNode(s.items.size() == 1 ? s.items[0] : kNoItem);
        items.push_back(std::move(s));
    }

    // def name [@item] = node: a named subtree that nodes refer to.
    void DefStatement(const SourcePlace& at) {
        std::string name = ExpectName();
        // Tested before the tree is read, so a bad name is reported ahead of any fault inside the
        // tree; DefineName tests it again.
        if (IsHexPair(name)) FailAt(at, "name '" + name + "' reads as a hex byte");
        uint32_t def = kNoItem;
        if (IsPunct("@")) {
            Next();
            def = uint32_t(ExpectNumber(0, 65535, "item number"));
        }
        Expect("=");
        Node* n = ParseNode(def);
        DefineName(name, n, at);
    }

    // composite N { parts }: a composite item and its parts.
    void CompositeStatement(const SourcePlace& at) {
        CompositeStmt s;
        s.place = at;
        s.item = uint32_t(ExpectNumber(0, 65535, "item number"));
        Expect("{");
        while (!IsPunct("}")) s.parts.push_back(ParseNode(kCommandPartItem));
        Expect("}");
        if (s.parts.size() > 65535) FailAt(at, "more than 65535 parts");
        // Not used.
        composites.push_back(std::move(s));
    }

    // list key { value: name-id ... }: a list of the list directory.
    void ListStatement(const SourcePlace& at) {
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
    }

    // colour T [name] { bytes }: a record of colour record table A, B, C or D.
    void ColourStatement(const SourcePlace& at) {
        Token tt = Next();
        static const std::string tables = "ABCD";
        if (tt.kind != TokKind::kWord || tt.text.size() != 1 ||
            tables.find(tt.text[0]) == std::string::npos)
            FailAt(at, "colour needs the table A, B, C or D");
        // The position in "ABCD" is the table number, so C gives 2; the same order holds for sizes
        // and colourRecords.
        int table = int(tables.find(tt.text[0]));
        std::string name;
        if (!IsPunct("{")) name = ExpectName();
        Expect("{");
        std::vector<uint8_t> rec = ParseByteList();
        Expect("}");
        static const uint32_t sizes[4] = {kColourASize, kColourBSize, kColourCSize, kColourDSize};
        if (rec.size() != sizes[table])
            FailAt(at, "colour record of table " + tt.text + " has " + std::to_string(rec.size()) +
                           " bytes, needs " + std::to_string(sizes[table]));
        if (!name.empty()) {
            ClaimName(name, at, true);
            // The size before the append is the index this record is about to get, so the name
            // must be entered before push_back. An unnamed record takes up an index as well.
            colourNames[name] = {table, uint32_t(colourRecords[table].size())};
        }
        colourRecords[table].push_back(std::move(rec));
    }

    // colour_index k1 .. k6 : a b c d: a record of the colour index table.
    void ColourIndexStatement(const SourcePlace& at) {
        ColourIndexStmt s;
        s.place = at;
        for (int k = 0; k < 6; ++k) s.keys[k] = ExpectNumber(-32768, 32767, "colour key");
        Expect(":");
        for (int k = 0; k < 4; ++k) {
            Token r = Next();
            int64_t v;
            // Each reference keeps its own place, so a fault found later can point to the word
            // rather than to the statement.
            s.recs[k].place = {file_, r.line};
            if (r.kind == TokKind::kWord && ParseNumber(r.text, v)) {
                if (v < 0 || v > 65535) FailAt(s.recs[k].place, "colour record index out of range");
                s.recs[k].index = v;
            } else if (r.kind == TokKind::kWord && IsName(r.text)) {
                // Kept as text, so the record may be defined further on; neither its existence nor
                // its table is tested here.
                s.recs[k].name = r.text;
            } else {
                FailAt(s.recs[k].place, "expected a colour record name or index");
            }
        }
        colourIndex.push_back(s);
    }

    // bytes_def name = bytes: a named byte list that byte lists refer to.
    void BytesDefStatement(const SourcePlace& at) {
        std::string name = ExpectName();
        Expect("=");
        std::vector<uint8_t> bytes = ParseByteList();
        // Claimed after the bytes are read, so a list cannot contain itself. Refusing names that
        // look like a hex pair matters here, because ParseByteList tests for hex bytes before it
        // looks up names.
        ClaimName(name, at);
        byteLists[name] = std::move(bytes);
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
            // The text goes in as the bytes of the file with one zero byte behind them, the same
            // form that a wstr leaf gets.
            leaf->bytes.push_back(0);
            Case c;
            c.kind = Case::kEqual;
            c.lo = num;
            c.target = leaf;
            c.place = p;
            sw->cases.push_back(c);
            // A text given twice keeps its first number here, although both cases enter the
            // switch: 3: "A" 7: "A" leaves A at 3. Negative numbers wrap, so -1 is stored as
            // 0xFFFFFFFF.
            if (!valueNameNumbers.count(s.text)) valueNameNumbers[s.text] = uint32_t(num);
        }
        Expect("}");
        items.push_back(ItemStmt{{8}, sw, at});
    }

    // Reads one node and leaves the position behind it. defItem is the item for leaves without @N
    // and is handed down through children and cases; kNoItem means that there is none.
    Node* ParseNode(uint32_t defItem) {
        SourcePlace at = Here();
        if (IsPunct("[")) {
            Next();
            std::string name = ExpectName();
            if (IsHexPair(name)) FailAt(at, "name '" + name + "' reads as a hex byte");
            Expect("]");
            // The label adds no node of its own: the name refers to the very node that is
            // returned, which also stays in its place in the tree.
            Node* n = ParseNode(defItem);
            DefineName(name, n, at);
            return n;
        }
        // @N applies to a single leaf, not to a subtree: "@5 seq" gets past the test for a word
        // but is refused by ParseLeaf.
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
        // IsName refuses keywords, which is why the leaf words get past this test to the ones
        // below.
        if (IsName(w)) {
            Next();
            // defItem is not recorded in the reference. The leaves of a named tree took their item
            // where that tree was written, so a def needs its own @item if its leaves carry none.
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
        // Inside braces a leaf is followed by a sibling or '}', so numbers there are all values,
        // even when the braces are a case target. The outer setting comes back for whatever
        // follows the closing brace.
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

    // The values follow the kind without brackets, and their end is found by lookahead; a number
    // list may be empty. Byte lists, texts and 8-bit numbers go to bytes, while wider numbers and
    // the computed-function number go to words.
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
            n->words.push_back(uint32_t(ExpectNumber(1, 8, "computed-function number")));
            return n;
        } else {
            struct K {
                const char* w;
                uint32_t tag;
                // hexHi lets a hexadecimal number give the bit pattern of a signed type: int8
                // takes 0xFF and stores the byte of -1, but refuses decimal 255.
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
                // Narrowing keeps the low bits. An int16 of -1 enters words as 0xFFFFFFFF and one
                // of 0xFFFF as 0x0000FFFF, so only the low 16 bits of such a word are alike for
                // both spellings.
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
        // Numbers are separated by blanks alone, and empty parentheses give an empty list, which
        // adds no bytes.
        std::vector<int64_t> v;
        while (!IsPunct(")")) v.push_back(ExpectNumber(lo, hi, what));
        Expect(")");
        return v;
    }

    // Collects bytes until a token that cannot belong to the list and leaves that token for the
    // caller. The length is not limited here; leaves and colour records test it themselves.
    std::vector<uint8_t> ParseByteList() {
        std::vector<uint8_t> out;
        for (;;) {
            const Token& t = Peek();
            // Must come before the hex test: in a value switch "10" may be a byte or the label of
            // the next case, and only the ':' behind it tells which.
            if (AtCaseLabels()) break;
            if (t.kind == TokKind::kString) {
                // No zero byte is added here, unlike in wstr.
                out.insert(out.end(), t.text.begin(), t.text.end());
                Next();
                continue;
            }
            if (t.kind != TokKind::kWord) break;
            const std::string w = t.text;
            // Two digits are hexadecimal here even without 0x: 10 is the byte 16. Decimal bytes
            // need u8(...).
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
                    // The conversion to unsigned gives two's complement: le16(-2) appends FE FF
                    // and be16(-2) appends FF FE.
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
                    // For be32(0x01020304) the shifts are 24, 16, 8 and 0, giving 01 02 03 04;
                    // le32 runs them the other way and gives 04 03 02 01.
                    for (int k = 0; k < 4; ++k)
                        out.push_back(uint8_t(w == "le32" ? x >> (8 * k) : x >> (8 * (3 - k))));
                }
            } else if (w == "pad") {
                SourcePlace p = Here();
                Next();
                std::vector<int64_t> v = ParseParenNumbers(0, 65535, "pad size");
                if (v.size() != 1) FailAt(p, "pad takes one size");
                // pad gives the total length counted from the start of this list: "01 02 pad(4)"
                // makes four bytes. Without this test the resize would cut off bytes already
                // written.
                if (out.size() > size_t(v[0]))
                    FailAt(p, "pad(" + std::to_string(v[0]) + ") but the bytes are already " +
                                  std::to_string(out.size()) + " long");
                out.resize(size_t(v[0]), 0);
            } else if (w == "zeros") {
                SourcePlace p = Here();
                Next();
                std::vector<int64_t> v = ParseParenNumbers(0, 65535, "zeros count");
                if (v.size() != 1) FailAt(p, "zeros takes one count");
                // Unlike pad this adds to the length: "01 02 zeros(4)" makes six bytes.
                out.resize(out.size() + size_t(v[0]), 0);
            } else if (auto named = byteLists.find(w); named != byteLists.end()) {
                Next();
                // The bytes are copied in at this point, so they also count towards a later pad.
                out.insert(out.end(), named->second.begin(), named->second.end());
            } else {
                // The word may be the next statement, the default label, or a reference to a
                // subtree that is the next child. Since all names share one name space, it cannot
                // be a subtree and a byte list at once.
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
                // Accepts signed and unsigned spellings of 32 bits: -1 and 0xFFFFFFFF give the
                // same mask.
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
            // Gathers labels up to ':'. A '}' or the end of the text in between matches no label
            // form and fails below, so the loop cannot run past the end.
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
                    // Range bounds must fit the signed range even in hexadecimal, whereas a single
                    // value below may be a larger hexadecimal one.
                    if (c.lo < INT32_MIN || c.lo > INT32_MAX || c.hi < INT32_MIN ||
                        c.hi > INT32_MAX)
                        FailAt(c.place, "range bound out of the signed 32-bit range");
                    c.kind = Case::kRange;
                } else if (l.kind == TokKind::kWord && ParseNumber(l.text, v, &hex)) {
                    // A bit pattern such as 0x80000000 is accepted, and c.lo keeps it as
                    // 2147483648; the same number in decimal is refused.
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
            // Set before the target is read, because a leaf there runs straight into the next
            // case's labels and needs to know their form. The outer setting is restored
            // afterwards, as this switch may itself be a case target.
            labels_ = n->tag == kSwitchString ? Labels::kTexts : Labels::kValues;
            Node* target = ParseNode(defItem);
            labels_ = outer;
            // Labels before one ':' become separate cases that share the target node: "1 2 5..7:
            // x" adds three cases in written order. The limit below counts these cases, not the
            // groups.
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

}  // namespace

// One parser reads all the files, so they share one name space, and a listed file that an earlier
// one already included is skipped.
void ParseFiles(const std::vector<std::string>& files, Description& out) {
    Parser parser;
    for (const std::string& f : files) parser.ParseFile(f);
    // Moves just the Description part and replaces what out held. This is reached only when all
    // files were read, so a fault leaves out as it was.
    out = std::move(static_cast<Description&>(parser));
}

// The name need not be a real file: it appears in faults, and its directory is where relative
// includes are looked for. It is not entered in filesRead.
void ParseText(const std::string& text, const std::string& name, Description& out) {
    Parser parser;
    parser.ParseText(text, name);
    out = std::move(static_cast<Description&>(parser));
}

}  // namespace qxmb::compile
