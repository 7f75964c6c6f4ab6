// The stream decoder against hand-built streams: line code, command shapes, sheet rebuild.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qxcore/decode.h"

namespace {

using qxdecode::Bytes;
using Buffer = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Builds one command with parameters: ESC, '(', the letter, the parameter count in 16 bits with
// the low byte first, then the parameters themselves. Cmd('J', {16}) gives the six bytes 1B 28 4A
// 01 00 10, so a command takes five bytes more than its parameters; the offsets expected in the
// tests are counted that way. More than 65535 parameters would not fit, as the casts drop the
// higher bits of the count.
Buffer Cmd(char letter, Buffer params) {
    Buffer out = {0x1B, '(', static_cast<std::uint8_t>(letter),
                  static_cast<std::uint8_t>(params.size() & 0xFF),
                  static_cast<std::uint8_t>(params.size() >> 8)};
    out.insert(out.end(), params.begin(), params.end());
    return out;
}

// Appends the parts in order with nothing between them, so the offset of a part in the stream is
// the sum of the sizes of the parts before it.
Buffer Join(std::initializer_list<Buffer> parts) {
    Buffer out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A line without data is its end code 0x80 alone, so this many bytes are this many empty lines.
// The parentheses matter: with braces the buffer would hold two bytes, the count and 0x80.
Buffer Blank(int lines) { return Buffer(lines, 0x80); }

struct LineCase {
    const char* name;
    Buffer encoded;
    Buffer decoded;
};

// Each case is one encoded line that must decode without a problem; BadLineTest takes the lines
// that must not.
class DecodeLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(DecodeLineTest, GivesTheLineBytes) {
    std::vector<qxdecode::Problem> problems;
    // The 100 is the place of the line's first byte in an imagined stream. Starting away from 0
    // shows that the end is counted in the stream and not in the buffer: the two-byte-longer line
    // {0x00, 0x00, 0x80} ends at 103, just behind its 0x80.
    qxdecode::DecodedLine line = qxdecode::DecodeLine(GetParam().encoded, 100, problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_TRUE(line.ended);
    EXPECT_EQ(line.end, 100 + GetParam().encoded.size());
    EXPECT_EQ(line.bytes, GetParam().decoded);
}

Buffer Repeat(std::size_t n, std::uint8_t b) { return Buffer(n, b); }

// A control byte up to 0x7F copies the bytes after it, one more than its value; one from 0x81
// repeats the next byte 257 minus its value times. In the worked example FE 00 gives three 00, FD
// F0 four F0, and 03 copies the four bytes 0F 3C 3C 81, where 81 is data and no control byte. The
// 300 zeros are 128 + 128 + 44 (0xD5 is 213). The run of 129 is a repeat of 128 and the first byte
// of the literal behind it.
INSTANTIATE_TEST_SUITE_P(
    LineCode, DecodeLineTest,
    ::testing::Values(LineCase{"worked_example",
                               {0xFE, 0x00, 0xFD, 0xF0, 0x03, 0x0F, 0x3C, 0x3C, 0x81, 0x80},
                               {0x00, 0x00, 0x00, 0xF0, 0xF0, 0xF0, 0xF0, 0x0F, 0x3C, 0x3C, 0x81}},
                      LineCase{"blank", {0x80}, {}},
                      LineCase{
                          "prefix_300", {0x81, 0x00, 0x81, 0x00, 0xD5, 0x00, 0x80}, Repeat(300, 0)},
                      LineCase{"prefix_one", {0x00, 0x00, 0x80}, {0x00}},
                      LineCase{"run_129_then_literal",
                               {0x81, 0xAA, 0x01, 0xAA, 0xBB, 0x80},
                               Join({Repeat(129, 0xAA), {0xBB}})},
                      LineCase{"pair_repeat", {0xFF, 0x55, 0x80}, {0x55, 0x55}}),
    [](const auto& i) { return std::string(i.param.name); });

struct BadLineCase {
    const char* name;
    Buffer encoded;
    std::size_t offset;  // of the problem, the line starting at 100
    const char* what;
};

class BadLineTest : public ::testing::TestWithParam<BadLineCase> {};

TEST_P(BadLineTest, IsReportedAtItsOffset) {
    std::vector<qxdecode::Problem> problems;
    qxdecode::DecodedLine line = qxdecode::DecodeLine(GetParam().encoded, 100, problems);
    // A damaged line counts as not ended, also when the damage is a literal or a repeat that was
    // cut short, and it is reported once: the missing end code must not add a second problem to
    // the first.
    EXPECT_FALSE(line.ended);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].offset, GetParam().offset);
    EXPECT_THAT(problems[0].what, HasSubstr(GetParam().what));
}

// A line that merely lacks its end code is reported where it starts, at 100. One cut inside a code
// is reported at that code's control byte: FF 00 takes offsets 100 and 101, so the 05, which wants
// six bytes and finds one, is at 102. The FE without a byte to repeat also follows two bytes and
// is at 102.
INSTANTIATE_TEST_SUITE_P(
    LineCode, BadLineTest,
    ::testing::Values(BadLineCase{"no_end", {0x01, 0x11, 0x22}, 100, "not ended by 0x80"},
                      BadLineCase{"literal_cut", {0xFF, 0x00, 0x05, 0x11}, 102, "runs past"},
                      BadLineCase{"repeat_cut", {0x00, 0x11, 0xFE}, 102, "without its byte"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(DecodeBand, SplitsLinesAndGoesOnBehindAGoodLine) {
    std::vector<qxdecode::Problem> problems;
    // Three lines from offset 10: the empty one at 10, the one holding 0x11 at 11 to 13, and at 14
    // a literal that wants three bytes and finds one. The damaged line still takes its place in
    // the result, so the count of lines stays right.
    Buffer data = {0x80, 0x00, 0x11, 0x80, 0x02, 0x01};
    auto lines = qxdecode::DecodeBand(data, 10, problems);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].bytes.empty());
    EXPECT_THAT(lines[1].bytes, ElementsAre(0x11));
    EXPECT_EQ(lines[2].offset, 14u);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].offset, 14u);
}

