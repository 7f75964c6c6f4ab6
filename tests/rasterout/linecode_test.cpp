// The raster line code, seen in the band block of a one-line page (1 bit per pixel, no
// colour delay, band height 16: the line is followed by 15 blank lines).
#include <gtest/gtest.h>

#include "harness.h"

namespace qxtest {
namespace {

// The encoded K line of a page whose only line is `bytes` on line 0.
Bytes EncodedLine(const Bytes& bytes) {
    Session session;
    session.StartJob(Settings(99, 0));
    TestLine line(0);
    line.Set(K, bytes);
    // The returned pieces are dropped: one line doesn't fill the 16-line band, so its block comes
    // out only with the flush.
    session.Produce(line);
    const Pieces flush = session.Flush();
    // The second piece is the band block and is indexed below. An ASSERT macro can't be used in a
    // function that returns a value, so the failure is recorded by hand and an empty result
    // returned.
    if (flush.size() != 2) {
        ADD_FAILURE() << "flush gave " << flush.size() << " pieces";
        return {};
    }
    const Bytes& block = flush[1];
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 3), (Bytes{0x1B, 0x28, 0x46}));
    // Bytes 3 and 4 hold the length, low byte first, and count what follows the five header bytes.
    EXPECT_EQ(block[3] | (block[4] << 8), static_cast<int>(block.size()) - 5);
    EXPECT_EQ(Bytes(block.end() - 15, block.end()), Bytes(15, 0x80));
    // Cuts off the header and the 15 blank lines. The line's own end byte 80 stays, so expected
    // encodings end in it.
    return Bytes(block.begin() + 5, block.end() - 15);
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// n bytes, each differing from its neighbours, none zero and none 0xEE.
Bytes Distinct(int n) {
    Bytes b(n);
    // Values run from 1 to 200 and then wrap to 1, so neighbours differ across the wrap too, and
    // 0xEE (238) is never reached.
    for (int i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(1 + i % 200);
    return b;
}

// Half-open range: the byte at `to` is left out.
Bytes Slice(const Bytes& b, int from, int to) { return Bytes(b.begin() + from, b.begin() + to); }

struct CodeCase {
    // Becomes the test's name suffix, so it must be unique and hold only letters and digits.
    const char* name;
    Bytes line;
    Bytes encoded;
};

class LineCodeTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(LineCodeTest, EncodesExactly) {
    EXPECT_EQ(EncodedLine(GetParam().line), GetParam().encoded);
}

// Parentheses matter: (1, 0xAA) is one byte AA, whereas braces would give the two bytes 01 AA.
const Bytes kC(1, 0xAA), kD(1, 0x55);

// A control byte up to 7F announces that many plus one literal bytes; 81 to FF repeats the next
// byte 257 minus control times, so D5 means 44 and Prefix300 is 128 + 128 + 44. A pair joins an
// open literal of 125 bytes (7E, 127 in all), but after 126 it starts a new one.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineCodeTest,
    ::testing::Values(
        CodeCase{"WorkedExample",
                 {0x00, 0x00, 0x00, 0xF0, 0xF0, 0xF0, 0xF0, 0x0F, 0x3C, 0x3C, 0x81, 0x00, 0x00},
                 {0xFE, 0x00, 0xFD, 0xF0, 0x03, 0x0F, 0x3C, 0x3C, 0x81, 0x80}},
        CodeCase{"Prefix1", Cat({Bytes(1, 0), kD}), {0x00, 0x00, 0x00, 0x55, 0x80}},
        CodeCase{"Prefix128", Cat({Bytes(128, 0), kD}), {0x81, 0x00, 0x00, 0x55, 0x80}},
        CodeCase{"Prefix129", Cat({Bytes(129, 0), kD}), {0x81, 0x00, 0x00, 0x00, 0x00, 0x55, 0x80}},
        CodeCase{"Prefix300",
                 Cat({Bytes(300, 0), kD}),
                 {0x81, 0x00, 0x81, 0x00, 0xD5, 0x00, 0x00, 0x55, 0x80}},
        CodeCase{"LongRunRemainderOpensLiteral",
                 Cat({Bytes(129, 0xAA), kD}),
                 {0x81, 0xAA, 0x01, 0xAA, 0x55, 0x80}},
        CodeCase{"Run256", Bytes(256, 0xAA), {0x81, 0xAA, 0x81, 0xAA, 0x80}},
        CodeCase{"PairAtStart", Cat({kC, kC, kD}), {0xFF, 0xAA, 0x00, 0x55, 0x80}},
        CodeCase{"PairBehindRepeat", Cat({kC, kC, kC, kD, kD}), {0xFE, 0xAA, 0xFF, 0x55, 0x80}},
        CodeCase{"PairJoinsLiteral", Cat({kD, kC, kC, kD}), {0x03, 0x55, 0xAA, 0xAA, 0x55, 0x80}},
        CodeCase{"TripleClosesLiteral",
                 Cat({kD, kC, kC, kC, kD}),
                 {0x00, 0x55, 0xFE, 0xAA, 0x00, 0x55, 0x80}},
        CodeCase{"Distinct130", Distinct(130),
                 Cat({{0x7F},
                      Slice(Distinct(130), 0, 128),
                      {0x01},
                      Slice(Distinct(130), 128, 130),
                      {0x80}})},
        CodeCase{"Distinct125ThenPair", Cat({Distinct(125), {0xEE, 0xEE}}),
                 Cat({{0x7E}, Distinct(125), {0xEE, 0xEE, 0x80}})},
        CodeCase{"Distinct126ThenPair", Cat({Distinct(126), {0xEE, 0xEE}}),
                 Cat({{0x7D}, Distinct(126), {0x01, 0xEE, 0xEE, 0x80}})},
        CodeCase{"Distinct126ThenPairThenSingle", Cat({Distinct(126), {0xEE, 0xEE, 0x55}}),
                 Cat({{0x7D}, Distinct(126), {0x02, 0xEE, 0xEE, 0x55, 0x80}})},
        CodeCase{"Distinct128ThenSingle", Cat({Distinct(128), kD}),
                 Cat({{0x7F}, Distinct(128), {0x00, 0x55, 0x80}})},
        CodeCase{"TrailingZerosNotEncoded", Cat({kD, Bytes(40, 0)}), {0x00, 0x55, 0x80}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A blank line in a band with data is the single byte 80.
TEST(LineCode, BlankLineIsEndByteAlone) {
    Session session;
    session.StartJob(Settings(99, 0));
    TestLine blank(0), data(1);
    blank.Set(K, Bytes(8, 0));
    data.Set(K, {0x55});
    session.Produce(blank);
    session.Produce(data);
    const Pieces flush = session.Flush();
    ASSERT_EQ(flush.size(), 2u);
    EXPECT_EQ(flush[1],
              Cat({{0x1B, 0x28, 0x46, 0x12, 0x00, 0x80, 0x00, 0x55, 0x80}, Bytes(14, 0x80)}));
}

}  // namespace
}  // namespace qxtest
