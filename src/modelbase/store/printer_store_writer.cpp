// Writer and lister of the printer-data store, for tools and tests; the library itself
// only reads (printer_store.cpp).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "qxcore/printer_store.h"

namespace qxstore {
namespace {

// Keeps each printer's values as text lines of the form name=value in a file of its own, and
// reads, lists and edits them. Reading runs from ReadLines through LineName and ParseValueText
// into ListValues, which GetValue searches. Edits load the lines, change those whose LineName
// matches, and hand the whole list to ReplaceFile, so comments and unparsable lines survive.
// SetValue and DeleteValue need the file to be there already, so CreatePrinter comes first for a
// new printer.
bool ValueNameIsSafe(const std::string& n) {
    if (n.empty() || n[0] == '#' || n.front() == ' ' || n.back() == ' ') return false;
    for (unsigned char c : n)
        if (c == '=' || c < 0x20 || c == 0x7F) return false;
    return true;
}

// Lines are appended without their '\n'; binary mode leaves a '\r' from CRLF files in place, which
// ListValues trims off the value.
bool ReadLines(const char* path, std::vector<std::string>& lines) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::string cur;
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        if (c == '\n') {
            lines.push_back(cur);
            cur.clear();
        } else
            cur += char(c);
    }
    // A last line with no newline still counts, while an empty file yields no lines at all.
    if (!cur.empty()) lines.push_back(cur);
    std::fclose(f);
    return true;
}

// The value name of a line, or "" for comments, blank and broken lines.
std::string LineName(const std::string& line) {
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos || line[b] == '#') return "";
    size_t eq = line.find('=');
    if (eq == std::string::npos) return "";
    // Only outer blanks go: "  a b = 1" gives "a b". A line starting with '=' gives the empty name
    // and is skipped like a comment.
    std::string n = line.substr(b, eq - b);
    while (!n.empty() && (n.back() == ' ' || n.back() == '\t')) n.pop_back();
    return n;
}

// Writes the lines to a new file beside the printer's and renames it over the old one,
// so that a reader sees either the old or the new file, never a mixture.
bool ReplaceFile(const char* path, const std::vector<std::string>& lines) {
    std::random_device rd;
    std::string tmp;
    std::FILE* f = nullptr;
    for (int attempt = 0; attempt < 16 && !f; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".tmp%08x", unsigned(rd()));
        tmp = std::string(path) + suffix;
        // The 'x' mode makes fopen fail if the name exists, so another writer's temporary file is
        // never overwritten; a new random suffix is then tried.
        f = std::fopen(tmp.c_str(), "wbx");
    }
    if (!f) return false;
    bool ok = true;
    for (const std::string& l : lines) ok = ok && std::fprintf(f, "%s\n", l.c_str()) >= 0;
    ok = (std::fflush(f) == 0) && ok;
    // fclose stands left of && so that the file is closed even after a failed write; its own
    // result matters because buffered data may fail only here.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok || std::rename(tmp.c_str(), path) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string ValueText(const Value& v) {
    char b[16];
    // Bytes are little-endian: 01 02 00 00 becomes 0x00000201. A dword without exactly four bytes
    // falls through to the hex form and reads back as plain bytes.
    if (v.dword && v.bytes.size() == 4) {
        uint32_t x = uint32_t(v.bytes[0]) | uint32_t(v.bytes[1]) << 8 | uint32_t(v.bytes[2]) << 16 |
                     uint32_t(v.bytes[3]) << 24;
        std::snprintf(b, sizeof b, "0x%08X", x);
        return b;
    }
    std::string s = "hex:";
    for (uint8_t c : v.bytes) {
        std::snprintf(b, sizeof b, "%02X", c);
        s += b;
    }
    return s;
}

// Leaves v.name alone, but v.bytes is cleared first, so v is changed even when false is returned.
// A bare "hex:" is a valid value of no bytes.
bool ParseValueText(const std::string& text, Value& v) {
    // The reader's own parser decides what a value is: write a one-line file image.
    v.bytes.clear();
    if (text.rfind("hex:", 0) == 0) {
        if ((text.size() - 4) % 2) return false;
        for (size_t i = 4; i < text.size(); i += 2) {
            unsigned x;
            // sscanf alone would accept blanks or a sign, as in "+5", so both characters are also
            // checked as hex digits.
            if (std::sscanf(text.c_str() + i, "%2x", &x) != 1 ||
                !std::isxdigit((unsigned char)text[i]) ||
                !std::isxdigit((unsigned char)text[i + 1]))
                return false;
            v.bytes.push_back(uint8_t(x));
        }
        v.dword = false;
        return true;
    }
    const char* s = text.c_str();
    bool neg = *s == '-';
    const char* p = neg ? s + 1 : s;
    if (!*p) return false;
    uint64_t x = 0;
    if (!neg && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && p[2]) {
        for (p += 2; *p; ++p) {
            if (!std::isxdigit((unsigned char)*p)) return false;
            x = x * 16 + uint64_t(std::isdigit((unsigned char)*p) ? *p - '0'
                                                                  : (std::tolower(*p) - 'a' + 10));
            // Checking after each digit keeps x within 32 bits before the next multiplication, so
            // the 64-bit sum cannot wrap however long the text is.
            if (x > 0xFFFFFFFFull) return false;
        }
    } else {
        for (; *p; ++p) {
            if (!std::isdigit((unsigned char)*p)) return false;
            x = x * 10 + uint64_t(*p - '0');
            if (x > 0xFFFFFFFFull) return false;
        }
        if (neg && x > 0x80000000ull) return false;
        // Negatives are stored in two's complement: -1 becomes 0xFFFFFFFF, and -2147483648, the
        // lowest accepted, becomes 0x80000000.
        if (neg) x = uint32_t(-int64_t(x));
    }
    for (int k = 0; k < 4; ++k) v.bytes.push_back(uint8_t(x >> (8 * k)));
    v.dword = true;
    return true;
}

