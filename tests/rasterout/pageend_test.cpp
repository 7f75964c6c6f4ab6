// Page and job end: flush, the end-of-page feed, form feed and ring rotation.
#include <gtest/gtest.h>

#include "harness.h"

namespace qxtest {
namespace {

const Bytes kLine55{0x00, 0x55, 0x80};
const Bytes kLineAA{0x00, 0xAA, 0x80};

TEST(Flush, PageWithoutLinesSendsNothing) {
    Session s;
    s.StartJob(Settings(5, 0));
    EXPECT_EQ(s.Flush(), Pieces{});
}

// With a ring of 10 the flush sends ten bands, so that the colour held back reaches the
// printer; the blank bands among them add only to the skip in front of the next data.
TEST(Flush, DrainsTheColourDelay) {
    Session s;
    s.StartJob(Settings(5, 0));
    TestLine l(0);
    l.Set(K, {0x55}).Set(C, {0xAA}, 2);
    s.Produce(l);
    EXPECT_EQ(s.Flush(),
              (Pieces{kBlackSet, Block({kLine55, BlankLines(15)}), Skip(8), kFourSet, kEmptyBlock,
                      kEmptyBlock, kEmptyBlock, Block({kLineAA, BlankLines(15)})}));
}

// The flush frees the bands; the next page sets itself up again and starts with a header.
TEST(Flush, NextPageIsSetUpAgain) {
    Session s;
    const JobSettings job = Settings(5, 0);
    s.StartJob(job);
    for (int page = 0; page < 3; ++page) {
        if (page > 0) {
            ASSERT_EQ(s.InitPart(job), OUT_OK);
        }
        TestLine l(page * 16);
        l.Set(K, {0x55});
        EXPECT_EQ(s.Produce(l), Pieces{PageHeader(16)});
        const Pieces flush = s.Flush();
        EXPECT_EQ(flush.back(), Block({kLine55, BlankLines(15)}));
    }
}

// The end-of-page feed of model 131.
struct FeedCase {
    const char* name;
    int model;  // given to OutputInitTwo; 0: OutputInit with model 131 in the settings
    int quality, media, delayOff2;
    int pageLength, lastDataLine;
    int feed;  // skip of the feed, 0 for none
};

class EndOfPageFeedTest : public ::testing::TestWithParam<FeedCase> {};

TEST_P(EndOfPageFeedTest, AddsFeedAndMarker) {
    const FeedCase& c = GetParam();
    JobSettings s = Settings(c.quality, c.media);
    s.pageLength = c.pageLength;
    s.delayOffFlag2 = static_cast<std::int16_t>(c.delayOff2);
    Session session;
    if (c.model == 0) {
        s.modelId = 131;
        ASSERT_EQ(session.Init(s), OUT_OK);
    } else {
        ASSERT_EQ(session.InitTwo(s, c.model), OUT_OK);
    }
    ASSERT_EQ(session.InitPart(s), OUT_OK);
    TestLine data(c.lastDataLine), later(c.lastDataLine + 1);
    data.Set(K, {0x55});
    session.Produce(data);
    session.Produce(later);  // blank: leaves the last data line alone
    const Pieces flush = session.Flush();
    ASSERT_FALSE(flush.empty());
    Bytes feed = Skip(c.feed);
    feed.insert(feed.end(), kBlackSet.begin(), kBlackSet.end());
    const Bytes marker{0x1B, 0x28, 0x46, 0x02, 0x00, 0x00, 0x80};
    feed.insert(feed.end(), marker.begin(), marker.end());
    if (c.feed != 0) {
        EXPECT_EQ(flush.back(), feed);
    } else {
        EXPECT_NE(flush.back().size(), 20u);
        EXPECT_EQ(Bytes(flush.back().begin(), flush.back().begin() + 3), (Bytes{0x1B, 0x28, 0x46}));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EndOfPageFeedTest,
                         ::testing::Values(FeedCase{"ShortFeed", 131, 15, 0, 0, 29700, 6600, 9},
                                           FeedCase{"LongerFeed", 131, 15, 0, 0, 29700, 5800, 28},
                                           FeedCase{"Quality10", 131, 10, 0, 0, 29700, 6600, 9},
                                           FeedCase{"TooFarFromEnd", 131, 15, 0, 0, 29700, 1000, 0},
                                           FeedCase{"TooCloseToEnd", 131, 15, 0, 0, 29700, 6900, 0},
                                           FeedCase{"ShortPage", 131, 15, 0, 0, 23899, 5000, 0},
                                           FeedCase{"OtherModel", 130, 15, 0, 0, 29700, 6600, 0},
                                           FeedCase{"ModelOnlyInSettings", 0, 15, 0, 0, 29700, 6600,
                                                    0},
                                           FeedCase{"OtherMedia", 131, 15, 7, 0, 29700, 6600, 0},
                                           FeedCase{"OtherQuality", 131, 5, 0, 0, 29700, 6600, 0},
                                           FeedCase{"DelayOff2", 131, 15, 0, 1, 29700, 6600, 0}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(FormFeed, RefusedOutsideContinuousMode) {
    Session s;
    s.StartJob(Settings(5, 0));
    OutputList* list = nullptr;
    EXPECT_EQ(OutputFormFeed(s.handle(), &list, 800), OUT_ERR_PARAM);
    TestLine l(0);
    EXPECT_EQ(s.Produce(l), Pieces{PageHeader(16)});  // nothing was left pending
}

// Continuous mode with a ring of 19 and band height 8: a page of 100 bands whose last data
// lies in band 95. The form feed sends bands 95 to 99; the colour of band 95 stays in the
// rings and goes out with the next page (here the job end) as band 100 + 14 - 19.
TEST(FormFeed, CarriesTheColourDelayIntoTheNextPage) {
    Session s;
    JobSettings job = Settings(5, 0);
    job.continuousFlag = 1;
    s.StartJob(job);
    TestLine top(0), last(95 * 8);
    top.Set(K, {0x55});
    last.Set(K, {0xAA}).Set(C, {0x55}, 2);
    EXPECT_EQ(s.Produce(top), Pieces{PageHeader(8)});
    const Pieces opened = s.Produce(last);
    ASSERT_EQ(opened.size(), 3u);  // band 0 in black, then the skip to band 19
    EXPECT_EQ(opened[2], Skip(76));
    EXPECT_EQ(s.FormFeed(800), (Pieces{PageHeader(8), Skip(18), Block({kLineAA, BlankLines(7)})}));
    ASSERT_EQ(s.InitPart(job), OUT_OK);
    EXPECT_EQ(s.Flush(), (Pieces{PageHeader(8), Skip(13), kFourSet, kEmptyBlock, kEmptyBlock,
                                 kEmptyBlock, Block({kLine55, BlankLines(7)}), Bytes{0x0C}}));
}

TEST(FormFeed, ContinuousWithoutDelayFlushesNothing) {
    Session s;
    JobSettings job = Settings(99, 0);
    job.continuousFlag = 1;
    s.StartJob(job);
    TestLine l(0);
    l.Set(K, {0x55});
    s.Produce(l);
    EXPECT_EQ(s.FormFeed(80), (Pieces{PageHeader(8), kBlackSet, Block({kLine55, BlankLines(7)})}));
    ASSERT_EQ(s.InitPart(job), OUT_OK);
    EXPECT_EQ(s.Flush(), Pieces{});
}

}  // namespace
}  // namespace qxtest

namespace qxtest {
namespace {

// After OutputInitTwo every page's settings refresh the copy the feed reads.
TEST(Flush, EndOfPageFeedReadsEachPagesSettings) {
    Session s;
    JobSettings page = Settings(15, 0);
    page.pageLength = 29700;
    ASSERT_EQ(s.InitTwo(page, 131), OUT_OK);
    const std::size_t feedSize = 20;
    for (int pageLength : {29700, 23899, 29700}) {
        page.pageLength = pageLength;
        ASSERT_EQ(s.InitPart(page), OUT_OK);
        TestLine l(6600);
        l.Set(K, {0x55});
        s.Produce(l);
        const Pieces flush = s.Flush();
        ASSERT_FALSE(flush.empty());
        EXPECT_EQ(flush.back().size() == feedSize, pageLength == 29700) << pageLength;
    }
}

}  // namespace
}  // namespace qxtest
