// qxdecode: reads the printer's command stream back.
//
// Over the stream parser (qxcore/stream.h), which splits the stream into its commands: the
// raster part is built from the page header (ESC ( I, ESC ( J), skips (ESC ( e), colour sets
// (ESC ( L) and band blocks (ESC ( F) of run-length encoded lines ended by 0x80, with the colour
// planes delayed behind black by ring size - 1 bands.
//
// RebuildSheets puts the raster lines of every sheet (the part of the stream up to a form feed)
// back into the four planes K, Y, M, C, and DecodeLine/DecodeBand undo the line code. Every
// malformed encoded line is reported as a Problem with its offset in the stream; decoding goes
// on behind it where it can.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qxcore/stream.h"

namespace qxdecode {

// The command stream's parts, from the stream parser.
using qxstream::Bytes;
using qxstream::Command;
using qxstream::CommandKind;
using qxstream::PageFormat;
using qxstream::Parameters;
using qxstream::ParsedStream;
using qxstream::ParseStream;
using qxstream::Problem;
using qxstream::ReadPageFormat;
using qxstream::ReadResolution;
using qxstream::Resolution;

enum class Plane : std::uint8_t { K = 0, Y = 1, M = 2, C = 3 };
inline constexpr int kPlanes = 4;
const char* PlaneName(int plane);  // "K", "Y", "M", "C"

// One decoded line. `end` is the offset behind the line's last byte (its 0x80 when ended).
struct DecodedLine {
    std::vector<std::uint8_t> bytes;
    std::size_t offset = 0;
    std::size_t end = 0;
    bool ended = false;  // the line was ended by 0x80
};

// Decodes the encoded line that starts at data[0]; `base` is data[0]'s offset in the stream.
// Stops behind the 0x80 that ends the line, or at the end of data with a problem.
DecodedLine DecodeLine(Bytes data, std::size_t base, std::vector<Problem>& problems);

// Decodes every encoded line of a band block's data.
std::vector<DecodedLine> DecodeBand(Bytes data, std::size_t base, std::vector<Problem>& problems);

// The two data bytes 00 80 of the marker block of the end-of-page feed.
bool IsEndOfPageMarker(Bytes blockData);

// Where a band block's lines went.
struct BandPlacement {
    std::size_t command = 0;  // index into ParsedStream::commands
    int sheet = 0;
    int plane = 0;
    long firstRow = 0;  // raster line of the block's first line on the sheet
    int lines = 0;      // lines decoded from the block
    int dataLines = 0;  // lines that are not blank
    bool marker = false;
};

// One sheet: the raster lines of the four planes, each row the bytes as decoded (a blank line
// is an empty row; rows are as long as their encoded part). Page format and resolution are the
// last seen in the stream up to the end of the sheet.
struct Sheet {
    std::size_t offset = 0;  // first command of the sheet
    std::array<std::vector<std::vector<std::uint8_t>>, kPlanes> rows;
    std::optional<PageFormat> format;
    std::optional<Resolution> resolution;
    int bandHeight = 0;
    long bands = 0;  // band positions the sheet used, skips included
};

// A page of a continuous job. Such a job is one sheet, but every page numbers its bands from
// 0 again and the stream does not mark where one page ends and the next begins: the page
// length given at each page end decides it. From the command at `offset` on, the page's band
// 0 is band `band` of the sheet.
struct PageStart {
    std::size_t offset = 0;
    long band = 0;
};

// A band block's lines decoded ahead of RebuildSheets, and the problems they have.
struct DecodedBlock {
    std::vector<DecodedLine> lines;
    std::vector<Problem> problems;
};

// Decodes the lines of a whole band block (ESC ( F) ahead; other commands leave `block` empty.
// Blocks decode each on their own: a caller may decode a stream's on several threads at once.
void DecodeBlock(Bytes stream, const Command& command, DecodedBlock& block);

struct RebuildOptions {
    int ringSize = 1;  // 1, 10 or 19: colour blocks carry the lines of ringSize - 1 bands earlier
    // The band blocks decoded ahead, by command index (DecodeBlock); RebuildSheets takes their
    // lines and problems from there. None: each block is decoded as it is placed.
    std::vector<DecodedBlock>* decoded = nullptr;
};

struct Rebuilt {
    std::vector<Sheet> sheets;
    std::vector<BandPlacement> bands;
    std::vector<Problem> problems;
};

// Walks the parsed commands and rebuilds every sheet. Problems: a page header other than
// ESC ( I with the one byte 1, skips of 0 or more than 32767 bands, band blocks before the band
// height or the colour set, blocks with a line count other than the band height, four-plane
// bands cut short, colour data above the top of a sheet, lines written twice, malformed lines,
// and a continuous page that starts above bands already sent. `pageStarts` are the pages of a
// continuous job after its first, in stream order.
Rebuilt RebuildSheets(Bytes stream, const ParsedStream& parsed, const RebuildOptions& options,
                      std::span<const PageStart> pageStarts = {});

// Pixels of a plane row: `bits` per pixel (1, 2 or 4), first pixel in the most significant
// bits; `width` pixels, zero behind the row's bytes.
std::vector<std::uint8_t> UnpackRow(const std::vector<std::uint8_t>& row, int bits, int width);
// The same into `pixels`, a pixel a byte: as many as it holds.
void UnpackRowInto(Bytes row, int bits, std::span<std::uint8_t> pixels);

// Why the bytes are no printer job at all, or nothing when they are one: a job begins with a
// whole command (ESC or a form feed), and its commands outweigh the stray bytes between them.
// Names the kind of file where its signature tells it (a PNG or JPEG picture, a PDF ...).
std::optional<std::string> NotAPrinterJob(Bytes stream, const ParsedStream& parsed);

// What a whole job lacks at its end: a job that sends raster lines ends its last page with a
// form feed behind its last band, and a page job (raster, or the page set-up's ESC ( b 1)
// ends with ESC ( q 0, ESC ( b 0 and ESC @ after that. A text control block alone (a
// maintenance job) needs neither. Problems lie at the end of the stream.
std::vector<Problem> CheckJobEnd(Bytes stream, const ParsedStream& parsed);

// One line of the listing per command: offset, the command, its meaning.
std::vector<std::string> Listing(Bytes stream, const ParsedStream& parsed, const Rebuilt& rebuilt);

// The command's short name: "ESC ( F", "ESC [ K", "ESC @", "FF", "ESC", "data".
std::string CommandName(const Command& command);

// The meaning of one command in words (used by Listing and by callers naming command bytes).
std::string Describe(Bytes stream, const Command& command);

}  // namespace qxdecode
