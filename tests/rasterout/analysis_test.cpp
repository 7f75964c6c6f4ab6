// Line analysis (edge clearing, byte range, blank planes) and the dot patterns, seen in the
// caller's bytes after OutputProduce and in the encoded lines.
#include <gtest/gtest.h>

#include "harness.h"

namespace qxtest {
namespace {

// The encoded lines of one plane's band-0 block after a page whose lines are `lines`.
std::vector<Bytes> DecodedBand0(const JobSettings& s, std::vector<TestLine>& lines, int plane) {
    Session session;
    session.StartJob(s);
    Printer printer;
    for (TestLine& l : lines) printer.Take(session.Produce(l));
    printer.Take(session.Flush());
    const Printer::Reading read = printer.Read(1);
    EXPECT_TRUE(read.errors.empty());
    for (const auto& b : read.blocks)
        if (b.plane == plane) return b.lines;
    return {};
}

struct EdgeCase {
    const char* name;
    int quality, media, plane;  // a set-up giving the plane the wanted depth
    Bytes bytes;
    int width, firstPixel, rightTrim;
    Bytes after;  // the caller's bytes after the call
    Bytes sent;   // the line as the printer rebuilds it (up to its last non-zero byte)
};

class EdgeTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(EdgeTest, ClearsEdgesAndSendsTheByteRange) {
    const EdgeCase& c = GetParam();
    std::vector<TestLine> lines{TestLine(0)};
    lines[0].Set(c.plane, c.bytes, c.width, c.firstPixel, c.rightTrim);
    const std::vector<Bytes> band = DecodedBand0(Settings(c.quality, c.media), lines, c.plane);
    EXPECT_EQ(lines[0].plane[c.plane].bytes, c.after);
    EXPECT_EQ(band.empty() ? Bytes{} : band[0], c.sent);
}

// Quality 99: every plane 1 bit per pixel; quality 5, media 18: Y, M, C 2 bits;
// quality 0, media 0: Y, M, C 4 bits (with pattern mode 3, which turns nibble 2 into 5).
INSTANTIATE_TEST_SUITE_P(
    Cases, EdgeTest,
    ::testing::Values(
        EdgeCase{
            "OneBitClearsBeforeFirstPixel", 99, 0, K, {0xFF, 0x00}, 16, 3, 0, {0x1F, 0x00}, {0x1F}},
        EdgeCase{"TwoBitsClearsAfterLastPixel",
                 5,
                 18,
                 Y,
                 {0x00, 0xFF},
                 8,
                 0,
                 2,
                 {0x00, 0xF0},
                 {0x00, 0xF0}},
        EdgeCase{"BothEdgesInOneByte", 99, 0, K, {0xFF}, 8, 2, 3, {0x38}, {0x38}},
        EdgeCase{"FourBitsBothEdges",
                 0,
                 0,
                 C,
                 {0x22, 0x22, 0x22},
                 6,
                 1,
                 1,
                 {0x05, 0x55, 0x50},
                 {0x05, 0x55, 0x50}},
        EdgeCase{"PixelOutsideRangeSurvivesInUntouchedEdgeByte",
                 99,
                 0,
                 K,
                 {0xE0, 0xFF},
                 16,
                 3,
                 0,
                 {0xE0, 0xFF},
                 {0xE0, 0xFF}},
        EdgeCase{"RangeEndsBeforeItStarts", 99, 0, K, {0xFF, 0xFF}, 16, 9, 8, {0xFF, 0xFF}, {}},
        EdgeCase{"FirstPixelEqualsWidth", 99, 0, K, {0xFF, 0xFF}, 16, 16, 0, {0xFF, 0xFF}, {}},
        EdgeCase{"NoNonZeroPixel", 99, 0, K, {0x00, 0x00}, 16, 0, 0, {0x00, 0x00}, {}},
        EdgeCase{"ScanStartsAtFirstPixelByte",
                 99,
                 0,
                 K,
                 {0xFF, 0x00, 0x81},
                 24,
                 8,
                 0,
                 {0xFF, 0x00, 0x81},
                 {0x00, 0x00, 0x81}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(Analysis, NullDataIsBlank) {
    std::vector<TestLine> lines{TestLine(0)};
    lines[0].Set(K, {0xFF});
    lines[0].plane[K].present = false;  // null pointer, whatever the bytes
    lines[0].Set(Y, {0x01});
    EXPECT_TRUE(DecodedBand0(Settings(99, 0), lines, K).empty());
}

// Dot patterns. Mode 1 (quality 15, media 0: M and C) draws from the generator, which every
// set-up starts at 1 (values 41, 18467, 6334, 26500, ...); mode 3 (quality 0: Y, M, C)
// alternates per call.
struct PatternCase {
    const char* name;
    int quality;
    std::vector<std::pair<int, Bytes>> planes;  // plane, bytes on line 0
    int plane;
    Bytes sent;
};

class PatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PatternTest, Substitutes) {
    const PatternCase& c = GetParam();
    std::vector<TestLine> lines{TestLine(0)};
    for (const auto& [p, b] : c.planes) lines[0].Set(p, b, c.quality == 0 ? 4 : 2);
    const std::vector<Bytes> band = DecodedBand0(Settings(c.quality, 0), lines, c.plane);
    ASSERT_FALSE(band.empty());
    EXPECT_EQ(band[0], c.sent);
    EXPECT_EQ(Trimmed(lines[0].plane[c.plane].bytes), c.sent);  // rewritten in place
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PatternTest,
    ::testing::Values(
        PatternCase{"Mode1FirstDraws", 15, {{M, {0x55}}}, M, {0x5D}},
        PatternCase{"Mode1GeneratorCarriesToNextPlane", 15, {{M, {0x55}}, {C, {0x55}}}, C, {0x5F}},
        PatternCase{
            "Mode1SingleAlternativeDrawsNothing", 15, {{M, {0x28}}, {C, {0x55}}}, C, {0x5D}},
        PatternCase{
            "Mode1ZeroBytesUntouched", 15, {{M, {0x50, 0x00, 0x05}}}, M, {0x50, 0x00, 0x0D}},
        PatternCase{"Mode3AlternatesWithinCall", 0, {{Y, {0x11, 0x11}}}, Y, {0x14, 0x14}},
        PatternCase{"Mode3OtherValues", 0, {{Y, {0x23, 0x45, 0x36, 0x79}}}, Y, {0x53, 0x7B, 0x6F}},
        PatternCase{"Mode3TogglesPerValue", 0, {{Y, {0x13, 0x31, 0x55}}}, Y, {0x13, 0x64, 0xBE}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The alternation starts again at its first pattern in every call, and the generator goes
// on from line to line within a page and starts again with every page set-up.
TEST(Patterns, StateAcrossLinesAndPages) {
    Session session;
    const JobSettings mode3 = Settings(0, 0);
    session.StartJob(mode3);
    std::vector<Bytes> y;
    for (int n = 0; n < 2; ++n) {
        TestLine line(n);
        line.Set(Y, {0x11}, 4);
        session.Produce(line);
        y.push_back(line.plane[Y].bytes);
    }
    EXPECT_EQ(y[0], Bytes{0x14});
    EXPECT_EQ(y[1], Bytes{0x14});
    session.Flush();

    Session s2;
    const JobSettings mode1 = Settings(15, 0);
    s2.StartJob(mode1);
    Bytes m;
    for (int page = 0; page < 2; ++page) {
        if (page == 1) {
            ASSERT_EQ(s2.InitPart(mode1), OUT_OK);
        }
        for (int n = 0; n < 2; ++n) {
            TestLine line(n);
            line.Set(M, {0x55}, 2);
            s2.Produce(line);
            m.push_back(line.plane[M].bytes[0]);
        }
        s2.Flush();
    }
    // 41, 18467 -> 5, 13; 6334, 26500 -> 5, 15; then the same after the new set-up.
    EXPECT_EQ(m, (Bytes{0x5D, 0x5F, 0x5D, 0x5F}));
}

}  // namespace
}  // namespace qxtest
