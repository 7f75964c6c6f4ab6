// Context set-up: return codes, the table lookup and what a set-up selects (band height,
// colour delay, bits per pixel, dot-pattern mode), seen in the stream it produces.
#include <gtest/gtest.h>

#include "harness.h"

namespace qxtest {
namespace {

// The generator of the dot patterns, as the printer driver defines it.
struct Lcg {
    std::uint32_t state = 1;
    int Next() {
        state = state * 214013u + 2531011u;
        return static_cast<int>((state >> 16) & 0x7FFF);
    }
};

// What a set-up chose, read back from the stream of a probe page: one line 0 whose four
// planes hold 55 at bytes 5, 10 and 20 of a 64-pixel line (1 bit per pixel reaches byte 5
// only, 2 bits byte 10, 4 bits byte 20).
struct Observed {
    int bandHeight = 0;
    int ringSize = 0;
    std::array<Bytes, 4> line;
};

Observed Probe(JobSettings s) {
    Session session;
    session.StartJob(s);
    TestLine line(0);
    for (int p = 0; p < 4; ++p) {
        Bytes b(32, 0);
        b[5] = b[10] = b[20] = 0x55;
        line.Set(p, b, 64, 0, 0);
    }
    Printer printer;
    printer.Take(session.Produce(line));
    if (s.continuousFlag == 1) {
        printer.Take(session.FormFeed(printer.Read(1).bandHeight));
        printer.StartPage(1);
    }
    printer.Take(session.Flush());
    // Read without undoing any delay: a colour block's first row is the band it came with.
    const Printer::Reading read = printer.Read(1);
    EXPECT_TRUE(read.errors.empty()) << read.errors.front();
    Observed o;
    o.bandHeight = read.bandHeight;
    for (const auto& b : read.blocks) {
        o.line[b.plane] = b.lines[0];
        if (b.plane == Y) o.ringSize = static_cast<int>(b.firstRow / read.bandHeight) + 1;
    }
    return o;
}

// The probe line of a plane with `bits` per pixel after dot-pattern mode `mode`.
Bytes Expected(int bits, int mode, Lcg* g) {
    const int visible = bits == 1 ? 1 : bits == 2 ? 2 : 3;
    const int at[] = {5, 10, 20};
    Bytes b(at[visible - 1] + 1, 0);
    for (int i = 0; i < visible; ++i) {
        std::uint8_t v = 0x55;
        if (mode == 1) {  // nibble 5 becomes 5, 7, 13 or 15
            const std::uint8_t alt[] = {5, 7, 13, 15};
            const int h = alt[g->Next() / 8192];
            v = static_cast<std::uint8_t>((h << 4) | alt[g->Next() / 8192]);
        } else if (mode == 3) {  // nibble 5 alternates 11, 14 within a line
            v = 0xBE;
        }
        b[at[i]] = v;
    }
    return b;
}

struct SetUpCase {
    const char* name;
    int quality, media;
    int depthFlag, delayOff1, delayOff2, continuous, resolution;
    int bandHeight, ringSize;
    int bits[4];
    int mode[4];
};

class SetUpTest : public ::testing::TestWithParam<SetUpCase> {};

TEST_P(SetUpTest, SelectsBandsDelayDepthAndPatterns) {
    const SetUpCase& c = GetParam();
    JobSettings s = Settings(c.quality, c.media);
    s.depthFlag = static_cast<std::int16_t>(c.depthFlag);
    s.delayOffFlag1 = static_cast<std::int16_t>(c.delayOff1);
    s.delayOffFlag2 = static_cast<std::int16_t>(c.delayOff2);
    s.continuousFlag = static_cast<std::int16_t>(c.continuous);
    s.resolution = static_cast<std::int16_t>(c.resolution);
    const Observed o = Probe(s);
    EXPECT_EQ(o.bandHeight, c.bandHeight);
    EXPECT_EQ(o.ringSize, c.ringSize);
    Lcg g;
    for (int p = 0; p < 4; ++p)
        EXPECT_EQ(o.line[p], Expected(c.bits[p], c.mode[p], &g)) << "plane " << p;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetUpTest,
    ::testing::Values(
        SetUpCase{"Q0Media0", 0, 0, 1, 0, 0, 0, 600, 16, 1, {1, 4, 4, 4}, {0, 3, 3, 3}},
        SetUpCase{"Q5Media0Delay", 5, 0, 1, 0, 0, 0, 600, 16, 10, {1, 2, 2, 2}, {0, 0, 0, 0}},
        SetUpCase{"Q5Media0Continuous", 5, 0, 1, 0, 0, 1, 600, 8, 19, {1, 2, 2, 2}, {0, 0, 0, 0}},
        SetUpCase{"Q5Media0DelayOff1", 5, 0, 1, 1, 0, 0, 600, 16, 1, {1, 2, 2, 2}, {0, 0, 0, 0}},
        SetUpCase{"Q5Media0DelayOff2", 5, 0, 1, 0, 1, 0, 600, 16, 1, {1, 2, 2, 2}, {0, 0, 0, 0}},
        SetUpCase{"Q15Media7Depth0", 15, 7, 0, 0, 0, 0, 600, 16, 1, {1, 1, 1, 1}, {0, 0, 0, 0}},
        SetUpCase{"Q15Media7Depth1", 15, 7, 1, 0, 0, 0, 600, 16, 1, {1, 1, 2, 2}, {0, 0, 1, 1}},
        SetUpCase{"Q15Media18Depth0", 15, 18, 0, 0, 0, 0, 600, 16, 1, {1, 1, 2, 2}, {0, 0, 1, 1}},
        SetUpCase{
            "Q10Media1DelayOffKept", 10, 1, 1, 1, 1, 0, 600, 16, 10, {1, 2, 2, 2}, {0, 0, 0, 0}},
        SetUpCase{"Q10Media8DelayOff", 10, 8, 1, 1, 0, 0, 600, 16, 1, {1, 2, 2, 2}, {0, 0, 0, 0}},
        SetUpCase{"Q10Media0", 10, 0, 1, 0, 0, 0, 600, 16, 1, {1, 1, 2, 2}, {0, 0, 1, 1}},
        SetUpCase{"OtherQualityRow0", 7, 1, 1, 0, 0, 0, 600, 16, 1, {1, 1, 1, 1}, {0, 0, 0, 0}},
        SetUpCase{"Q0Media21", 0, 21, 1, 0, 0, 0, 600, 16, 1, {1, 2, 2, 2}, {0, 0, 0, 0}},
        SetUpCase{"Resolution300", 99, 0, 1, 0, 0, 0, 300, 8, 1, {1, 1, 1, 1}, {0, 0, 0, 0}},
        SetUpCase{"Resolution360", 99, 0, 1, 0, 0, 0, 360, 1, 1, {1, 1, 1, 1}, {0, 0, 0, 0}},
        SetUpCase{"ContinuousNoDelay", 99, 0, 1, 0, 0, 1, 600, 8, 1, {1, 1, 1, 1}, {0, 0, 0, 0}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Media codes pick table columns: rows 2, 3 and 4 tell the columns apart by the colour
// delay (rows 2 and 3) and by the depth of Y (row 4).
TEST(SetUpTable, MediaCodesSelectColumns) {
    struct Case {
        int media;
        bool delayRow2, delayRow3;
        int row4Bits;
    };
    const Case cases[] = {
        {0, false, true, 4},   {7, true, false, 4},   {8, true, false, 4},   {1, true, true, 4},
        {18, false, false, 4}, {15, false, false, 4}, {22, false, false, 4}, {24, false, false, 4},
        {28, false, false, 4}, {21, false, false, 2}, {16, false, false, 4}, {26, false, false, 2},
        {29, false, false, 2}, {27, false, false, 4}, {99, false, true, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Probe(Settings(10, c.media)).ringSize, c.delayRow2 ? 10 : 1) << c.media;
        EXPECT_EQ(Probe(Settings(5, c.media)).ringSize, c.delayRow3 ? 10 : 1) << c.media;
        const Observed o = Probe(Settings(0, c.media));
        EXPECT_EQ(o.line[Y].size(), c.row4Bits == 4 ? 21u : 11u) << c.media;
    }
}

TEST(SetUpCodes, ModelIdsAndResource) {
    struct Case {
        int model;
        std::uint32_t module;
        std::int16_t status;
    };
    const Case cases[] = {{130, 1, OUT_OK},      {131, 1, OUT_OK},
                          {165, 1, OUT_OK},      {132, 1, OUT_ERR_PARAM},
                          {0, 1, OUT_ERR_PARAM}, {130, 0, OUT_ERR_RESOURCE}};
    for (const Case& c : cases) {
        JobSettings s = Settings(10, 0);
        s.modelId = static_cast<std::int16_t>(c.model);
        s.moduleHandle = c.module ? TableModule() : 0;
        Session a;
        EXPECT_EQ(a.Init(s), c.status) << c.model;
        // OutputInitTwo takes the model id from its argument, not from the settings.
        Session b;
        s.modelId = 1;
        EXPECT_EQ(b.InitTwo(s, c.model), c.status) << c.model;
    }
}

TEST(SetUpCodes, OpenWithoutHandleFailsAndCloseOfNullDoesNothing) {
    EXPECT_EQ(OutputOpen(nullptr), OUT_OPEN_FAILED);
    OutputContext* none = nullptr;
    OutputClose(&none);
    OutputClose(nullptr);
    EXPECT_EQ(none, nullptr);
}

// The first OutputInitPart after OutputInit keeps the job's set-up; the one after a flushed
// page sets the page up again from its own settings.
TEST(SetUpLifecycle, FirstPagePartOnlyClearsInitDone) {
    Session session;
    JobSettings job = Settings(99, 0);  // band height 16
    JobSettings page = job;
    page.resolution = 300;  // band height 8
    ASSERT_EQ(session.Init(job), OUT_OK);
    ASSERT_EQ(session.InitPart(page), OUT_OK);
    TestLine line(0);
    EXPECT_EQ(Joined(session.Produce(line)).back(), 16);
    session.Flush();
    ASSERT_EQ(session.InitPart(page), OUT_OK);
    EXPECT_EQ(Joined(session.Produce(line)).back(), 8);
    session.Flush();
    // A new job frees what the previous one left (the leak check sees it) and starts again.
    ASSERT_EQ(session.Init(job), OUT_OK);
    ASSERT_EQ(session.Init(job), OUT_OK);
    ASSERT_EQ(session.InitPart(job), OUT_OK);
    EXPECT_EQ(Joined(session.Produce(line)).back(), 16);
}

}  // namespace
}  // namespace qxtest
