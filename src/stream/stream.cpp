// Splitting a printer stream into commands.
#include "qxcore/stream.h"

#include <cstdio>
#include <string>

namespace qxstream {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kFormFeed = 0x0C;
constexpr std::uint8_t kLineFeed = 0x0A;

// 32 characters hold the prefix, the 16 digits of a 64-bit value and the terminator.
std::string Hex(std::size_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%zX", value);
    return text;
}

// The text lines behind a mode prefix, up to and including "QXLEND". Stops in front of an ESC
// (a block never holds one) or at the end of the stream; `closed` tells whether "QXLEND" came.
std::size_t ReadTextLines(Bytes stream, std::size_t pos, std::vector<std::string>& lines,
                          bool& closed) {
    // Set only by a "QXLEND" that has its line feed; one cut off by an ESC or the end of the
    // stream is kept as a line but leaves the block open.
    closed = false;
    std::string line;
    while (pos < stream.size() && stream[pos] != kEsc) {
        std::uint8_t c = stream[pos++];
        if (c != kLineFeed) {
            line.push_back(static_cast<char>(c));
            continue;
        }
        lines.push_back(line);
        if (line == "QXLEND") {
            closed = true;
            return pos;
        }
        line.clear();
    }
    // Bytes behind the last line feed still count as a line, so an unfinished block loses no text.
    if (!line.empty()) lines.push_back(line);
    return pos;
}

// Compares the parameters alone, the length 02 00 having already been consumed as the header's
// size field.
bool IsTextPrefix(Bytes params, std::uint8_t letter) {
    return letter == 'K' && params.size() == 2 && params[0] == 0x00 && params[1] == 0x1F;
}

}  // namespace

// Takes the same stream that was parsed, since a command holds offsets and no bytes. Commands
// without parameters keep offset 0 and size 0 and give an empty span.
Bytes Parameters(Bytes stream, const Command& command) {
    return stream.subspan(command.paramOffset, command.paramSize);
}

// Each pass classifies the byte at pos, sets a size of at least 1 and advances by it, so the loop
// ends and the commands cover the stream without gaps or overlaps. Malformed input adds a problem
// but its command is still recorded, and parsing goes on behind it.
ParsedStream ParseStream(Bytes stream) {
    ParsedStream out;
    std::size_t pos = 0;
    const std::size_t n = stream.size();
    while (pos < n) {
        Command cmd;
        cmd.offset = pos;
        std::uint8_t b = stream[pos];
        if (b == kFormFeed) {
            cmd.kind = CommandKind::FormFeed;
            cmd.size = 1;
        } else if (b != kEsc) {
            cmd.kind = CommandKind::Stray;
            std::size_t end = pos;
            while (end < n && stream[end] != kEsc && stream[end] != kFormFeed) ++end;
            cmd.size = end - pos;
            out.problems.push_back(
                {pos, std::to_string(cmd.size) + " stray byte(s) outside any command"});
        } else if (pos + 1 >= n) {
            cmd.kind = CommandKind::Escape;
            cmd.size = 1;
            cmd.complete = false;
            out.problems.push_back({pos, "stream ends inside an ESC sequence"});
        } else if (stream[pos + 1] == '(' || stream[pos + 1] == '[') {
            bool paren = stream[pos + 1] == '(';
            cmd.kind = paren ? CommandKind::Paren : CommandKind::Bracket;
            const char* shape = paren ? "ESC (" : "ESC [";
            // The header is five bytes: ESC, the bracket, the letter and two length bytes. With
            // fewer left there is no length to read, and the letter is taken only if present.
            if (pos + 5 > n) {
                cmd.size = n - pos;
                cmd.complete = false;
                if (pos + 2 < n) cmd.letter = stream[pos + 2];
                out.problems.push_back({pos, std::string("stream ends inside the header of an ") +
                                                 shape + " command"});
            } else {
                cmd.letter = stream[pos + 2];
                // Low byte first, unlike the big-endian fields inside the parameters: 2C 01 is
                // 300.
                std::size_t length = stream[pos + 3] | (std::size_t{stream[pos + 4]} << 8);
                cmd.paramOffset = pos + 5;
                if (pos + 5 + length > n) {
                    // Clipped to what is there, which keeps Parameters within the stream; the
                    // command then takes the rest and the loop ends.
                    cmd.paramSize = n - (pos + 5);
                    cmd.size = n - pos;
                    cmd.complete = false;
                    out.problems.push_back(
                        {pos, std::string(shape) + " " + static_cast<char>(cmd.letter) +
                                  ": parameter length " + std::to_string(length) +
                                  " runs past the end of the stream (" +
                                  std::to_string(cmd.paramSize) + " byte(s) left)"});
                } else {
                    cmd.paramSize = length;
                    cmd.size = 5 + length;
                }
                // Tested only on a complete command, whose two mode bytes are certain to be
                // present.
                if (!paren && cmd.complete && IsTextPrefix(Parameters(stream, cmd), cmd.letter)) {
                    cmd.kind = CommandKind::TextBlock;
                    bool closed = false;
                    std::size_t end = ReadTextLines(stream, pos + cmd.size, cmd.lines, closed);
                    // cmd.size is still the 7 bytes of the prefix here, so the parameters become
                    // the text behind it. The size must be replaced only after both fields are
                    // set.
                    cmd.paramOffset = pos + cmd.size;
                    cmd.paramSize = end - cmd.paramOffset;
                    cmd.size = end - pos;
                    if (!closed) {
                        // A block stopped by an ESC counts as complete, though unclosed, because
                        // the stream goes on; only one that reaches the end is cut short.
                        cmd.complete = end < n;
                        out.problems.push_back(
                            {pos,
                             "text control block not closed by QXLEND (ends at " + Hex(end) + ")"});
                    }
                    if (cmd.lines.empty() || cmd.lines.front() != "QXLSTART") {
                        out.problems.push_back(
                            {pos, "text control block does not begin with QXLSTART"});
                    }
                }
            }
        } else {
            cmd.letter = stream[pos + 1];
            cmd.kind = cmd.letter == '@' ? CommandKind::Reset : CommandKind::Escape;
            cmd.size = 2;
        }
        pos += cmd.size;
        out.commands.push_back(std::move(cmd));
    }
    return out;
}

}  // namespace qxstream
