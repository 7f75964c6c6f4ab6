// The image compiler's words: description text split into words, quoted texts and
// punctuation, and the forms of numbers and names (FORMAT.md).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compiler.h"

namespace qxmb::compile {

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
std::vector<Token> Tokenize(const std::string& src, const std::string& file);

// A number: decimal, negative decimal, 0x hexadecimal, min or max; *hex tells whether it was
// written in hexadecimal.
bool ParseNumber(const std::string& w, int64_t& v, bool* hex = nullptr);

// Two hex digits, as a byte of a byte list is written.
bool IsHexPair(const std::string& w);

// A name of a subtree, label, colour record or byte list: no keyword, no number.
bool IsName(const std::string& w);

}  // namespace qxmb::compile
