/*
 * Finds one printer-data value in a printer's text file and decodes it into the caller's buffer.
 * Printer names pass from UTF-16 to UTF-8, through a character check, and into a path under the
 * store directory; that path is what the existence test and the value reader take. The reader
 * scans the file line by line, compares names as UTF-8 bytes and hands the matching text to the
 * value parser. Nothing is kept between calls: the file is opened afresh each time, and all work
 * is done in fixed stack buffers.
 */
#include "qxcore/printer_store.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qxstore {
namespace {

constexpr const char* kDefaultDir = "/var/lib/qxcore/printers";
constexpr size_t kMaxLine = 8192;
constexpr size_t kMaxName = 1024;

// Appends the UTF-8 form of one code point; false when it does not fit.
bool PutUtf8(char* out, size_t size, size_t& n, uint32_t cp) {
    char b[4];
    size_t k;
    if (cp < 0x80) {
        b[0] = char(cp);
        k = 1;
    } else if (cp < 0x800) {
        b[0] = char(0xC0 | cp >> 6);
        b[1] = char(0x80 | (cp & 0x3F));
        k = 2;
    } else if (cp < 0x10000) {
        b[0] = char(0xE0 | cp >> 12);
        b[1] = char(0x80 | ((cp >> 6) & 0x3F));
        b[2] = char(0x80 | (cp & 0x3F));
        k = 3;
    } else {
        b[0] = char(0xF0 | cp >> 18);
        b[1] = char(0x80 | ((cp >> 12) & 0x3F));
        b[2] = char(0x80 | ((cp >> 6) & 0x3F));
        b[3] = char(0x80 | (cp & 0x3F));
        k = 4;
    }
    // Equality is refused too, because the terminator needs a byte: with n = 1 and size 4, a
    // three-byte character would put the NUL at index 4.
    if (n + k >= size) return false;
    std::memcpy(out + n, b, k);
    n += k;
    out[n] = 0;
    return true;
}

// Converts a NUL-terminated UTF-16 text to UTF-8; false on a broken surrogate pair or
// when it does not fit.
bool Utf16ToUtf8(const char16_t* s, char* out, size_t size) {
    size_t n = 0;
    if (size == 0) return false;
    out[0] = 0;
    for (size_t i = 0; s[i]; ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00) {
            // Reading one unit ahead stays inside the text: after a final high surrogate this is
            // the NUL, which fails the range test below.
            uint32_t d = s[i + 1];
            if (d < 0xDC00 || d >= 0xE000) return false;
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c < 0xE000) {
            return false;
        }
        if (!PutUtf8(out, size, n, c)) return false;
    }
    return true;
}

// A printer name may not leave the store's directory or hide as a dot file.
bool NameIsSafe(const char* name) {
    if (name[0] == 0 || name[0] == '.') return false;
    // Bytes are compared unsigned, so UTF-8 bytes from 0x80 up do not turn negative and pass for
    // control characters.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
        if (*p == '/' || *p == '\\' || *p < 0x20 || *p == 0x7F) return false;
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void Trim(char*& b, char*& e) {
    while (b < e && (*b == ' ' || *b == '\t')) ++b;
    while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r' || e[-1] == '\n')) --e;
}

// Parses a value text into bytes; returns the length or -1 when the text is no value.
long ParseValue(const char* b, const char* e, uint8_t* out, size_t cap, uint32_t* type) {
    if (e - b >= 4 && std::strncmp(b, "hex:", 4) == 0) {
        const char* p = b + 4;
        if ((e - p) % 2) return -1;
        // A bare "hex:" gives n = 0 and is a valid, empty binary value.
        size_t n = size_t(e - p) / 2;
        if (n > cap) return -1;
        for (size_t i = 0; i < n; ++i) {
            int hi = HexDigit(p[2 * i]), lo = HexDigit(p[2 * i + 1]);
            if (hi < 0 || lo < 0) return -1;
            out[i] = uint8_t(hi << 4 | lo);
        }
        *type = kTypeBinary;
        return long(n);
    }
    const char* p = b;
    bool neg = false;
    if (p < e && *p == '-') {
        neg = true;
        ++p;
    }
    if (p >= e) return -1;
    uint64_t v = 0;
    // A minus sign rules out hexadecimal, and "0x" without digits falls to the decimal branch,
    // which rejects the 'x'.
    if (!neg && e - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        for (p += 2; p < e; ++p) {
            int d = HexDigit(*p);
            if (d < 0) return -1;
            v = v * 16 + uint64_t(d);
            // Testing after every digit keeps v within 32 bits, so the next multiplication cannot
            // overflow 64.
            if (v > 0xFFFFFFFFull) return -1;
        }
    } else {
        for (; p < e; ++p) {
            if (*p < '0' || *p > '9') return -1;
            v = v * 10 + uint64_t(*p - '0');
            if (v > 0xFFFFFFFFull) return -1;
        }
        if (neg && v > 0x80000000ull) return -1;
        // Stores the two's complement: "-1" becomes 0xFFFFFFFF.
        if (neg) v = uint64_t(uint32_t(-int64_t(v)));
    }
    if (cap < 4) return -1;
    // The low byte goes first on any host: 258 is stored as 02 01 00 00.
    for (int k = 0; k < 4; ++k) out[k] = uint8_t(v >> (8 * k));
    *type = kTypeDword;
    return 4;
}

}  // namespace

