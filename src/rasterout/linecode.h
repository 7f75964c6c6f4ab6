// The raster line code: a run-length code of the PackBits family in which 0x80 ends a line.
//   0x00-0x7F  literal: the h + 1 bytes that follow
//   0x81-0xFF  repeat: the next byte stands for 257 - h copies
//   0x80       end of line
// The encoders write straight into a band block; the caller makes sure there is room
// (MaxLineCodeLength).
#pragma once

#include <cstdint>

namespace qxro {

inline constexpr std::uint8_t kEndOfLine = 0x80;

// Writes the prefix standing for n >= 1 blank bytes at the left of a line (zero bytes in
// repeat groups of up to 128); returns the bytes written (always even).
int EncodeZeroRun(std::uint8_t* dst, int n);

// Encodes the n >= 0 bytes of src in one pass; returns the bytes written. The widest form
// this processor runs.
int EncodeRuns(std::uint8_t* dst, const std::uint8_t* src, int n);

// The forms of EncodeRuns: with 16-byte vectors (or words), which every machine runs, and
// with 32-byte vectors, or null where the processor has none.
using RunEncoder = int (*)(std::uint8_t* dst, const std::uint8_t* src, int n);
RunEncoder BaselineRunEncoder();
RunEncoder WideRunEncoder();

// Encodes one line: 0x80 alone when blank, otherwise the zero-run prefix for the `first`
// leading bytes, the bytes first to last, and 0x80. Returns the bytes written.
int EncodeLine(std::uint8_t* dst, const std::uint8_t* line, int first, int last, bool blank);

// The most bytes EncodeLine can write for a non-blank line with the given byte range.
// The run encoder adds one header per literal; a literal is closed early only by a run of
// three or more (whose repeat group saves at least the header) or once it holds 126 bytes.
constexpr long MaxLineCodeLength(int first, int last) {
    const long n = last - first + 1;
    const long prefix = 2L * ((first + 127) / 128);
    return prefix + n + n / 126 + 1 + 1;
}

}  // namespace qxro