TEST(ParseStream, SplitsEveryCommandShape) {
    // The last byte of this seven-byte opening, 0x1F, makes it start a text block; the same bytes
    // ending in 0x0F further down are a plain bracket command. Inside the block the '@' of
    // "@PowerOff" is text and no reset, as no ESC stands before it.
    Buffer text = {0x1B, '[', 'K', 0x02, 0x00, 0x00, 0x1F};
    for (char c : std::string("QXLSTART\nControlMode=Common\n@PowerOff\nQXLEND\n")) {
        text.push_back(static_cast<std::uint8_t>(c));
    }
    Buffer stream = Join({text,
                          {0x1B, '[', 'K', 0x02, 0x00, 0x00, 0x0F},
                          {0x1B, '@'},
                          Cmd('I', {1}),
                          {0x0C},
                          {0x1B, 'x'}});
    auto parsed = qxdecode::ParseStream(stream);
    EXPECT_TRUE(parsed.problems.empty());
    ASSERT_EQ(parsed.commands.size(), 6u);
    using K = qxdecode::CommandKind;
    EXPECT_EQ(parsed.commands[0].kind, K::TextBlock);
    EXPECT_THAT(parsed.commands[0].lines,
                ElementsAre("QXLSTART", "ControlMode=Common", "@PowerOff", "QXLEND"));
    EXPECT_EQ(parsed.commands[1].kind, K::Bracket);
    // The text block takes in the newline behind QXLEND, so the next command starts right after
    // it.
    EXPECT_EQ(parsed.commands[1].offset, text.size());
    EXPECT_EQ(parsed.commands[2].kind, K::Reset);
    EXPECT_EQ(parsed.commands[3].kind, K::Paren);
    EXPECT_EQ(parsed.commands[3].letter, 'I');
    EXPECT_EQ(parsed.commands[4].kind, K::FormFeed);
    EXPECT_EQ(parsed.commands[5].kind, K::Escape);
}

