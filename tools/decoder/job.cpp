// Telling a printer job from other bytes, and what a job lacks at its end.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "qxcore/decode.h"

namespace qxdecode {
namespace {

constexpr std::uint8_t kJobModeOn = 1;
constexpr std::uint8_t kJobModeOff = 0;
constexpr std::uint8_t kEndParameter = 0;
// A job's stray bytes are at most this share of it: 1 / kStrayShare (its commands outweigh them).
constexpr std::size_t kStrayShare = 2;
// The bytes of a signature shown when nothing names the file.
constexpr std::size_t kShownBytes = 8;

struct Signature {
    const char* bytes;
    std::size_t size;
    const char* kind;
};

// Files people hand to decode by mistake, told by their first bytes.
constexpr Signature kSignatures[] = {
    {"\x89PNG\r\n\x1A\n", 8, "a PNG picture"},
    {"\xFF\xD8\xFF", 3, "a JPEG picture"},
    {"%PDF-", 5, "a PDF document"},
    {"%!PS", 4, "a PostScript document"},
    {"II*\0", 4, "a TIFF picture"},
    {"MM\0*", 4, "a TIFF picture"},
    {"GIF8", 4, "a GIF picture"},
    {"\x1F\x8B", 2, "a gzip archive"},
    {"PK\x03\x04", 4, "a zip archive"},
    {"\x7F"
     "ELF",
     4, "a program"},
};

std::string HexStart(Bytes stream) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < stream.size() && i < kShownBytes; ++i) {
        if (!out.empty()) out += ' ';
        out += kDigits[stream[i] >> 4];
        out += kDigits[stream[i] & 0xF];
    }
    if (stream.size() > kShownBytes) out += " ...";
    return out;
}

// The commands of the raster part: page header, band height, colour set, skip, band block.
bool IsRaster(const Command& c) {
    if (c.kind != CommandKind::Paren) return false;
    for (std::uint8_t letter : {'I', 'J', 'L', 'e', 'F'}) {
        if (c.letter == letter) return true;
    }
    return false;
}

// ESC ( letter with the one parameter byte `value`.
bool IsParenWith(Bytes stream, const Command& c, std::uint8_t letter, std::uint8_t value) {
    if (c.kind != CommandKind::Paren || c.letter != letter || !c.complete) return false;
    Bytes p = Parameters(stream, c);
    return p.size() == 1 && p[0] == value;
}

// The commands that end a page job, in their order.
struct EndCommand {
    const char* name;
    bool (*is)(Bytes, const Command&);
};
constexpr EndCommand kJobEnd[] = {
    {"ESC ( q 0", [](Bytes s, const Command& c) { return IsParenWith(s, c, 'q', kEndParameter); }},
    {"ESC ( b 0", [](Bytes s, const Command& c) { return IsParenWith(s, c, 'b', kJobModeOff); }},
    {"ESC @", [](Bytes, const Command& c) { return c.kind == CommandKind::Reset; }},
};

std::string JoinNames(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
        out += names[i];
    }
    return out;
}

}  // namespace

std::optional<std::string> NotAPrinterJob(Bytes stream, const ParsedStream& parsed) {
    if (stream.empty()) return "empty: it holds no printer job";
    for (const Signature& s : kSignatures) {
        if (stream.size() >= s.size && std::memcmp(stream.data(), s.bytes, s.size) == 0) {
            return std::string("not a printer job: it is ") + s.kind;
        }
    }
    std::size_t stray = 0;
    for (const Command& c : parsed.commands) {
        if (c.kind == CommandKind::Stray) stray += c.size;
    }
    const Command& first = parsed.commands.front();
    const bool wholeFirst = first.kind != CommandKind::Stray && first.complete;
    if (wholeFirst && stray * kStrayShare <= stream.size()) return std::nullopt;
    return "not a printer job: it begins with " + HexStart(stream) +
           " (a job begins with ESC or a form feed and is made of commands; " +
           std::to_string(stray) + " of its " + std::to_string(stream.size()) +
           " bytes lie outside any command)";
}

std::vector<Problem> CheckJobEnd(Bytes stream, const ParsedStream& parsed) {
    std::vector<Problem> problems;
    const auto& commands = parsed.commands;
    std::optional<std::size_t> lastRaster, lastFeed, lastModeOn;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (IsRaster(commands[i])) lastRaster = i;
        if (IsParenWith(stream, commands[i], 'b', kJobModeOn)) lastModeOn = i;
        if (commands[i].kind == CommandKind::FormFeed) lastFeed = i;
    }
    if (!lastRaster && !lastModeOn) return problems;
    if (lastRaster && (!lastFeed || *lastFeed < *lastRaster)) {
        char at[32];
        std::snprintf(at, sizeof at, "0x%zX", commands[*lastRaster].offset);
        problems.push_back({stream.size(),
                            "the job ends inside a page: no form feed after its last raster "
                            "command (" +
                                CommandName(commands[*lastRaster]) + " at " + at + ")"});
    }
    // The end commands follow everything that opens or fills a page.
    std::size_t from = 0;
    for (const auto& last : {lastRaster, lastFeed, lastModeOn}) {
        if (last) from = std::max(from, *last + 1);
    }
    std::vector<std::string> missing;
    std::size_t at = from;
    for (const EndCommand& end : kJobEnd) {
        std::size_t found = at;
        while (found < commands.size() && !end.is(stream, commands[found])) ++found;
        if (found == commands.size()) {
            missing.push_back(end.name);
        } else {
            at = found + 1;
        }
    }
    if (!missing.empty()) {
        problems.push_back({stream.size(), "the job ends without its end command(s) " +
                                               JoinNames(missing) + " after its last page"});
    }
    return problems;
}

}  // namespace qxdecode
