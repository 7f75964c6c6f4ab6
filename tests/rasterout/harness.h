// Test helpers: job settings, raster lines, a context driven as a caller drives it, and the
// printer's side, which reads the command stream back.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qxcore/rasterout.h"

namespace qxtest {

// The module handle that names rasterout's table.
std::uint32_t TableModule();

using Bytes = std::vector<std::uint8_t>;
using Pieces = std::vector<Bytes>;

enum { K = 0, Y = 1, M = 2, C = 3 };

// Settings for model 130 with the library's own table, 600 dpi, no flags.
JobSettings Settings(int qualityCode, int mediaCode);

// The pieces of a list, each copied out.
Pieces PiecesOf(const OutputList* list);
// All pieces joined.
Bytes Joined(const Pieces& pieces);

// A raster line under construction; planes without bytes have a null data pointer.
struct TestLine {
    struct Plane {
        Bytes bytes;
        bool present = false;
        int width = 0;
        int firstPixel = 0;
        int rightTrim = 0;
    };
    int number = 0;
    Plane plane[4];

    explicit TestLine(int lineNumber) : number(lineNumber) {}
    // Sets a plane's bytes with the whole line valid, `bitsPerPixel` giving the width.
    TestLine& Set(int p, Bytes bytes, int bitsPerPixel = 1);
    // Sets a plane with an explicit valid range.
    TestLine& Set(int p, Bytes bytes, int width, int firstPixel, int rightTrim);
    // The record pointing into this line's bytes.
    LineRecord Record();
};

// One context, driven through the exports; every output call is followed by
// OutputComplete and returns the pieces it handed out.
class Session {
  public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    OutputContext** handle() { return &ctx_; }
    std::int16_t Init(const JobSettings& s) { return OutputInit(&ctx_, &s); }
    std::int16_t InitTwo(const JobSettings& s, int model) {
        return OutputInitTwo(&ctx_, &s, static_cast<std::int16_t>(model));
    }
    std::int16_t InitPart(const JobSettings& s) { return OutputInitPart(&ctx_, &s); }
    // Init + InitPart, both expected to succeed.
    void StartJob(const JobSettings& s);

    Pieces Produce(TestLine& line);
    Pieces Flush();
    Pieces FormFeed(int pageLength);

  private:
    Pieces Complete(std::int16_t status, OutputList* list);
    OutputContext* ctx_ = nullptr;
};

// The lines of one plane kept as the bytes up to the last non-zero one.
Bytes Trimmed(Bytes b);

// The printer's side: the pieces a context handed out, joined as the printer gets them and
// read back with the stream decoder (qxdecode).
class Printer {
  public:
    void Take(const Pieces& pieces);
    // A page of a continuous job begins here; its band 0 is band `band` of the joined sheet.
    void StartPage(std::int64_t band);

    // A band block that holds lines; its first line lies on line `firstRow` of the sheet once
    // the colour delay is undone.
    struct Block {
        int plane;
        std::int64_t firstRow;
        std::vector<Bytes> lines;  // trimmed
    };
    struct Reading {
        // The decoder's problems, commands outside the raster commands (ESC ( I, J, L, e, F
        // and the form feed) and a stream of more than one sheet.
        std::vector<std::string> errors;
        int bandHeight = 0;  // of the last ESC ( J
        int formFeeds = 0;
        std::vector<Block> blocks;
        // Line number -> K, Y, M, C bytes (trimmed) of the lines that carry data.
        std::map<std::int64_t, std::array<Bytes, 4>> sheet;
    };
    // Reads the stream taken so far, the colour planes delayed by ring size - 1 bands.
    Reading Read(int ringSize) const;

  private:
    Bytes stream_;
    std::vector<std::pair<std::size_t, std::int64_t>> pageStarts_;
};

}  // namespace qxtest

namespace qxtest {

// Expected command bytes.
Bytes PageHeader(int bandHeight);
Bytes Skip(int n);
Bytes Block(std::initializer_list<Bytes> lines);
Bytes BlankLines(int n);
inline const Bytes kBlackSet{0x1B, 0x28, 0x4C, 0x01, 0x00, 0x4B};
inline const Bytes kFourSet{0x1B, 0x28, 0x4C, 0x04, 0x00, 0x4B, 0x59, 0x4D, 0x43};
inline const Bytes kEmptyBlock{0x1B, 0x28, 0x46, 0x00, 0x00};

}  // namespace qxtest