struct BadStreamCase {
    const char* name;
    Buffer stream;
    std::size_t offset;
    const char* what;
};

class BadStreamTest : public ::testing::TestWithParam<BadStreamCase> {};

TEST_P(BadStreamTest, IsReportedAtItsOffset) {
    auto parsed = qxdecode::ParseStream(GetParam().stream);
    // Only the first problem is checked: what the parser makes of the bytes behind the damage is
    // left open here.
    ASSERT_FALSE(parsed.problems.empty());
    EXPECT_EQ(parsed.problems[0].offset, GetParam().offset);
    EXPECT_THAT(parsed.problems[0].what, HasSubstr(GetParam().what));
}

// The offsets are those of the command at fault, not of the place where the bytes run out. The cut
// header has four of its five bytes and starts at 1, behind the form feed. The cut parameters
// belong to a command at 6, behind the six bytes of Cmd('I', {1}); it announces nine bytes and has
// one. Stray bytes that follow each other are one problem, reported at the first of them.
INSTANTIATE_TEST_SUITE_P(
    Commands, BadStreamTest,
    ::testing::Values(BadStreamCase{"lone_escape", {0x1B, '@', 0x1B}, 2, "inside an ESC sequence"},
                      BadStreamCase{"cut_header", {0x0C, 0x1B, '(', 'F', 0x05}, 1, "header"},
                      BadStreamCase{"cut_parameters",
                                    Join({Cmd('I', {1}), {0x1B, '(', 'F', 0x09, 0x00, 0x80}}), 6,
                                    "runs past the end"},
                      BadStreamCase{"text_not_closed",
                                    {0x1B, '[', 'K', 0x02, 0x00, 0x00, 0x1F, 'Q', 'X', 'L', 'S',
                                     'T', 'A', 'R', 'T', '\n', 0x1B, '@'},
                                    0,
                                    "not closed by QXLEND"},
                      BadStreamCase{"stray", {0x1B, '@', 'a', 'b', 0x0C}, 2, "2 stray byte(s)"}),
    [](const auto& i) { return std::string(i.param.name); });

// Parses and rebuilds in one step. The stream must parse without problems, so that the problems a
// test finds in the result come from the rebuilding. A ring size of 1 means no colour delay; a
// size of n holds the colours back by n - 1 bands.
qxdecode::Rebuilt Rebuild(const Buffer& stream, int ringSize = 1) {
    auto parsed = qxdecode::ParseStream(stream);
    EXPECT_TRUE(parsed.problems.empty());
    return qxdecode::RebuildSheets(stream, parsed, {ringSize});
}

TEST(RebuildSheets, PlacesBlackBandsBehindSkips) {
    // Band height 16, K data on lines 40 and 41: skip 2, then band 2's block.
    Buffer block = Join({Blank(8), {0x00, 0xF0, 0x80, 0x01, 0x0F, 0x01, 0x80}, Blank(6)});
    Buffer stream = Join({Cmd('I', {1}),
                          Cmd('J', {16}),
                          Cmd('e', {0, 2}),
                          Cmd('L', {'K'}),
                          Cmd('F', block),
                          {0x0C}});
    auto rebuilt = Rebuild(stream);
    EXPECT_TRUE(rebuilt.problems.empty());
    ASSERT_EQ(rebuilt.sheets.size(), 1u);
    const auto& k = rebuilt.sheets[0].rows[0];
    // The plane ends with its last line that has data: the six empty lines that close the block
    // add no rows, so there are 42 and not 48.
    ASSERT_EQ(k.size(), 42u);
    EXPECT_TRUE(k[39].empty());
    EXPECT_THAT(k[40], ElementsAre(0xF0));
    EXPECT_THAT(k[41], ElementsAre(0x0F, 0x01));
    ASSERT_EQ(rebuilt.bands.size(), 1u);
    EXPECT_EQ(rebuilt.bands[0].firstRow, 32);
    EXPECT_EQ(rebuilt.bands[0].dataLines, 2);
}

