/*
 * Turns description text into a flat run of tokens and settles how a word reads as a number, a hex
 * byte or a name. Tokenize scans once from left to right, counting lines so that tokens and errors
 * carry their place, and closes the run with an end token. It does not judge words: callers apply
 * ParseNumber, IsHexPair and IsName as their grammar needs, and one word can pass more than one of
 * these tests.
 */
#include "lexer.h"

#include <cctype>
#include <cstdint>
#include <set>

namespace qxmb::compile {
namespace {

// Words that IsName refuses, so that a reference to a subtree cannot be mistaken for grammar; a
// new grammar word has to be entered here too.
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

}  // namespace

// Splits a description file into words, quoted texts and punctuation.
std::vector<Token> Tokenize(const std::string& src, const std::string& file) {
    std::vector<Token> out;
    int line = 1;
    size_t i = 0;
    // Captures `line` by reference, so an error names the line reached when it is raised.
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
        // Stops in front of the newline, so the next round of the loop still counts it.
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
                // A quoted text has to close on its own line; this loop does not count newlines,
                // so the rule also keeps `line` right.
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
                        // Exactly two digits are taken: \x414 gives the byte 0x41 and then the
                        // character 4.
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
        // The character at i has failed every test above, so the word holds at least that one.
        // Dots and minus signs do not end a word, which keeps a range such as 1..5 in one token.
        size_t j = i;
        while (j < src.size() && !std::isspace(static_cast<unsigned char>(src[j])) &&
               src[j] != ',' && src[j] != '#' && src[j] != '"' &&
               std::string("{}():=@[]").find(src[j]) == std::string::npos)
            ++j;
        out.push_back({TokKind::kWord, src.substr(i, j - i), line});
        i = j;
    }
    // The end token makes the result non-empty even for empty input; the parser's lookahead rests
    // on that.
    out.push_back({TokKind::kEnd, "", line});
    return out;
}

// Reads a decimal or 0x hexadecimal number (with an optional '-'); false if the word is none.
bool ParseNumber(const std::string& w, int64_t& v, bool* hex) {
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
    // A bare 0x is too short for this test and then fails below, as x is no decimal digit.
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
        // The limit is checked after each digit, so acc is at most 0xFFFFFFFF before the next step
        // and the 64-bit product cannot overflow.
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

// A word such as ad passes here and in IsHexPair too; callers that cannot allow both readings test
// for it themselves.
bool IsName(const std::string& w) {
    if (w.empty() || !(std::isalpha(static_cast<unsigned char>(w[0])) || w[0] == '_')) return false;
    for (char c : w)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return !Keywords().count(w);
}

}  // namespace qxmb::compile
