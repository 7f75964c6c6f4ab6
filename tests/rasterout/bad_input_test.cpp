// Calls outside the design and the fixed capacities: every one returns a code and leaves the
// context safe to close. Allocation failures, injected at every point in turn, likewise.
#include <gtest/gtest.h>

#include <random>

#include "harness.h"
#include "qxcore/rasterout_testing.h"

namespace qxtest {
namespace {

TEST(BadInput, NullHandleVariableOrArguments) {
    OutputContext* none = nullptr;
    const JobSettings s = Settings(5, 0);
    TestLine l(0);
    LineRecord r = l.Record();
    OutputList* list = nullptr;
    for (OutputContext** h : {static_cast<OutputContext**>(nullptr), &none}) {
        EXPECT_EQ(OutputInit(h, &s), OUT_ERR_PARAM);
        EXPECT_EQ(OutputInitTwo(h, &s, 131), OUT_ERR_PARAM);
        EXPECT_EQ(OutputInitPart(h, &s), OUT_ERR_PARAM);
        EXPECT_EQ(OutputProduce(h, &r, &list), OUT_ERR_PARAM);
        EXPECT_EQ(OutputFlush(h, &list), OUT_ERR_PARAM);
        EXPECT_EQ(OutputFormFeed(h, &list, 80), OUT_ERR_PARAM);
        EXPECT_EQ(OutputComplete(h, 0), OUT_ERR_PARAM);
        OutputClose(h);
    }
    Session session;
    session.StartJob(s);
    EXPECT_EQ(OutputInit(session.handle(), nullptr), OUT_ERR_PARAM);
    EXPECT_EQ(OutputProduce(session.handle(), nullptr, &list), OUT_ERR_PARAM);
    EXPECT_EQ(OutputProduce(session.handle(), &r, nullptr), OUT_ERR_PARAM);
    EXPECT_EQ(OutputFlush(session.handle(), nullptr), OUT_ERR_PARAM);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(session.Produce(l), Pieces{PageHeader(16)});  // the context is unharmed
}

// Output calls need a set-up page: before any set-up, after a page set-up that failed, and
// after a flush freed the rings.
TEST(BadInput, OutputWithoutSetUp) {
    TestLine l(0);
    LineRecord r = l.Record();
    OutputList* list = nullptr;
    auto refused = [&](Session& s) {
        EXPECT_EQ(OutputProduce(s.handle(), &r, &list), OUT_ERR_PARAM);
        EXPECT_EQ(OutputFlush(s.handle(), &list), OUT_ERR_PARAM);
        EXPECT_EQ(OutputComplete(s.handle(), 0), OUT_OK);
    };
    Session opened;
    refused(opened);
    EXPECT_EQ(opened.InitPart(Settings(5, 0)), OUT_ERR_PARAM);  // no job started
    refused(opened);

    Session noTable;
    JobSettings s = Settings(5, 0);
    s.moduleHandle = 0;
    EXPECT_EQ(noTable.Init(s), OUT_ERR_RESOURCE);
    refused(noTable);

    Session flushed;
    flushed.StartJob(Settings(5, 0));
    flushed.Flush();
    refused(flushed);
    EXPECT_EQ(list, nullptr);
}

TEST(BadInput, LineNumbersAndPageLengths) {
    Session s;
    JobSettings cont = Settings(5, 0);
    cont.continuousFlag = 1;
    s.StartJob(cont);
    TestLine negative(-1), a(80), earlier(40);
    negative.Set(K, {0x55});
    a.Set(K, {0x55});
    earlier.Set(K, {0x55});
    LineRecord rn = negative.Record(), re = earlier.Record();
    OutputList* list = nullptr;
    EXPECT_EQ(OutputProduce(s.handle(), &rn, &list), OUT_ERR_PARAM);
    s.Produce(a);
    // A line of a band above the one being filled would overwrite a band not yet sent.
    EXPECT_EQ(OutputProduce(s.handle(), &re, &list), OUT_ERR_PARAM);
    EXPECT_EQ(OutputFormFeed(s.handle(), &list, -8), OUT_ERR_PARAM);
    EXPECT_EQ(list, nullptr);
    TestLine same(81);
    same.Set(K, {0x55});
    EXPECT_EQ(s.Produce(same), Pieces{});
}

// A range reaching outside the line is cut to the line: nothing before byte 0 or after the
// last byte of the width is read or written.
TEST(BadInput, ValidRangeOutsideTheLine) {
    struct Case {
        int firstPixel, rightTrim;
    };
    for (const Case c : {Case{-5, -40}, Case{0, -40}, Case{-9, 0}}) {
        Session s;
        s.StartJob(Settings(99, 0));
        TestLine l(0);
        l.Set(K, {0x81, 0x00}, 16, c.firstPixel, c.rightTrim);
        Printer printer;
        printer.Take(s.Produce(l));
        printer.Take(s.Flush());
        const Printer::Reading read = printer.Read(1);
        ASSERT_EQ(read.blocks.size(), 1u);
        EXPECT_EQ(read.blocks[0].lines[0], (Bytes{0x81})) << c.firstPixel << " " << c.rightTrim;
    }
}

// A band that would outgrow its node fails the call; the context then refuses output until
// it is set up again, and closes cleanly.
TEST(BadInput, BandOutgrowingItsNode) {
    Session s;
    JobSettings cont = Settings(5, 0);  // ring of 19 nodes of 11,264 bytes
    cont.continuousFlag = 1;
    s.StartJob(cont);
    std::mt19937 rng(7);
    std::int16_t status = OUT_OK;
    int line = 0;
    for (; line < 8 && status == OUT_OK; ++line) {
        Bytes b(4000);
        for (auto& x : b) x = static_cast<std::uint8_t>(rng() | 1);
        TestLine l(line);
        l.Set(K, b);
        LineRecord r = l.Record();
        OutputList* list = nullptr;
        status = OutputProduce(s.handle(), &r, &list);
        if (status == OUT_OK) {
            EXPECT_EQ(OutputComplete(s.handle(), 0), OUT_OK);
        }
    }
    EXPECT_EQ(status, OUT_ERR_RESOURCE);
    EXPECT_EQ(line, 3);  // two lines of about 4,000 bytes fit, the third does not
    TestLine next(line);
    LineRecord r = next.Record();
    OutputList* list = nullptr;
    EXPECT_EQ(OutputProduce(s.handle(), &r, &list), OUT_ERR_PARAM);
    ASSERT_EQ(s.Init(cont), OUT_OK);  // a new job works again
    ASSERT_EQ(s.InitPart(cont), OUT_OK);
    EXPECT_EQ(s.Produce(next), Pieces{PageHeader(8)});
}

// A skip longer than one list can carry (80 pieces of 32,767 bands) fails the call.
TEST(BadInput, SkipBeyondOneList) {
    JobSettings oneLineBands = Settings(99, 0);
    oneLineBands.resolution = 360;
    for (int bands : {32767 * 78, 32767 * 78 + 1}) {
        Session s;
        s.StartJob(oneLineBands);
        TestLine l(bands);
        l.Set(K, {0x55});
        s.Produce(l);
        OutputList* list = nullptr;
        // 78 skips, the colour set and the block fit in 80 pieces; one more skip does not.
        const std::int16_t st = OutputFlush(s.handle(), &list);
        EXPECT_EQ(st, bands == 32767 * 78 ? OUT_OK : OUT_ERR_RESOURCE);
        if (st == OUT_OK) {
            EXPECT_EQ(list->count, 80);
        }
        EXPECT_EQ(OutputComplete(s.handle(), 0), OUT_OK);
    }
}

// A job of two pages with colour delay and skips, driven to its end; returns the joined
// stream, or stops at the first failed call and returns its status.
struct JobResult {
    std::int16_t status = OUT_OK;
    Bytes stream;
};

JobResult RunJob() {
    JobResult out;
    OutputContext* h = nullptr;
    const JobSettings s = Settings(5, 0);
    auto step = [&](std::int16_t st, OutputList* list) {
        if (st != OUT_OK) {
            out.status = st;
            return false;
        }
        if (list != nullptr) {
            const Bytes b = Joined(PiecesOf(list));
            out.stream.insert(out.stream.end(), b.begin(), b.end());
            OutputComplete(&h, 0);
        }
        return true;
    };
    const std::int16_t opened = OutputOpen(&h);
    if (opened != OUT_OPEN_OK) {
        out.status = opened;
    } else if (step(OutputInitTwo(&h, &s, 131), nullptr)) {
        for (int page = 0; page < 2 && out.status == OUT_OK; ++page) {
            if (!step(OutputInitPart(&h, &s), nullptr)) break;
            for (int n : {0, 5, 40, 41, 300, 301, 2000}) {
                TestLine l(n);
                l.Set(K, {0x55, 0x00, 0x0F}).Set(Y, {0x22}, 2).Set(C, {0x11, 0x11}, 2);
                LineRecord r = l.Record();
                OutputList* list = nullptr;
                const std::int16_t st = OutputProduce(&h, &r, &list);
                if (!step(st, list)) break;
            }
            OutputList* list = nullptr;
            if (out.status != OUT_OK) break;
            const std::int16_t st = OutputFlush(&h, &list);
            step(st, list);
        }
    }
    OutputClose(&h);
    return out;
}

// Every allocation of the job is made to fail in turn: each failure is reported with the
// library's code, nothing leaks, and a job with no failure gives the full stream.
TEST(FaultInjection, EveryAllocationFailure) {
    qxRasteroutFaultInject(QX_FAULT_RASTEROUT_ALLOC, 0);
    const JobResult clean = RunJob();
    ASSERT_EQ(clean.status, OUT_OK);
    const std::int32_t allocations = qxRasteroutFaultInject(QX_FAULT_RASTEROUT_ALLOC, 0);
    ASSERT_GT(allocations, 20);
    for (std::int32_t n = 1;; ++n) {
        qxRasteroutFaultInject(QX_FAULT_RASTEROUT_ALLOC, n);
        const JobResult r = RunJob();
        const std::int32_t counted = qxRasteroutFaultInject(QX_FAULT_RASTEROUT_ALLOC, 0);
        if (counted < n) {
            EXPECT_EQ(r.status, OUT_OK);
            EXPECT_EQ(r.stream, clean.stream);
            EXPECT_EQ(n, allocations + 1);
            break;
        }
        EXPECT_TRUE(r.status == OUT_OPEN_FAILED || r.status == OUT_ERR_RESOURCE)
            << "allocation " << n << " gave " << r.status;
    }
}

TEST(FaultInjection, UnknownKind) { EXPECT_EQ(qxRasteroutFaultInject(1, 0), -1); }

}  // namespace
}  // namespace qxtest

namespace qxtest {
namespace {

// A page set up while the previous one was never flushed: its bands are freed first (the
// leak check of the sanitizer build sees the difference) and the new page starts afresh.
TEST(BadInput, PageSetUpWithoutFlush) {
    Session s;
    const JobSettings job = Settings(5, 0);
    s.StartJob(job);
    TestLine l(0);
    l.Set(K, {0x55});
    s.Produce(l);
    ASSERT_EQ(s.InitPart(job), OUT_OK);
    EXPECT_EQ(s.Produce(l), Pieces{PageHeader(16)});
}

}  // namespace
}  // namespace qxtest