TEST(RebuildSheets, UndoesTheColourDelayOfTheRingSize) {
    // Ring size 10: the cyan block sent with band 9 holds the lines of band 0.
    Buffer cyan = Join({{0x00, 0x33, 0x80}, Blank(7)});
    Buffer stream =
        Join({Cmd('J', {8}), Cmd('L', {'K', 'Y', 'M', 'C'}), Cmd('F', Blank(8)), Cmd('F', {}),
              Cmd('F', {}), Cmd('F', {0x00, 0x44, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}),
              Cmd('e', {0, 8}), Cmd('F', Blank(8)), Cmd('F', {}), Cmd('F', {}), Cmd('F', cyan)});
    auto delayed = Rebuild(stream, 10);
    // The first band's colour lies nine bands above the top of the sheet.
    ASSERT_EQ(delayed.problems.size(), 1u);
    EXPECT_THAT(delayed.problems[0].what, HasSubstr("above the top"));
    // Planes are indexed K, Y, M, C, so 3 is cyan. Its only line is the 0x33 of band 9; the 0x44
    // sent with band 0 would lie 72 lines above the sheet and is dropped with the problem.
    const auto& c = delayed.sheets[0].rows[3];
    ASSERT_EQ(c.size(), 1u);
    EXPECT_THAT(c[0], ElementsAre(0x33));

    auto undelayed = Rebuild(stream, 1);
    EXPECT_TRUE(undelayed.problems.empty());
    const auto& c1 = undelayed.sheets[0].rows[3];
    ASSERT_EQ(c1.size(), 73u);
    EXPECT_THAT(c1[0], ElementsAre(0x44));
    EXPECT_THAT(c1[72], ElementsAre(0x33));
}

TEST(RebuildSheets, ReportsBandsThatDoNotFit) {
    struct Case {
        const char* name;
        Buffer stream;
        const char* what;
    } cases[] = {
        {"no_height", Join({Cmd('L', {'K'}), Cmd('F', Blank(8))}), "before any band height"},
        {"no_colour_set", Join({Cmd('J', {8}), Cmd('F', Blank(8))}), "before any colour set"},
        {"short_block", Join({Cmd('J', {8}), Cmd('L', {'K'}), Cmd('F', Blank(7))}),
         "holds 7 line(s)"},
        {"cut_group",
         Join(
             {Cmd('J', {8}), Cmd('L', {'K', 'Y', 'M', 'C'}), Cmd('F', Blank(8)), Cmd('e', {0, 1})}),
         "cut short"},
        {"too_far",
         Join({Cmd('J', {16}), Cmd('L', {'K'}), Cmd('e', {0x7F, 0xFF}), Cmd('e', {0x7F, 0xFF}),
               Cmd('F', Join({{0x00, 0x01, 0x80}, Blank(15)}))}),
         "beyond the 1000000 lines"},
        // With a delay of one band, a taller band height puts the colour of the third band
        // onto the lines of the second.
        {"twice",
         Join({Cmd('J', {16}), Cmd('L', {'K', 'Y', 'M', 'C'}), Cmd('F', {}), Cmd('F', {}),
               Cmd('F', {}), Cmd('F', {}), Cmd('F', {}), Cmd('F', {}), Cmd('F', {}),
               Cmd('F', Join({{0x00, 0x01, 0x80}, Blank(15)})), Cmd('J', {32}), Cmd('F', {}),
               Cmd('F', {}), Cmd('F', {}), Cmd('F', Join({{0x00, 0x01, 0x80}, Blank(31)}))}),
         "written twice"},
        {"page_header", Join({Cmd('I', {2}), Cmd('J', {8})}), "ESC ( I needs"},
        {"zero_skip", Join({Cmd('J', {8}), Cmd('e', {0, 0})}), "skips 0 band(s)"},
        {"long_skip", Join({Cmd('J', {8}), Cmd('e', {0x80, 0x00})}), "skips 32768 band(s)"},
    };
    for (const auto& c : cases) {
        // Ring size 2, a delay of one band, is what "twice" needs.
        auto rebuilt = Rebuild(c.stream, 2);
        ASSERT_FALSE(rebuilt.problems.empty()) << c.name;
        EXPECT_THAT(rebuilt.problems[0].what, HasSubstr(c.what)) << c.name;
    }
}

