// Undoing the run-length line code.
#include <algorithm>
#include <string>

#include "qxcore/decode.h"

namespace qxdecode {
namespace {

// Expands run-length-coded raster lines into plain bytes and splits plane bytes into pixels.
// DecodeBand calls DecodeLine again and again, each call taking up where the last line ended,
// until the block is used up. Damaged input does not stop the work: what can be read is kept, and
// a note goes to the caller's problem list with its offset in the stream. UnpackRow and
// UnpackRowInto work on lines that are already decoded.
constexpr std::uint8_t kEndOfLine = 0x80;
constexpr std::size_t kMaxLineBytes = 32767;

// The bytes the line that starts at data[0] decodes to (as far as the data go), so that they
// are held at once.
std::size_t DecodedSize(Bytes data) {
    // Walks the same groups as DecodeLine without storing them, so the two loops must agree on
    // group lengths. A wrong sum here would only cost memory or a reallocation, since it feeds
    // nothing but reserve().
    std::size_t size = 0;
    for (std::size_t pos = 0; pos < data.size();) {
        const std::uint8_t h = data[pos++];
        if (h == kEndOfLine) break;
        if (h < kEndOfLine) {
            const std::size_t count = std::min<std::size_t>(std::size_t{h} + 1, data.size() - pos);
            size += count;
            pos += count;
        } else if (pos < data.size()) {
            // A repeat group shrinks as its header grows: 0x81 gives 257 - 129 = 128 copies, 0xFF
            // gives 2.
            size += std::size_t{257} - h;
            ++pos;
        }
    }
    return size;
}

}  // namespace

const char* PlaneName(int plane) {
    static const char* const kNames[kPlanes] = {"K", "Y", "M", "C"};
    return plane >= 0 && plane < kPlanes ? kNames[plane] : "?";
}

DecodedLine DecodeLine(Bytes data, std::size_t base, std::vector<Problem>& problems) {
    DecodedLine line;
    line.offset = base;
    line.bytes.reserve(DecodedSize(data));
    std::size_t pos = 0;
    bool tooLong = false;
    bool cut = false;  // a group ran past the end of the data
    while (pos < data.size()) {
        std::uint8_t h = data[pos];
        std::size_t group = base + pos;
        ++pos;
        if (h == kEndOfLine) {
            line.ended = true;
            break;
        }
        if (h < kEndOfLine) {
            std::size_t count = std::size_t{h} + 1;
            if (pos + count > data.size()) {
                problems.push_back({group, "literal group of " + std::to_string(count) +
                                               " byte(s) runs past the end of the block (" +
                                               std::to_string(data.size() - pos) + " left)"});
                // The bytes that are there still count, so a truncated block keeps its last
                // partial line.
                line.bytes.insert(line.bytes.end(), data.begin() + pos, data.end());
                pos = data.size();
                cut = true;
                break;
            }
            line.bytes.insert(line.bytes.end(), data.begin() + pos, data.begin() + pos + count);
            pos += count;
        } else {
            if (pos >= data.size()) {
                problems.push_back(
                    {group, "repeat group without its byte at the end of the block"});
                cut = true;
                break;
            }
            line.bytes.insert(line.bytes.end(), std::size_t{257} - h, data[pos]);
            ++pos;
        }
        // Tested after a whole group has been added and reported once per line; decoding goes on,
        // so the end of the line is still found.
        if (!tooLong && line.bytes.size() > kMaxLineBytes) {
            tooLong = true;
            problems.push_back({base, "encoded line longer than 32767 bytes"});
        }
    }
    // Absolute offset just past the last byte used, the 0x80 included; DecodeBand takes the base
    // off again to find the next line.
    line.end = base + pos;
    // A cut group has already been reported, so it does not get a second problem for the missing
    // end.
    if (!line.ended && !cut) problems.push_back({base, "encoded line not ended by 0x80"});
    return line;
}

std::vector<DecodedLine> DecodeBand(Bytes data, std::size_t base, std::vector<Problem>& problems) {
    std::vector<DecodedLine> lines;
    std::size_t pos = 0;
    while (pos < data.size()) {
        // The rest is not empty here, so DecodeLine takes at least one byte and the loop ends. A
        // lone 0x80 gives an empty line, which keeps its place in the band.
        DecodedLine line = DecodeLine(data.subspan(pos), base + pos, problems);
        pos = line.end - base;
        lines.push_back(std::move(line));
    }
    return lines;
}

bool IsEndOfPageMarker(Bytes blockData) {
    return blockData.size() == 2 && blockData[0] == 0x00 && blockData[1] == kEndOfLine;
}

std::vector<std::uint8_t> UnpackRow(const std::vector<std::uint8_t>& row, int bits, int width) {
    std::vector<std::uint8_t> pixels(width > 0 ? static_cast<std::size_t>(width) : 0);
    UnpackRowInto(row, bits, pixels);
    return pixels;
}

void UnpackRowInto(Bytes row, int bits, std::span<std::uint8_t> pixels) {
    // Needs bits from 1 to 8; 0 would divide by zero. With 2 bits there are 4 pixels to a byte and
    // the mask is 3, so 0x1B unpacks to 0, 1, 2, 3, leftmost pixel in the high bits.
    const std::size_t perByte = static_cast<std::size_t>(8 / bits);
    const std::uint8_t mask = static_cast<std::uint8_t>((1u << bits) - 1);
    // Whole bytes first, then the pixels of the byte the span ends in, then zero behind.
    const std::size_t whole = std::min(row.size(), pixels.size() / perByte);
    std::uint8_t* out = pixels.data();
    for (std::size_t i = 0; i < whole; ++i) {
        const unsigned byte = row[i];
        for (std::size_t j = 0; j < perByte; ++j) {
            *out++ = static_cast<std::uint8_t>((byte >> (8 - bits * (j + 1))) & mask);
        }
    }
    std::size_t x = whole * perByte;
    // A byte is left over only when the pixels were the shorter side, so fewer than perByte pixels
    // remain and j stays within this one byte.
    if (whole < row.size()) {
        for (std::size_t j = 0; x < pixels.size(); ++j, ++x) {
            pixels[x] = static_cast<std::uint8_t>((row[whole] >> (8 - bits * (j + 1))) & mask);
        }
    }
    std::fill(pixels.begin() + static_cast<long>(x), pixels.end(), std::uint8_t{0});
}

}  // namespace qxdecode