// Appends to values without clearing it, and names already there suppress lines from the file, so
// pass an empty vector. Values that do not parse are left out without failing the call.
bool ListValues(const std::string& printer, std::vector<Value>& values) {
    char path[kMaxPath];
    std::vector<std::string> lines;
    if (!PrinterPathUtf8(printer.c_str(), path, sizeof path) || !ReadLines(path, lines))
        return false;
    for (const std::string& l : lines) {
        std::string n = LineName(l);
        if (n.empty()) continue;
        bool seen = false;
        for (const Value& v : values) seen = seen || v.name == n;
        if (seen) continue;  // the first line of a name is the one that counts
        std::string t = l.substr(l.find('=') + 1);
        size_t b = t.find_first_not_of(" \t");
        size_t e = t.find_last_not_of(" \t\r");
        t = b == std::string::npos ? "" : t.substr(b, e - b + 1);
        Value v;
        v.name = n;
        if (ParseValueText(t, v)) values.push_back(v);
    }
    return true;
}

bool GetValue(const std::string& printer, const std::string& valueName, Value& value) {
    std::vector<Value> values;
    if (!ListValues(printer, values)) return false;
    for (const Value& v : values) {
        if (v.name == valueName) {
            value = v;
            return true;
        }
    }
    return false;
}

std::string StoreDirectory() { return StoreDirectoryPath(); }

bool ListPrinters(std::vector<std::string>& printers) {
    std::error_code ec;
    std::filesystem::directory_iterator it(StoreDirectory(), ec);
    if (ec) return false;
    for (const auto& e : it) {
        std::string name = e.path().filename().string();
        const std::string ext = ".printer";
        // The <= also drops a file called just ".printer", which would leave an empty name.
        if (name.size() <= ext.size() ||
            name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
            continue;
        name.resize(name.size() - ext.size());
        char path[kMaxPath];
        // Lists only names that PrinterPathUtf8 accepts, so the other functions can turn each one
        // back into a path.
        if (PrinterPathUtf8(name.c_str(), path, sizeof path)) printers.push_back(name);
    }
    // Directory iteration has no specified order; sorting makes the result repeatable.
    std::sort(printers.begin(), printers.end());
    return true;
}

bool CreatePrinter(const std::string& printer) {
    char path[kMaxPath];
    if (!PrinterPathUtf8(printer.c_str(), path, sizeof path)) return false;
    // An existing printer counts as success and keeps its values; a new one starts as an empty
    // file.
    if (PrinterExists(path)) return true;
    return ReplaceFile(path, {});
}

bool SetValue(const std::string& printer, const Value& value) {
    char path[kMaxPath];
    std::vector<std::string> lines, out;
    if (!ValueNameIsSafe(value.name) || !PrinterPathUtf8(printer.c_str(), path, sizeof path))
        return false;
    if (!ReadLines(path, lines)) return false;
    std::string line = value.name + "=" + ValueText(value);
    bool done = false;
    for (const std::string& l : lines) {
        if (LineName(l) == value.name) {
            // The new text takes the place of the first match and later duplicates are dropped; an
            // unknown name goes at the end.
            if (!done) out.push_back(line);
            done = true;
        } else {
            out.push_back(l);
        }
    }
    if (!done) out.push_back(line);
    return ReplaceFile(path, out);
}

bool DeleteValue(const std::string& printer, const std::string& valueName) {
    char path[kMaxPath];
    std::vector<std::string> lines, out;
    if (!PrinterPathUtf8(printer.c_str(), path, sizeof path) || !ReadLines(path, lines))
        return false;
    // Removes every line of the name, since a remaining duplicate would otherwise become the value
    // in force. A name that is not found still returns true if the rewrite succeeds.
    for (const std::string& l : lines)
        if (LineName(l) != valueName) out.push_back(l);
    return ReplaceFile(path, out);
}

}  // namespace qxstore