// A continuous job: the second page numbers its bands from 0 again, and its start decides
// where they lie; the colour held back over the page end lands on the first page's lines.
TEST(RebuildSheets, PlacesContinuousPagesAtTheirStarts) {
    // This page has no form feed at its end, so the one behind the second page closes a single
    // sheet that holds both.
    Buffer first = Join({Cmd('I', {1}), Cmd('J', {8}), Cmd('L', {'K', 'Y', 'M', 'C'}),
                         Cmd('F', Join({{0x00, 0x01, 0x80}, Blank(7)})), Cmd('F', {}), Cmd('F', {}),
                         Cmd('F', {})});
    Buffer second = Join({Cmd('F', Join({{0x00, 0x02, 0x80}, Blank(7)})), Cmd('F', {}),
                          Cmd('F', {}), Cmd('F', Join({{0x00, 0x03, 0x80}, Blank(7)}))});
    Buffer stream = Join({first, second, {0x0C}});
    auto parsed = qxdecode::ParseStream(stream);
    const qxdecode::PageStart start[] = {{first.size(), 3}};
    auto rebuilt = qxdecode::RebuildSheets(stream, parsed, {2}, start);
    EXPECT_TRUE(rebuilt.problems.empty());
    ASSERT_EQ(rebuilt.sheets.size(), 1u);
    const auto& k = rebuilt.sheets[0].rows[0];
    ASSERT_EQ(k.size(), 25u);
    EXPECT_THAT(k[0], ElementsAre(0x01));
    EXPECT_THAT(k[24], ElementsAre(0x02));
    const auto& c = rebuilt.sheets[0].rows[3];
    ASSERT_EQ(c.size(), 17u);
    EXPECT_THAT(c[16], ElementsAre(0x03));

    // A page that starts above a band already sent would print over it.
    const qxdecode::PageStart early[] = {{first.size(), 0}};
    // The same stream and parse, with only the start changed to band 0, which the first page has
    // already filled. The problem is reported at the page's first command.
    auto overlapping = qxdecode::RebuildSheets(stream, parsed, {2}, early);
    ASSERT_FALSE(overlapping.problems.empty());
    EXPECT_EQ(overlapping.problems[0].offset, first.size());
    EXPECT_THAT(overlapping.problems[0].what, HasSubstr("above bands already sent"));
}

TEST(RebuildSheets, TakesTheEndOfPageMarkerAndFormFeeds) {
    // The block {0x00, 0x80} is the end-of-page marker. Read as line code it would be a literal
    // byte 0x80 without an end, and it has no 16 lines, yet it must give no problem. It stands
    // behind one band and a skip of nine, so in band 10. The second sheet sends no band height of
    // its own: the 16 of the first stays in force over the form feed.
    Buffer stream = Join({Cmd('J', {16}),
                          Cmd('L', {'K'}),
                          Cmd('F', Join({{0x00, 0x01, 0x80}, Blank(15)})),
                          Cmd('e', {0, 9}),
                          Cmd('L', {'K'}),
                          Cmd('F', {0x00, 0x80}),
                          Cmd('e', {0, 1}),
                          {0x0C},
                          Cmd('L', {'K'}),
                          Cmd('F', Join({{0x00, 0x02, 0x80}, Blank(15)})),
                          {0x0C}});
    auto rebuilt = Rebuild(stream);
    EXPECT_TRUE(rebuilt.problems.empty());
    ASSERT_EQ(rebuilt.sheets.size(), 2u);
    // One row each: the marker is listed among the bands but puts no data on the sheet.
    EXPECT_THAT(rebuilt.sheets[0].rows[0], ElementsAre(ElementsAre(0x01)));
    EXPECT_THAT(rebuilt.sheets[1].rows[0], ElementsAre(ElementsAre(0x02)));
    ASSERT_EQ(rebuilt.bands.size(), 3u);
    EXPECT_TRUE(rebuilt.bands[1].marker);
    EXPECT_EQ(rebuilt.bands[1].firstRow, 10 * 16);
}