const char* StoreDirectoryPath() {
    const char* d = std::getenv("QX_PRINTER_DATA_DIR");
    return (d && *d) ? d : kDefaultDir;
}

bool PrinterPathUtf8(const char* name, char* path, size_t size) {
    if (!name || !NameIsSafe(name)) return false;
    int n = std::snprintf(path, size, "%s/%s.printer", StoreDirectoryPath(), name);
    // snprintf returns the length it wanted to write, so n equal to size already means a truncated
    // path.
    return n > 0 && size_t(n) < size;
}

bool PrinterPath(const char16_t* name, char* path, size_t size) {
    char utf8[kMaxName];
    if (!name || !Utf16ToUtf8(name, utf8, sizeof utf8)) return false;
    return PrinterPathUtf8(utf8, path, size);
}

bool PrinterExists(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

uint32_t ReadValue(const char* path, const char16_t* valueName, uint32_t* type, uint8_t* data,
                   uint32_t size, uint32_t* needed) {
    char want[kMaxName];
    if (!valueName || !Utf16ToUtf8(valueName, want, sizeof want) || want[0] == 0)
        return kReadNoValue;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return kReadNoValue;
    static_assert(kMaxLine > 16, "line buffer");
    char line[kMaxLine];
    uint32_t result = kReadNoValue;
    bool skipping = false;  // in the rest of a line longer than the buffer
    while (std::fgets(line, sizeof line, f)) {
        size_t len = std::strlen(line);
        bool whole = len > 0 && line[len - 1] == '\n';
        // A last line without a newline is still accepted, since end of file is then set. The
        // piece that ends an over-long line clears skipping but is itself dropped.
        if (skipping || (!whole && !std::feof(f))) {
            skipping = !whole;  // an over-long line is no value
            continue;
        }
        char* b = line;
        char* e = line + len;
        Trim(b, e);
        if (b == e || *b == '#') continue;
        char* eq = static_cast<char*>(std::memchr(b, '=', size_t(e - b)));
        if (!eq) continue;
        char* nb = b;
        char* ne = eq;
        Trim(nb, ne);
        if (size_t(ne - nb) != std::strlen(want) || std::memcmp(nb, want, size_t(ne - nb)) != 0)
            continue;
        char* vb = eq + 1;
        char* ve = e;
        Trim(vb, ve);
        // Half a line is enough, as each binary byte takes two digits.
        uint8_t value[kMaxLine / 2];
        uint32_t t = 0;
        long n = ParseValue(vb, ve, value, sizeof value, &t);
        if (n < 0) break;  // the first line of the name decides; a broken one is no value
        // Length and type are set before the size test, so a caller that gets kReadMoreData knows
        // how much to provide; data is then untouched.
        if (needed) *needed = uint32_t(n);
        if (type) *type = t;
        if (uint32_t(n) > size) {
            result = kReadMoreData;
            break;
        }
        if (n > 0) std::memcpy(data, value, size_t(n));
        result = kReadOk;
        break;
    }
    std::fclose(f);
    return result;
}

}  // namespace qxstore
