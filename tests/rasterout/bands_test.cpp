// Band production: page header, band blocks, skips, colour sets and the colour delay.
#include <gtest/gtest.h>

#include "harness.h"

namespace qxtest {
namespace {

const Bytes kLine55{0x00, 0x55, 0x80};  // the encoded line 55
const Bytes kLineAA{0x00, 0xAA, 0x80};  // the encoded line AA

TestLine KLine(int n, std::uint8_t b = 0x55) {
    TestLine l(n);
    l.Set(K, {b});
    return l;
}

// No colour delay, band height 16, 1 bit per pixel.
const JobSettings kPlain = Settings(99, 0);
// Colour delay over a ring of 10, band height 16, Y, M, C at 2 bits per pixel.
const JobSettings kDelayed = Settings(5, 0);

TEST(Bands, FirstLineOfPageGivesPageHeaderOnly) {
    Session s;
    s.StartJob(kPlain);
    TestLine l = KLine(0);
    EXPECT_EQ(s.Produce(l), Pieces{PageHeader(16)});
    TestLine blank(1);  // no plane holds data: the line is added to the band, nothing goes out
    EXPECT_EQ(s.Produce(blank), Pieces{});
    EXPECT_EQ(s.Flush(), (Pieces{kBlackSet, Block({kLine55, BlankLines(15)})}));
}

TEST(Bands, PageBeginningBelowBandZeroSkipsTheBandsAbove) {
    Session s;
    s.StartJob(kPlain);
    TestLine l = KLine(40);
    EXPECT_EQ(s.Produce(l), Pieces{PageHeader(16)});
    EXPECT_EQ(s.Flush(),
              (Pieces{Skip(2), kBlackSet, Block({BlankLines(8), kLine55, BlankLines(7)})}));
}

TEST(Bands, NewBandSendsThePreviousOne) {
    Session s;
    s.StartJob(kPlain);
    TestLine a = KLine(40), b = KLine(41, 0xAA), c = KLine(48);
    s.Produce(a);
    EXPECT_EQ(s.Produce(b), Pieces{});
    EXPECT_EQ(s.Produce(c), (Pieces{Skip(2), kBlackSet,
                                    Block({BlankLines(8), kLine55, kLineAA, BlankLines(6)})}));
    EXPECT_EQ(s.Flush(), (Pieces{Block({kLine55, BlankLines(15)})}));
}

TEST(Bands, ColourSetIsAnnouncedOnChange) {
    Session s;
    s.StartJob(kPlain);
    TestLine both(0);
    both.Set(K, {0x55}).Set(C, {0xAA});
    TestLine black = KLine(16), colour(32);
    colour.Set(M, {0x55});
    s.Produce(both);
    EXPECT_EQ(s.Produce(black), (Pieces{kFourSet, Block({kLine55, BlankLines(15)}), kEmptyBlock,
                                        kEmptyBlock, Block({kLineAA, BlankLines(15)})}));
    EXPECT_EQ(s.Produce(colour), (Pieces{kBlackSet, Block({kLine55, BlankLines(15)})}));
    EXPECT_EQ(s.Flush(), (Pieces{kFourSet, kEmptyBlock, kEmptyBlock,
                                 Block({kLine55, BlankLines(15)}), kEmptyBlock}));
}

// With a ring of 10 the colour planes of band n go out with the black plane of band n + 9.
TEST(Bands, ColourDelayOfTheRing) {
    Session s;
    s.StartJob(kDelayed);
    TestLine c5(5 * 16), k14 = KLine(14 * 16);
    c5.Set(C, {0xAA}, 2);
    EXPECT_EQ(s.Produce(c5), Pieces{PageHeader(16)});
    EXPECT_EQ(s.Produce(k14), Pieces{});  // bands 5 to 13 are blank in K and in the delay
    EXPECT_EQ(s.Flush(), (Pieces{Skip(14), kFourSet, Block({kLine55, BlankLines(15)}), kEmptyBlock,
                                 kEmptyBlock, Block({kLineAA, BlankLines(15)})}));
}

// A jump of more than a ring: the delay drains over ten bands, then the rest is skipped; the
// blank bands met while draining go out in front of the next band with data.
TEST(Bands, JumpBeyondTheRingDrainsThenSkips) {
    Session s;
    s.StartJob(kDelayed);
    TestLine a = KLine(3 * 16), b = KLine(40 * 16, 0xAA);
    s.Produce(a);
    EXPECT_EQ(s.Produce(b),
              (Pieces{Skip(3), kBlackSet, Block({kLine55, BlankLines(15)}), Skip(27)}));
    EXPECT_EQ(s.Flush(), (Pieces{Skip(9), Block({kLineAA, BlankLines(15)})}));
}

TEST(Bands, LongSkipIsSplit) {
    Session s;
    JobSettings oneLineBands = kPlain;
    oneLineBands.resolution = 360;
    s.StartJob(oneLineBands);
    TestLine l = KLine(70000);
    EXPECT_EQ(s.Produce(l), Pieces{PageHeader(1)});
    EXPECT_EQ(s.Flush(),
              (Pieces{Skip(32767), Skip(32767), Skip(4466), kBlackSet, Block({kLine55})}));
}

// While a list is out, every output call is refused and changes nothing.
TEST(Bands, BusyUntilComplete) {
    Session s;
    JobSettings cont = kPlain;
    cont.continuousFlag = 1;
    s.StartJob(cont);
    TestLine a = KLine(0), b = KLine(8, 0xAA);
    LineRecord ra = a.Record(), rb = b.Record();
    OutputList* list = nullptr;
    ASSERT_EQ(OutputProduce(s.handle(), &ra, &list), OUT_OK);
    OutputList* other = nullptr;
    EXPECT_EQ(OutputProduce(s.handle(), &rb, &other), OUT_ERR_BUSY);
    EXPECT_EQ(OutputFlush(s.handle(), &other), OUT_ERR_BUSY);
    EXPECT_EQ(OutputFormFeed(s.handle(), &other, 80), OUT_ERR_BUSY);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(PiecesOf(list), Pieces{PageHeader(8)});
    EXPECT_EQ(OutputComplete(s.handle(), 0), OUT_OK);
    EXPECT_EQ(s.Produce(b), (Pieces{kBlackSet, Block({kLine55, BlankLines(7)})}));
}

}  // namespace
}  // namespace qxtest