// Band blocks decoded ahead, each on its own and in any order (qxtool decodes them on several
// threads), give the sheets, bands and problems, in their order, of blocks decoded as they are
// placed; the bytes of the end-of-page marker, no encoded line, report nothing either way.
TEST(RebuildSheets, TakesBlocksDecodedAhead) {
    const Buffer streams[] = {
        Join({Cmd('J', {16}),
              Cmd('L', {'K'}),
              Cmd('F', Join({{0x00, 0x01, 0x80}, Blank(15)})),
              Cmd('e', {0, 9}),
              Cmd('L', {'K'}),
              Cmd('F', {0x00, 0x80}),
              {0x0C}}),
        // A block before the band height, a line not ended and a literal cut short, colour
        // delayed by a band onto the lines of the first.
        Join({Cmd('L', {'K', 'Y', 'M', 'C'}),
              Cmd('F', {0x00, 0x07, 0x80}),
              Cmd('J', {2}),
              Cmd('F', {0x00, 0x01, 0x80, 0xFE, 0x03}),
              Cmd('F', {0x02, 0x01}),
              Cmd('F', Blank(2)),
              Cmd('F', Blank(2)),
              Cmd('F', Blank(2)),
              Cmd('F', {0x00, 0x05, 0x80, 0x80}),
              Cmd('F', Blank(2)),
              Cmd('F', Blank(2)),
              {0x0C}}),
    };
    // Turns the problems into plain pairs, which can be compared as a whole and are printed by
    // gtest when they differ; the order counts too.
    auto problems = [](const qxdecode::Rebuilt& r) {
        std::vector<std::pair<std::size_t, std::string>> out;
        for (const auto& p : r.problems) out.emplace_back(p.offset, p.what);
        return out;
    };
    // The same for the bands: their numbers in a fixed order, the marker flag as 0 or 1.
    auto bands = [](const qxdecode::Rebuilt& r) {
        std::vector<std::vector<long>> out;
        for (const auto& b : r.bands) {
            out.push_back({static_cast<long>(b.command), b.sheet, b.plane, b.firstRow, b.lines,
                           b.dataLines, b.marker});
        }
        return out;
    };
    for (std::size_t n = 0; n < std::size(streams); ++n) {
        const Buffer& stream = streams[n];
        const auto parsed = qxdecode::ParseStream(stream);
        const auto placed = qxdecode::RebuildSheets(stream, parsed, {2});
        // One entry for each command, band block or not, because a decoded block is found by the
        // index of its command.
        std::vector<qxdecode::DecodedBlock> blocks(parsed.commands.size());
        // Runs from the last command to the first, so that a decoder relying on the blocks before
        // it would show. The test comes before the decrement, which ends the unsigned count at 0
        // without wrapping.
        for (std::size_t i = blocks.size(); i-- > 0;)
            qxdecode::DecodeBlock(stream, parsed.commands[i], blocks[i]);
        const auto ahead = qxdecode::RebuildSheets(stream, parsed, {2, &blocks});
        EXPECT_EQ(problems(ahead), problems(placed)) << n;
        // The first stream must give no problem and the second at least one; otherwise two empty
        // lists would pass as equal without having compared anything.
        EXPECT_EQ(problems(ahead).empty(), n == 0) << n;
        EXPECT_EQ(bands(ahead), bands(placed)) << n;
        ASSERT_EQ(ahead.sheets.size(), placed.sheets.size()) << n;
        for (std::size_t s = 0; s < ahead.sheets.size(); ++s)
            EXPECT_EQ(ahead.sheets[s].rows, placed.sheets[s].rows) << n;
    }
}

