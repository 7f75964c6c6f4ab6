/*
 * Builds settings and raster lines for the tests, drives an output context through the exports and
 * turns its output back into lines that can be compared. A TestLine lends its bytes to a record, a
 * Session passes that record on and copies the returned pieces before completing the call, and a
 * Printer joins the pieces and decodes them. A context needs its job set-up and then its page
 * set-up before it produces lines. The last functions spell out expected commands byte by byte,
 * independently of the library.
 */
#include "harness.h"
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "qxcore/decode.h"

namespace qxtest {

std::uint32_t TableModule() {
#ifdef _WIN32
    // The address is cut to its low 32 bits. A DLL that is not loaded gives 0, which the set-up
    // refuses.
    return static_cast<std::uint32_t>(
        reinterpret_cast<std::uintptr_t>(GetModuleHandleW(L"rasterout.dll")));
#else
    return 1;
#endif
}

JobSettings Settings(int qualityCode, int mediaCode) {
    JobSettings s;
    // Fields not assigned below stay zero, so a test switches on just the flags it needs.
    std::memset(&s, 0, sizeof s);
    s.modelId = 130;
    s.mediaCode = static_cast<std::int16_t>(mediaCode);
    s.qualityCode = static_cast<std::int16_t>(qualityCode);
    s.resolution = 600;
    s.depthFlag = 1;
    s.moduleHandle = TableModule();
    return s;
}

Pieces PiecesOf(const OutputList* list) {
    Pieces out;
    // The list is dereferenced unchecked, so it must not be null.
    EXPECT_EQ(list->first, &list->pieces[0]);
    for (int i = 0; i < list->count; ++i)
        out.emplace_back(list->pieces[i].data, list->pieces[i].data + list->pieces[i].length);
    return out;
}

Bytes Joined(const Pieces& pieces) {
    Bytes out;
    for (const Bytes& p : pieces) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TestLine& TestLine::Set(int p, Bytes bytes, int bitsPerPixel) {
    // The size is read before the move empties the vector. Two bytes at 2 bits per pixel give 2 *
    // (8 / 2) = 8 pixels.
    const int width = static_cast<int>(bytes.size()) * (8 / bitsPerPixel);
    return Set(p, std::move(bytes), width, 0, 0);
}

TestLine& TestLine::Set(int p, Bytes bytes, int width, int firstPixel, int rightTrim) {
    plane[p].bytes = std::move(bytes);
    plane[p].present = true;
    plane[p].width = width;
    plane[p].firstPixel = firstPixel;
    plane[p].rightTrim = rightTrim;
    return *this;
}

LineRecord TestLine::Record() {
    LineRecord r;
    // A plane that is not present keeps the null pointer set here. The others point into this
    // object's vectors, so it must outlive the record, and bytes rewritten by the library show up
    // in it.
    std::memset(&r, 0, sizeof r);
    r.lineNumber = number;
    for (int p = 0; p < 4; ++p) {
        if (!plane[p].present) continue;
        r.plane[p].data = plane[p].bytes.data();
        // Widths must fit 16 bits: 4,000 bytes at 1 bit per pixel make 32,000 pixels, just under
        // the limit of 32,767.
        r.plane[p].width = static_cast<std::int16_t>(plane[p].width);
        r.plane[p].firstPixel = static_cast<std::int16_t>(plane[p].firstPixel);
        r.plane[p].rightTrim = static_cast<std::int16_t>(plane[p].rightTrim);
    }
    return r;
}

Session::Session() { EXPECT_EQ(OutputOpen(&ctx_), OUT_OPEN_OK); }
Session::~Session() { OutputClose(&ctx_); }

void Session::StartJob(const JobSettings& s) {
    // A failed assertion leaves only this function; the calling test carries on.
    ASSERT_EQ(Init(s), OUT_OK);
    ASSERT_EQ(InitPart(s), OUT_OK);
}

Pieces Session::Complete(std::int16_t status, OutputList* list) {
    EXPECT_EQ(status, OUT_OK);
    // A failed call returns no pieces, just like a successful one with nothing to send; the
    // expectation above tells them apart.
    if (status != OUT_OK) return {};
    Pieces pieces = PiecesOf(list);
    EXPECT_EQ(OutputComplete(&ctx_, 0), OUT_OK);
    return pieces;
}

Pieces Session::Produce(TestLine& line) {
    LineRecord r = line.Record();
    OutputList* list = nullptr;
    const std::int16_t st = OutputProduce(&ctx_, &r, &list);
    return Complete(st, list);
}

Pieces Session::Flush() {
    OutputList* list = nullptr;
    const std::int16_t st = OutputFlush(&ctx_, &list);
    return Complete(st, list);
}

Pieces Session::FormFeed(int pageLength) {
    OutputList* list = nullptr;
    const std::int16_t st = OutputFormFeed(&ctx_, &list, pageLength);
    return Complete(st, list);
}

Bytes Trimmed(Bytes b) {
    while (!b.empty() && b.back() == 0) b.pop_back();
    return b;
}

void Printer::Take(const Pieces& pieces) {
    for (const Bytes& p : pieces) stream_.insert(stream_.end(), p.begin(), p.end());
}

// Records the current stream length, so call it before taking the page's first pieces.
void Printer::StartPage(std::int64_t band) { pageStarts_.emplace_back(stream_.size(), band); }

Printer::Reading Printer::Read(int ringSize) const {
    const qxdecode::Bytes stream(stream_);
    const qxdecode::ParsedStream parsed = qxdecode::ParseStream(stream);
    std::vector<qxdecode::PageStart> starts;
    for (const auto& [offset, band] : pageStarts_)
        starts.push_back({offset, static_cast<long>(band)});
    const qxdecode::Rebuilt rebuilt = qxdecode::RebuildSheets(stream, parsed, {ringSize}, starts);

    Reading r;
    auto problem = [&r](const qxdecode::Problem& p) {
        r.errors.push_back("at " + std::to_string(p.offset) + ": " + p.what);
    };
    for (const auto& p : parsed.problems) problem(p);
    for (const auto& p : rebuilt.problems) problem(p);
    for (const qxdecode::Command& c : parsed.commands) {
        // strchr also matches the terminating zero, hence the separate test for letter 0.
        if (c.kind == qxdecode::CommandKind::FormFeed) {
            ++r.formFeeds;
        } else if (c.kind != qxdecode::CommandKind::Paren ||
                   std::strchr("IJLeF", static_cast<char>(c.letter)) == nullptr || c.letter == 0) {
            problem({c.offset, qxdecode::CommandName(c) + " is no raster command"});
        } else if (c.letter == 'J' && c.paramSize == 1) {
            r.bandHeight = stream[c.paramOffset];
        }
    }
    if (rebuilt.sheets.size() > 1)
        r.errors.push_back(std::to_string(rebuilt.sheets.size()) + " sheets in the stream");

    for (const qxdecode::BandPlacement& b : rebuilt.bands) {
        // Blocks without lines, such as the empty planes of a four-colour band, never reach the
        // result.
        if (b.marker || b.lines == 0) continue;
        const qxdecode::Command& c = parsed.commands[b.command];
        std::vector<qxdecode::Problem> seen;  // reported by the rebuild already
        Block block{b.plane, b.firstRow, {}};
        for (auto& line :
             qxdecode::DecodeBand(qxdecode::Parameters(stream, c), c.paramOffset, seen))
            block.lines.push_back(Trimmed(std::move(line.bytes)));
        r.blocks.push_back(std::move(block));
    }
    for (const qxdecode::Sheet& s : rebuilt.sheets) {
        for (int p = 0; p < 4; ++p) {
            for (std::size_t row = 0; row < s.rows[p].size(); ++row) {
                Bytes line = Trimmed(s.rows[p][row]);
                // Indexing creates the row on its first non-blank plane; the other planes stay
                // empty.
                if (!line.empty()) r.sheet[static_cast<std::int64_t>(row)][p] = std::move(line);
            }
        }
    }
    return r;
}

}  // namespace qxtest

namespace qxtest {

Bytes PageHeader(int bandHeight) {
    return {0x1B, 0x28, 0x49, 0x01, 0x00, 0x01,
            0x1B, 0x28, 0x4A, 0x01, 0x00, static_cast<std::uint8_t>(bandHeight)};
}

// The count goes high byte first, unlike the length before it: 4466 becomes 0x11, 0x72.
Bytes Skip(int n) {
    return {0x1B,
            0x28,
            0x65,
            0x02,
            0x00,
            static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n)};
}

Bytes Block(std::initializer_list<Bytes> lines) {
    Bytes data;
    for (const Bytes& l : lines) data.insert(data.end(), l.begin(), l.end());
    // The size is taken before the insertion, so it excludes the five header bytes: one 3-byte
    // line plus 15 blank ones gives 0x12, 0x00.
    data.insert(data.begin(), {0x1B, 0x28, 0x46, static_cast<std::uint8_t>(data.size()),
                               static_cast<std::uint8_t>(data.size() >> 8)});
    return data;
}

// One byte stands for each blank line. Parentheses select count and value; braces would make n
// itself an element.
Bytes BlankLines(int n) { return Bytes(n, 0x80); }

}  // namespace qxtest
