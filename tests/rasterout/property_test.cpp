// Random pages through every set-up of the table, with and without continuous mode, rebuilt
// from the stream by the stream decoder and compared with the bytes the library was given
// (as it left them: edges cleared and dot patterns substituted in place).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "harness.h"
#include "qxcore/rasterout_table.h"

namespace qxtest {
namespace {

using Sheet = std::map<std::int64_t, std::array<Bytes, 4>>;

// Random line bytes: long runs, zero stretches, pairs and single bytes.
Bytes RandomBytes(std::mt19937& rng, int n) {
    Bytes b;
    while (static_cast<int>(b.size()) < n) {
        const int kind = static_cast<int>(rng() % 4);
        const int len = 1 + static_cast<int>(rng() % (kind == 0 ? 300 : 4));
        const auto v = kind == 1 ? std::uint8_t{0} : static_cast<std::uint8_t>(rng());
        for (int i = 0; i < len && static_cast<int>(b.size()) < n; ++i)
            b.push_back(kind == 3 ? static_cast<std::uint8_t>(rng()) : v);
    }
    return b;
}

// A random plane with the given pixel shift: absent, blank, or data with a random valid range.
void RandomPlane(std::mt19937& rng, TestLine& line, int p, int shift) {
    const int kind = static_cast<int>(rng() % 5);
    if (kind == 0) return;
    const int bytes = 1 + static_cast<int>(rng() % 200);
    Bytes b = kind == 1 ? Bytes(bytes, 0) : RandomBytes(rng, bytes);
    const int width = bytes << shift;
    const int first = rng() % 2 ? static_cast<int>(rng() % (width + 1)) : 0;
    const int trim = rng() % 2 ? static_cast<int>(rng() % (width + 1)) : 0;
    line.Set(p, std::move(b), width, first, trim);
}

// What the printer should get of a plane: the scanned bytes of the line as the library left
// them; nothing outside that range.
Bytes Expected(const TestLine::Plane& pl, int shift) {
    if (!pl.present || pl.firstPixel == pl.width) return {};
    const int begin = std::max(pl.firstPixel >> shift, 0);
    const int end = std::min((pl.width - pl.rightTrim - 1) >> shift, (pl.width - 1) >> shift);
    if (begin > end) return {};
    Bytes b(pl.bytes.begin(), pl.bytes.begin() + end + 1);
    std::fill(b.begin(), b.begin() + begin, 0);
    return Trimmed(b);
}

struct Job {
    int quality, row, media, column, depthFlag, continuous;
};

// The set-up a job asks for: ring size, band height, pixel shift per plane.
struct Layout {
    int ringSize, bandHeight, shift[4];
};

Layout LayoutOf(const Job& job, const JobSettings& s) {
    const std::uint8_t* cell = qxro::resource::kQxTable.data() +
                               (job.row * qxro::resource::kTableColumns + job.column) * 4;
    const bool delay =
        (cell[K] & 0x80) && (s.mediaCode == 1 || (s.delayOffFlag1 != 1 && s.delayOffFlag2 != 1));
    Layout l;
    l.ringSize = !delay ? 1 : job.continuous ? 19 : 10;
    l.bandHeight = (s.resolution == 300 || job.continuous) ? 8 : s.resolution == 600 ? 16 : 1;
    for (int p = 0; p < 4; ++p) {
        const int bits = (job.depthFlag == 0 && job.row == 1 && job.column <= 2) ? 1 : cell[p] & 15;
        l.shift[p] = bits == 1 ? 3 : bits == 2 ? 2 : 1;
    }
    return l;
}

void RunRandomJob(const Job& job, std::uint32_t seed) {
    std::mt19937 rng(seed);
    JobSettings s = Settings(job.quality, job.media);
    s.depthFlag = static_cast<std::int16_t>(job.depthFlag);
    s.continuousFlag = static_cast<std::int16_t>(job.continuous);
    s.delayOffFlag1 = static_cast<std::int16_t>(rng() % 4 == 0);
    s.delayOffFlag2 = static_cast<std::int16_t>(rng() % 4 == 0);
    const int resolutions[] = {600, 300, 360};
    s.resolution = static_cast<std::int16_t>(resolutions[rng() % 3]);
    s.pageLength = 29700;
    const Layout layout = LayoutOf(job, s);
    const int h = layout.bandHeight;

    Session session;
    ASSERT_EQ(session.InitTwo(s, rng() % 2 ? 131 : 130), OUT_OK);
    Printer printer;
    Sheet expected;
    std::int64_t baseBand = 0;  // first band of the page on the joined sheet (continuous)
    const int pages = 1 + static_cast<int>(rng() % 3);
    for (int page = 0; page < pages; ++page) {
        ASSERT_EQ(session.InitPart(s), OUT_OK);
        if (!job.continuous) {
            printer = Printer();
            expected.clear();
        }
        // Continuous pages start at line 0: carried colour is kept only then.
        int n = job.continuous ? 0 : static_cast<int>(rng() % 40);
        const int pageLines = 50 + static_cast<int>(rng() % 600);
        int last = n;
        for (; n < pageLines; n += 1 + static_cast<int>(rng() % (rng() % 8 == 0 ? 200 : 3))) {
            TestLine line(n);
            for (int p = 0; p < 4; ++p) RandomPlane(rng, line, p, layout.shift[p]);
            printer.Take(session.Produce(line));
            for (int p = 0; p < 4; ++p) {
                Bytes e = Expected(line.plane[p], layout.shift[p]);
                if (!e.empty()) expected[baseBand * h + n][p] = std::move(e);
            }
            last = n;
        }
        if (job.continuous) {
            const int pageBands = last / h + 1 + static_cast<int>(rng() % 3);
            printer.Take(session.FormFeed(pageBands * h + static_cast<int>(rng() % h)));
            baseBand += pageBands;
            printer.StartPage(baseBand);
        } else {
            printer.Take(session.Flush());
            const Printer::Reading read = printer.Read(layout.ringSize);
            ASSERT_TRUE(read.errors.empty()) << read.errors.front();
            ASSERT_EQ(read.bandHeight, h);
            EXPECT_EQ(read.sheet, expected) << "page " << page;
        }
    }
    if (job.continuous) {
        ASSERT_EQ(session.InitPart(s), OUT_OK);
        printer.Take(session.Flush());
        const Printer::Reading read = printer.Read(layout.ringSize);
        ASSERT_TRUE(read.errors.empty()) << read.errors.front();
        ASSERT_EQ(read.bandHeight, h);
        EXPECT_EQ(read.formFeeds, layout.ringSize == 1 ? 0 : 1);
        EXPECT_EQ(read.sheet, expected);
    }
}

class RandomPages : public ::testing::TestWithParam<Job> {};

TEST_P(RandomPages, StreamRebuildsThePlanes) {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RunRandomJob(GetParam(), seed * 7919u + static_cast<std::uint32_t>(GetParam().row * 131 +
                                                                           GetParam().column));
        if (HasFailure()) return;
    }
}

std::vector<Job> EverySetUp() {
    const int qualities[] = {99, 15, 10, 5, 0};             // rows 0 to 4
    const int media[] = {0, 7, 1, 18, 15, 21, 16, 26, 27};  // columns 0 to 8
    std::vector<Job> jobs;
    for (int row = 0; row < 5; ++row)
        for (int col = 0; col < 9; ++col)
            for (int depth = 0; depth < 2; ++depth)
                for (int cont = 0; cont < 2; ++cont)
                    jobs.push_back({qualities[row], row, media[col], col, depth, cont});
    return jobs;
}

INSTANTIATE_TEST_SUITE_P(Table, RandomPages, ::testing::ValuesIn(EverySetUp()), [](const auto& tc) {
    const Job& j = tc.param;
    return "Row" + std::to_string(j.row) + "Col" + std::to_string(j.column) + "Depth" +
           std::to_string(j.depthFlag) + (j.continuous ? "Continuous" : "");
});

}  // namespace
}  // namespace qxtest