// A whole page job around one black band: page set-up, raster, page end, job end.
Buffer PageJob() {
    // One data line and seven empty ones, the eight lines that the band height asks for.
    Buffer band = Join({{0x00, 0x01, 0x80}, Blank(7)});
    return Join({{0x1B, '@'},
                 Cmd('b', {1}),
                 Cmd('I', {1}),
                 Cmd('J', {8}),
                 Cmd('L', {'K'}),
                 Cmd('F', band),
                 Cmd('e', {0, 1}),
                 {0x0C},
                 Cmd('q', {0}),
                 Cmd('b', {0}),
                 {0x1B, '@'}});
}

TEST(CheckJobEnd, SaysWhatAJobLacksAtItsEnd) {
    const Buffer job = PageJob();
    // Behind the feed come ESC ( q 0 and ESC ( b 0 with six bytes each and ESC @ with two, so it
    // is the 15th byte from the end. The seven bytes before it are the skip; cutting there leaves
    // the band block as the last command. The check below fails first should PageJob change.
    const std::size_t feed = job.size() - 15;  // the form feed; the end commands follow it
    ASSERT_EQ(job[feed], 0x0C);
    const Buffer maintenance = {0x1B, '[', 'K', 0x02, 0x00, 0x00, 0x1F, 'Q', 'X', 'L', 'S', 'T',
                                'A',  'R', 'T', '\n', 'Q',  'X',  'L',  'E', 'N', 'D', '\n'};
    // The expected texts are parts of the problems in their order, and their number must match
    // exactly. A maintenance block has no page and so needs neither a form feed nor end commands.
    struct Case {
        const char* name;
        Buffer stream;
        std::vector<std::string> problems;
    } cases[] = {
        {"whole", job, {}},
        {"maintenance_block", maintenance, {}},
        {"cut_between_bands",
         Buffer(job.begin(), job.begin() + static_cast<long>(feed - 7)),
         {"no form feed after its last raster command (ESC ( F at 0x",
          "without its end command(s) ESC ( q 0, ESC ( b 0 and ESC @ after its last page"}},
        {"no_end_commands",
         Buffer(job.begin(), job.begin() + static_cast<long>(feed + 1)),
         {"ESC ( q 0, ESC ( b 0 and ESC @"}},
        {"no_reset", Buffer(job.begin(), job.end() - 2), {"end command(s) ESC @ after"}},
        // An ESC @ before the form feed is no job end.
        {"reset_too_early",
         Join({Buffer(job.begin(), job.begin() + static_cast<long>(feed)), {0x1B, '@', 0x0C}}),
         {"ESC ( q 0, ESC ( b 0 and ESC @"}},
        {"set_up_only", Join({{0x1B, '@'}, Cmd('b', {1})}), {"ESC ( q 0, ESC ( b 0 and ESC @"}},
    };
    for (const auto& c : cases) {
        auto parsed = qxdecode::ParseStream(c.stream);
        auto problems = qxdecode::CheckJobEnd(c.stream, parsed);
        ASSERT_EQ(problems.size(), c.problems.size()) << c.name;
        for (std::size_t i = 0; i < problems.size(); ++i) {
            // What is missing is reported at the end of the stream, even when the text names an
            // earlier command.
            EXPECT_EQ(problems[i].offset, c.stream.size()) << c.name;
            EXPECT_THAT(problems[i].what, HasSubstr(c.problems[i])) << c.name;
        }
    }
}

