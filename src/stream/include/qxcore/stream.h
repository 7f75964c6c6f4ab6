// The printer's command stream split into its commands.
//
// The stream is a sequence of commands: ESC ( letter with a 16-bit little-endian parameter
// length and its parameters, ESC [ letter in the same shape, the text control block (the mode
// prefix ESC [ K 02 00 00 1F followed by lines up to "QXLEND"), ESC @, the form feed 0C and
// two-byte ESC sequences. ParseStream splits a stream into commands and reports every malformed
// one as a Problem with its offset in the stream; the readers below take the fields of the page
// set-up commands. The decoder (tools/decoder) and the tests use it; the print library takes
// the same figures from the database's items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qxstream {

using Bytes = std::span<const std::uint8_t>;

enum class CommandKind : std::uint8_t {
    Paren,      // ESC ( letter, length, parameters
    Bracket,    // ESC [ letter, length, parameters (other than the text block prefix)
    TextBlock,  // mode prefix and the lines "QXLSTART" ... "QXLEND"
    Reset,      // ESC @
    FormFeed,   // 0C
    Escape,     // ESC and one other byte
    Stray,      // bytes outside any command
};

struct Command {
    std::size_t offset = 0;  // first byte in the stream
    std::size_t size = 0;    // bytes the command takes in the stream
    CommandKind kind = CommandKind::Stray;
    std::uint8_t letter = 0;         // the byte after ESC ( / ESC [ / ESC
    std::size_t paramOffset = 0;     // parameters (band data for ESC ( F) in the stream
    std::size_t paramSize = 0;       // as read from the stream, clipped to the bytes present
    std::vector<std::string> lines;  // TextBlock: its lines without the line feeds
    bool complete = true;            // false when the stream ends inside the command
};

struct Problem {
    std::size_t offset = 0;
    std::string what;
};

struct ParsedStream {
    std::vector<Command> commands;
    std::vector<Problem> problems;
};

// Splits the stream into commands. Truncated commands, text blocks without "QXLEND", text
// blocks not opened by "QXLSTART" and stray bytes are problems.
ParsedStream ParseStream(Bytes stream);

// The parameters of a command as they lie in the stream.
Bytes Parameters(Bytes stream, const Command& command);

// The big-endian 16-bit and 32-bit fields at `at` in a command's parameters.
std::uint16_t Be16(Bytes p, std::size_t at);
std::int32_t Be32(Bytes p, std::size_t at);

// ESC ( p, the page format: 16-bit fields in 1/60 inch, 32-bit fields in dots of `unit`.
struct PageFormat {
    std::uint16_t printableLength60 = 0;
    std::uint16_t printableWidth60 = 0;
    std::uint16_t field11 = 0;  // bytes 11-12
    std::uint16_t unit = 0;     // dots per inch of the 32-bit fields
    std::int32_t left = 0, top = 0;
    std::int32_t printableWidth = 0, printableLength = 0;
    std::int32_t paperWidth = 0, paperLength = 0;
};
std::optional<PageFormat> ReadPageFormat(Bytes params);  // needs the 46 parameter bytes

// ESC ( d: resolution across and down in dots per inch.
struct Resolution {
    int across = 0, down = 0;
};
std::optional<Resolution> ReadResolution(Bytes params);

}  // namespace qxstream
