// The raster line code: zero-run prefix, run encoder and line encoder.
#include "linecode.h"

namespace qxro {

int EncodeZeroRun(std::uint8_t* dst, int n) {
    std::uint8_t* out = dst;
    while (n > 128) {
        *out++ = 0x81;
        *out++ = 0x00;
        n -= 128;
    }
    *out++ = static_cast<std::uint8_t>(1 - n);
    *out++ = 0x00;
    return static_cast<int>(out - dst);
}

int EncodeRuns(std::uint8_t* dst, const std::uint8_t* src, int n) {
    std::uint8_t* out = dst;
    std::uint8_t* literal = nullptr;  // header of the open literal group, if any
    int i = 0;
    while (i < n) {
        const std::uint8_t c = src[i];
        int r = 1;
        while (i + r < n && src[i + r] == c) ++r;
        i += r;
        if (literal != nullptr) {
            if (r == 1) {
                // A single byte always joins the open literal, which closes at 128 bytes.
                ++*literal;
                *out++ = c;
                if (*literal == 0x7F) literal = nullptr;
                continue;
            }
            if (r == 2) {
                // A pair joins the literal while it stays within 127 bytes; otherwise it
                // opens a new literal of two bytes.
                if (*literal + 3 <= 127) {
                    *literal = static_cast<std::uint8_t>(*literal + 2);
                } else {
                    literal = out;
                    *out++ = 0x01;
                }
                *out++ = c;
                *out++ = c;
                continue;
            }
            literal = nullptr;  // a run of three or more closes the literal
        }
        while (r > 128) {
            *out++ = 0x81;
            *out++ = c;
            r -= 128;
        }
        if (r >= 2) {
            *out++ = static_cast<std::uint8_t>(1 - r);
            *out++ = c;
        } else {
            literal = out;
            *out++ = 0x00;
            *out++ = c;
        }
    }
    return static_cast<int>(out - dst);
}

int EncodeLine(std::uint8_t* dst, const std::uint8_t* line, int first, int last, bool blank) {
    std::uint8_t* out = dst;
    if (!blank) {
        if (first > 0) out += EncodeZeroRun(out, first);
        out += EncodeRuns(out, line + first, last - first + 1);
    }
    *out++ = kEndOfLine;
    return static_cast<int>(out - dst);
}

}  // namespace qxro