TEST(NotAPrinterJob, TellsOtherFilesFromJobs) {
    Buffer noise(4000);
    std::uint32_t x = 12345;  // a fixed pseudo-random sequence
    // The top byte of the state is used because the low bits of such a generator repeat after a
    // short period.
    for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    noise[0] = 0x1B;  // even behind an ESC, noise is no job
    Buffer png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // A job with a few stray bytes is a job with problems, not something else.
    Buffer strayInJob = PageJob();
    // Behind the two bytes of the leading ESC @, so the strays lie between two whole commands.
    strayInJob.insert(strayInJob.begin() + 2, {'x', 'y', 'z'});
    struct Case {
        const char* name;
        Buffer stream;
        const char* why;  // nullptr: a printer job
    } cases[] = {
        {"job", PageJob(), nullptr},
        {"stray_bytes_in_a_job", strayInJob, nullptr},
        {"empty", {}, "empty"},
        {"png", png, "it is a PNG picture"},
        {"pdf", {'%', 'P', 'D', 'F', '-', '1', '.', '4'}, "it is a PDF document"},
        {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, "begins with 68 65 6C 6C 6F 0A"},
        {"noise", noise, "lie outside any command"},
        {"cut_first_command", {0x1B, '(', 'F', 0x40, 0x00, 0x80}, "not a printer job"},
    };
    for (const auto& c : cases) {
        // Nothing is returned for a printer job, else the reason why it is none. A file whose only
        // command is cut short does not count as a job: "cut_first_command" announces 64 bytes and
        // has one.
        auto why = qxdecode::NotAPrinterJob(c.stream, qxdecode::ParseStream(c.stream));
        if (c.why == nullptr) {
            EXPECT_FALSE(why.has_value()) << c.name << ": " << why.value_or("");
        } else {
            ASSERT_TRUE(why.has_value()) << c.name;
            EXPECT_THAT(*why, HasSubstr(c.why)) << c.name;
        }
    }
}

TEST(ReadPageFormat, ReadsTheBigEndianFields) {
    // The page format of a 210 x 297 mm user size, margin mode 0.
    Buffer p = {0x02, 0xAB, 0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                0x02, 0x58, 0x00, 0x00, 0x00, 0x50, 0x00, 0x00, 0x00, 0x46, 0x00, 0x00,
                0x12, 0xC0, 0x00, 0x00, 0x1A, 0xAB, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                0x00, 0x00, 0x00, 0x00, 0x13, 0x61, 0x00, 0x00, 0x1B, 0x68};
    // The 46 bytes mix fields of two and four bytes. 0x12C0 is 4800 dots at 600 per inch, which
    // the field in 1/60 inch gives as 480; the length of 6827 becomes 683, rounded up. The paper
    // is 210 mm, 4960.6 dots, rounded to 4961.
    auto f = qxdecode::ReadPageFormat(p);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->printableLength60, 683);
    EXPECT_EQ(f->printableWidth60, 480);
    EXPECT_EQ(f->unit, 600);
    EXPECT_EQ(f->left, 80);
    EXPECT_EQ(f->top, 70);
    EXPECT_EQ(f->printableWidth, 4800);
    EXPECT_EQ(f->printableLength, 6827);
    EXPECT_EQ(f->paperWidth, 4961);
    EXPECT_EQ(f->paperLength, 7016);
    // One byte too few gives no format at all rather than one with its last field missing.
    p.pop_back();
    EXPECT_FALSE(qxdecode::ReadPageFormat(p).has_value());
}

TEST(UnpackRow, TakesPixelsFromTheTopBits) {
    EXPECT_THAT(qxdecode::UnpackRow({0xA5}, 1, 8), ElementsAre(1, 0, 1, 0, 0, 1, 0, 1));
    // 0x1B is 00 01 10 11 in binary: four pixels of two bits. The fifth has no byte left and reads
    // as 0, so a short row is filled with white paper.
    EXPECT_THAT(qxdecode::UnpackRow({0x1B}, 2, 5), ElementsAre(0, 1, 2, 3, 0));
    EXPECT_THAT(qxdecode::UnpackRow({0x7E}, 4, 3), ElementsAre(7, 14, 0));
    // A row longer than the width ends inside a byte.
    EXPECT_THAT(qxdecode::UnpackRow({0x1B, 0xE4}, 2, 6), ElementsAre(0, 1, 2, 3, 3, 2));
}

}  // namespace
