// Naming the commands of a stream and reading the fields of the page set-up commands.
#include <cstdio>
#include <string>
#include <unordered_map>

#include "qxcore/decode.h"

namespace qxdecode {
namespace {

using qxstream::Be16;
using qxstream::Be32;

// Two hex digits a byte with a space between, for at most `limit` bytes. With the default, 18
// bytes give 16 pairs and then " ...", exactly 16 give no dots, and an empty `p` gives an empty
// string.
std::string HexBytes(Bytes p, std::size_t limit = 16) {
    std::string out;
    char text[4];
    for (std::size_t i = 0; i < p.size() && i < limit; ++i) {
        std::snprintf(text, sizeof text, "%02X", p[i]);
        if (!out.empty()) out += ' ';
        out += text;
    }
    if (p.size() > limit) out += " ...";
    return out;
}

// The arguments go to snprintf unchecked, so each must match its conversion, and strings go in as
// `const char*`. The result stops at 255 characters, which is why callers append text of open
// length, such as HexBytes, with + and not through `fmt`.
std::string Format(const char* fmt, auto... args) {
    char text[256];
    std::snprintf(text, sizeof text, fmt, args...);
    return text;
}

// Each case that reads bytes by index tests the size first. A size that does not fit, as in a
// command cut short, leaves the switch and reaches the plain byte dump at the end, so no
// parameters go unreported.
std::string DescribeParen(const Command& c, Bytes p) {
    switch (c.letter) {
        case 'I':
            if (p.size() == 1) return Format("page header (%u)", p[0]);
            break;
        case 'J':
            if (p.size() == 1) return Format("band height %u line(s)", p[0]);
            break;
        case 'L':
            if (p.size() == 1 && p[0] == 'K') return "colour set K (black only)";
            if (p.size() == 4) return "colour set " + std::string(p.begin(), p.end());
            break;
        case 'e':
            if (p.size() == 2) return Format("skip %u blank band(s)", Be16(p, 0));
            break;
        case 'F':
            return Format("band block, %zu data byte(s)", p.size());
        case 'p':
            // An empty result means the bytes could not be read as a page format; they are then
            // dumped as hex.
            if (auto f = ReadPageFormat(p)) {
                return Format(
                    "page format: paper %d x %d, printable %d x %d at left %d top %d (dots of "
                    "1/%u inch); printable %u x %u (1/60 inch), bytes 11-12 %u",
                    f->paperWidth, f->paperLength, f->printableWidth, f->printableLength, f->left,
                    f->top, f->unit, f->printableWidth60, f->printableLength60, f->field11);
            }
            break;
        case 'd':
            if (auto r = ReadResolution(p)) {
                return Format("resolution %d x %d dpi", r->across, r->down);
            }
            break;
        case 'c':
            return "print mode " + HexBytes(p);
        case 't':
            return Format("print mode parameters (%zu bytes): ", p.size()) + HexBytes(p);
        case 'b':
            if (p.size() == 1) return Format("parameter %u", p[0]);
            break;
        case 'q':
            if (p.size() == 1) return Format("parameter %u", p[0]);
            break;
        case 'l':
            if (p.size() == 2) return Format("media byte %02X (first byte %02X)", p[1], p[0]);
            break;
        case '$':
            if (p.size() == 7) {
                // The setting is put together from two bytes, high byte first: 01 02 gives 1 * 256
                // + 2 = 258.
                return Format("mode flags: bit 23 of the flag word %u, setting %u, flags 0x%02X",
                              p[2], (p[3] << 8) | p[4], p[6]);
            }
            break;
        default:
            break;
    }
    // Reached by letters without a case and by known letters whose parameters have an unexpected
    // size.
    return Format("%zu parameter byte(s): ", p.size()) + HexBytes(p);
}

std::string Join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        if (!out.empty()) out += " | ";
        out += l;
    }
    return out;
}

}  // namespace

std::string CommandName(const Command& c) {
    switch (c.kind) {
        case CommandKind::Paren:
            return std::string("ESC ( ") + static_cast<char>(c.letter);
        case CommandKind::Bracket:
            return std::string("ESC [ ") + static_cast<char>(c.letter);
        case CommandKind::TextBlock:
            return "ESC [ K";
        case CommandKind::Reset:
            return "ESC @";
        case CommandKind::FormFeed:
            return "FF";
        case CommandKind::Escape:
            return "ESC";
        case CommandKind::Stray:
            return "data";
    }
    return "?";
}

// `cut` marks a command the stream ends in the middle of. It is added behind whatever could still
// be read from the parameters that are there.
std::string Describe(Bytes stream, const Command& c) {
    Bytes p = Parameters(stream, c);
    std::string cut = c.complete ? "" : " (cut off)";
    switch (c.kind) {
        case CommandKind::Paren:
            return DescribeParen(c, p) + cut;
        case CommandKind::Bracket:
            // Told by the letter and the two byte values alone; the command before it is not
            // looked at.
            if (c.letter == 'K' && p.size() == 2 && p[0] == 0 && p[1] == 0x0F) {
                return "parameters 00 0F (follows a text control block)";
            }
            return Format("%zu parameter byte(s): ", p.size()) + HexBytes(p) + cut;
        case CommandKind::TextBlock:
            return "text control block: " + Join(c.lines) + cut;
        case CommandKind::Reset:
            return "reset";
        case CommandKind::FormFeed:
            return "form feed";
        case CommandKind::Escape:
            return c.complete ? Format("ESC %02X", c.letter) : std::string("ESC (cut off)");
        case CommandKind::Stray:
            // Stray bytes belong to no command, so they are taken straight from the stream by
            // offset and size, not from `p`.
            return Format("%zu stray byte(s): ", c.size) +
                   HexBytes(stream.subspan(c.offset, c.size));
    }
    return {};
}

std::vector<std::string> Listing(Bytes stream, const ParsedStream& parsed, const Rebuilt& rebuilt) {
    std::unordered_map<std::size_t, const BandPlacement*> placed;
    // Keyed by command index, to match the loop below. The pointers lead into `rebuilt.bands`,
    // which must stay unchanged while the map is in use.
    for (const auto& b : rebuilt.bands) placed[b.command] = &b;
    std::vector<std::string> out;
    int sheet = 0;
    for (std::size_t i = 0; i < parsed.commands.size(); ++i) {
        const Command& c = parsed.commands[i];
        std::string text = Describe(stream, c);
        // Commands that placed no band keep their plain description.
        if (auto it = placed.find(i); it != placed.end()) {
            const BandPlacement& b = *it->second;
            if (b.marker) {
                text += Format("; end-of-page marker at line %ld", b.firstRow);
            } else if (b.lines == 0) {
                // An empty block has no last line: the range below would run backwards, for
                // example 240-239.
                text += Format("; plane %s, empty", PlaneName(b.plane));
            } else {
                text += Format("; plane %s, lines %ld-%ld, %d with data", PlaneName(b.plane),
                               b.firstRow, b.firstRow + b.lines - 1, b.dataLines);
            }
        }
        // Sheets are counted by form feeds, from 1. The count goes up before it is printed, so the
        // first form feed ends sheet 1.
        if (c.kind == CommandKind::FormFeed) text += Format(" (end of sheet %d)", ++sheet);
        // Offset and name are padded to 8 characters to keep the columns aligned. `text` is joined
        // on outside Format, as it can be longer than Format's buffer.
        out.push_back(Format("%08zX  %-8s  ", c.offset, CommandName(c).c_str()) + text);
    }
    return out;
}

}  // namespace qxdecode
