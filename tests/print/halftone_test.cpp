// Halftoning for what the printer gets: flat tints and ramps halftoned, run through the raster
// library's own dot-pattern substitution, and measured as the decoder's preview renders them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "context.h"
#include "diffusion.h"
#include "structure.h"

namespace {

using qxprint::PlaneSetup;
using qxprint::detail::ChainShare;
using qxprint::detail::DotInk;
using qxprint::detail::Halftoner;
using qxprint::detail::kFullInk;
using qxprint::detail::WellSpreadRanks;

// A plane as the printer gets it: halftoned rows after the substitution of its pattern mode.
struct Printed {
    std::vector<std::vector<std::uint8_t>> rows;  // unpacked values after substitution
    std::set<int> sent;                           // values the halftoner chose
};

Printed Print(PlaneSetup setup, int width, int height, const std::vector<std::uint16_t>& ink,
              bool rowsVary = false) {
    Halftoner h(width, setup, 2);
    OutputContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.generator = 1;
    Printed out;
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(h.rowBytes()));
    const int perByte = 8 / setup.bits, mask = (1 << setup.bits) - 1;
    for (int y = 0; y < height; ++y) {
        h.Row(ink.data() + (rowsVary ? static_cast<std::size_t>(y) * width : 0), packed.data());
        std::vector<std::uint8_t> before(static_cast<std::size_t>(width));
        for (int x = 0; x < width; ++x)
            before[x] = (packed[x / perByte] >> (8 - setup.bits * (x % perByte + 1))) & mask;
        out.sent.insert(before.begin(), before.end());
        if (setup.patternMode)
            qxro::SubstitutePatterns(packed.data(), h.rowBytes(), setup.patternMode, &ctx);
        std::vector<std::uint8_t> after(static_cast<std::size_t>(width));
        for (int x = 0; x < width; ++x)
            after[x] = (packed[x / perByte] >> (8 - setup.bits * (x % perByte + 1))) & mask;
        out.rows.push_back(after);
    }
    return out;
}

double MeanInk(const Printed& p, int bits) {
    double sum = 0;
    std::size_t n = 0;
    for (const auto& row : p.rows)
        for (std::uint8_t v : row) sum += DotInk(v, bits), ++n;
    return sum / static_cast<double>(n);
}

// Every plane set-up of the raster table (and mode 2, which the table does not use), with the
// values that carry a distinct ink after substitution: in mode 1 a 2-bit value 1 becomes 3
// half of the time, as much ink as value 2, so only 2 and 3 are worth sending.
struct SetupCase {
    PlaneSetup setup;
    std::set<int> values;
};
const SetupCase kSetups[] = {
    {{1, 0}, {0, 1}},           {{2, 0}, {0, 1, 2, 3}},    {{2, 1}, {0, 2, 3}},
    {{4, 0}, {0, 1, 3, 7, 15}}, {{4, 2}, {0, 1, 2, 3, 4}}, {{4, 3}, {0, 1, 2, 4, 6}},
};

// A flat tint prints the ink asked for, after substitution, for every set-up: a 2-bit plane
// in mode 1 asked for the ink of input 200 (55/255) no longer prints about twice as much.
TEST(Halftoning, FlatTintsGiveTheirInkAfterSubstitution) {
    constexpr int kWidth = 256, kHeight = 96;
    for (const SetupCase& c : kSetups) {
        for (const double want : {0.03, 55 / 255.0, 80 / 255.0, 0.5, 0.8, 0.97}) {
            std::vector<std::uint16_t> ink(kWidth, static_cast<std::uint16_t>(want * kFullInk));
            const double got = MeanInk(Print(c.setup, kWidth, kHeight, ink), c.setup.bits);
            EXPECT_NEAR(got, want, 0.012)
                << c.setup.bits << "-bit mode " << c.setup.patternMode << " at " << want;
        }
    }
}

// A ramp from no ink to full uses every level the set-up offers and no other value.
TEST(Halftoning, RampUsesEveryLevel) {
    constexpr int kWidth = 512, kHeight = 16;
    std::vector<std::uint16_t> ramp(kWidth);
    for (int x = 0; x < kWidth; ++x)
        ramp[x] = static_cast<std::uint16_t>(x * kFullInk / (kWidth - 1));
    for (const SetupCase& c : kSetups) {
        EXPECT_EQ(Print(c.setup, kWidth, kHeight, ramp).sent, c.values)
            << c.setup.bits << "-bit mode " << c.setup.patternMode;
    }
}

// No ink and full ink come out pure; packing leaves the bits past the last pixel blank; the
// same rows give the same bytes.
TEST(Halftoning, ExtremesPackingAndRepeatability) {
    for (const SetupCase& c : kSetups) {
        constexpr int kWidth = 13;  // not a whole number of bytes at 2 and 4 bits
        for (const std::uint16_t v : {std::uint16_t{0}, std::uint16_t{kFullInk}}) {
            Halftoner a(kWidth, c.setup, 0), b(kWidth, c.setup, 0);
            std::vector<std::uint16_t> ink(kWidth, v);
            std::vector<std::uint8_t> pa(a.rowBytes()), pb(b.rowBytes());
            for (int y = 0; y < 8; ++y) {
                a.Row(ink.data(), pa.data());
                b.Row(ink.data(), pb.data());
                ASSERT_EQ(pa, pb);
                const int full = a.levels().back().value;
                const int perByte = 8 / c.setup.bits;
                for (int x = 0; x < a.rowBytes() * perByte; ++x) {
                    const int got = (pa[x / perByte] >> (8 - c.setup.bits * (x % perByte + 1))) &
                                    ((1 << c.setup.bits) - 1);
                    EXPECT_EQ(got, x < kWidth && v ? full : 0) << "pixel " << x;
                }
            }
        }
    }
}

// Four planes of different set-ups, and their ink: blank stretches (taken a run at a time,
// one across the end of a stretch of pixels), full cover, ramps, a width that is no whole
// number of runs. Each plane also has blank rows of its own below ink, at other rows than the
// others' (alone it owes ink there at first, then nothing; together the others' ink makes
// those rows full passes), then rows where it alone has ink (together it goes alone there),
// and at the end every plane is blank.
constexpr int kFourWidth = 1203, kFourHeight = 116;
const std::array<PlaneSetup, 4> kFourSetups = {PlaneSetup{1, 0}, PlaneSetup{2, 1}, PlaneSetup{4, 3},
                                               PlaneSetup{2, 0}};

std::array<std::vector<std::uint16_t>, 4> FourPlaneInk() {
    constexpr int kWidth = kFourWidth, kHeight = kFourHeight;
    std::array<std::vector<std::uint16_t>, 4> ink;
    for (int p = 0; p < 4; ++p) {
        ink[p].resize(static_cast<std::size_t>(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const bool alone = y >= 60 + 12 * p && y < 66 + 12 * p;
                const bool blankRow =
                    (y >= 6 + 6 * p && y < 26 + 6 * p) || (y >= 48 && !alone) || y >= kHeight - 8;
                const bool blank = blankRow || (x >= 20 + 9 * p && x < 90) || (x >= 505 && x < 530),
                           full = x >= 160 && x < 170 + p;
                ink[p][static_cast<std::size_t>(y) * kWidth + x] = static_cast<std::uint16_t>(
                    blank  ? 0
                    : full ? kFullInk
                           : (x * 311 + y * 97 + p * 4001) % (kFullInk + 1));
            }
    }
    return ink;
}

// Four planes diffused together give each plane the values it gets alone.
TEST(Halftoning, FourPlanesTogetherAsEachAlone) {
    constexpr int kWidth = kFourWidth, kHeight = kFourHeight;
    const std::array<PlaneSetup, 4>& setups = kFourSetups;
    const std::array<std::vector<std::uint16_t>, 4> ink = FourPlaneInk();
    Halftoner together(kWidth, setups);
    std::vector<Halftoner> alone;
    for (int p = 0; p < 4; ++p) alone.emplace_back(kWidth, setups[p], p);
    std::vector<std::uint8_t> packed[4], single(kWidth);
    for (int p = 0; p < 4; ++p) packed[p].resize(static_cast<std::size_t>(together.rowBytes(p)));
    for (int y = 0; y < kHeight; ++y) {
        const std::uint16_t* rows[4];
        std::uint8_t* out[4];
        for (int p = 0; p < 4; ++p) {
            rows[p] = &ink[p][static_cast<std::size_t>(y) * kWidth];
            out[p] = packed[p].data();
        }
        together.Row(rows, out);
        for (int p = 0; p < 4; ++p) {
            alone[p].Row(rows[p], single.data());
            ASSERT_TRUE(std::equal(packed[p].begin(), packed[p].end(), single.begin()))
                << "plane " << p << " row " << y;
        }
    }
}

// One plane's rows on several threads at once (each row behind the row above, a stretch of
// pixels at a time) give the values of the rows one after another: rows wider than a stretch,
// blank rows after ink and after blank rows, full cover, every kind of plane.
TEST(Halftoning, RowsOnSeveralThreadsAsOneAfterAnother) {
    constexpr int kWidth = 1300, kHeight = 96, kThreads = 4;
    std::vector<std::uint16_t> ink(static_cast<std::size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            ink[static_cast<std::size_t>(y) * kWidth + x] =
                static_cast<std::uint16_t>((y / 8) % 3 == 2 ? 0
                                           : x > 1100       ? kFullInk
                                                            : (x * 37 + y * 911) % (kFullInk + 1));
    for (const SetupCase& c : kSetups) {
        Halftoner one(kWidth, c.setup, 1), several(kWidth, c.setup, 1, kThreads);
        const std::size_t bytes = static_cast<std::size_t>(one.rowBytes());
        std::vector<std::uint8_t> expected(bytes * kHeight), got(bytes * kHeight);
        for (int y = 0; y < kHeight; ++y)
            one.Row(&ink[static_cast<std::size_t>(y) * kWidth], &expected[bytes * y]);
        std::atomic<int> next{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                for (int y; (y = next++) < kHeight;)
                    several.RowAt(y, &ink[static_cast<std::size_t>(y) * kWidth], &got[bytes * y]);
            });
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(got, expected) << c.setup.bits << "-bit mode " << c.setup.patternMode;
    }
}

// The four planes' rows on several threads at once, in groups of rows of every size, give the
// values of the rows one after another, whichever rows go alone or are left out as blank.
TEST(Halftoning, FourPlaneRowsOnSeveralThreadsAsOneAfterAnother) {
    constexpr int kThreads = 4;
    const std::array<std::vector<std::uint16_t>, 4> ink = FourPlaneInk();
    Halftoner one(kFourWidth, kFourSetups), several(kFourWidth, kFourSetups, kThreads);
    std::array<std::vector<std::uint8_t>, 4> expected, got;
    for (int p = 0; p < 4; ++p) {
        expected[p].resize(static_cast<std::size_t>(one.rowBytes(p)) * kFourHeight);
        got[p].resize(expected[p].size());
    }
    auto rowOf = [&](int y, std::array<std::vector<std::uint8_t>, 4>& out,
                     const std::uint16_t* rows[4], std::uint8_t* packed[4]) {
        for (int p = 0; p < 4; ++p) {
            rows[p] = &ink[p][static_cast<std::size_t>(y) * kFourWidth];
            packed[p] = &out[p][static_cast<std::size_t>(one.rowBytes(p)) * y];
        }
    };
    for (int y = 0; y < kFourHeight; ++y) {
        const std::uint16_t* rows[4];
        std::uint8_t* packed[4];
        rowOf(y, expected, rows, packed);
        one.Row(rows, packed);
    }
    std::mutex taking;  // groups of rows are taken in order
    int next = 0, groups = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (;;) {
                int y, count;
                {
                    std::lock_guard<std::mutex> lock(taking);
                    y = next;
                    count = std::min(1 + groups++ % Halftoner::kGroupRows, kFourHeight - y);
                    next += count;
                }
                if (count <= 0) return;
                Halftoner::RowPlanes group[Halftoner::kGroupRows];
                for (int i = 0; i < count; ++i) {
                    const std::uint16_t* rows[4];
                    std::uint8_t* packed[4];
                    rowOf(y + i, got, rows, packed);
                    std::copy(rows, rows + 4, group[i].ink);
                    std::copy(packed, packed + 4, group[i].packed);
                }
                several.RowsAt(y, count, group);
            }
        });
    for (std::thread& t : threads) t.join();
    for (int p = 0; p < 4; ++p) EXPECT_EQ(got[p], expected[p]) << "plane " << p;
}

// The measure of lined-up dots: dots along a row (or a diagonal) all count, and as many dots
// in a well-spread order hardly any.
TEST(TintStructure, ChainsOfDotsAndWellSpreadDots) {
    constexpr int kSide = 128;
    std::vector<std::uint8_t> rows(kSide * kSide, 0), diagonal(kSide * kSide, 0),
        spread(kSide * kSide, 0);
    const std::vector<int> ranks = WellSpreadRanks(kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * kSide + x;
            rows[at] = y % 8 == 0 && x % 6 == 0;  // 2 % of the pixels, every 6th of a row
            diagonal[at] = (x - y + kSide) % 50 == 0 && y % 2 == 0;
            spread[at] = ranks[at] < kSide * kSide / 50;
        }
    EXPECT_EQ(ChainShare(rows, kSide, kSide), 1.0);
    EXPECT_GT(ChainShare(diagonal, kSide, kSide), 0.95);  // short lines at the corners
    EXPECT_LT(ChainShare(spread, kSide, kSide), 0.1);
    std::vector<int> sorted = ranks;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < kSide * kSide; ++i) ASSERT_EQ(sorted[i], i);
}

// The diffusion's stir tile is the well-spread order it is made from.
TEST(TintStructure, StirTileIsTheWellSpreadOrder) {
    constexpr int kSide = 128;
    static const std::int8_t kTile[kSide][kSide] = {
#include "stirtile.inc"
    };
    const std::vector<int> ranks = WellSpreadRanks(kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            ASSERT_EQ(kTile[y][x], ranks[y * kSide + x] / (kSide * kSide / 256) - 128)
                << x << ", " << y;
}

// Light and dark flat tints spread their dots: in tints of 1 to 20 % and of 80 to 99 % ink of
// every kind of plane, few dots (or holes) line up, where plain diffusion puts many in rows,
// most of all in tints just past a level.
TEST(TintStructure, LightAndDarkTintsDoNotLineUp) {
    constexpr int kWidth = 256, kHeight = 288, kSkip = 32;  // rows while the errors build up
    for (const SetupCase& c : kSetups) {
        double worst = 0, sum = 0;
        int worstTint = 0, tints = 0;
        for (int tint = 1; tint <= 99; tint = tint == 20 ? 80 : tint + 1) {
            std::vector<std::uint16_t> ink(kWidth,
                                           static_cast<std::uint16_t>(tint * kFullInk / 100));
            const Printed p = Print(c.setup, kWidth, kHeight, ink);
            std::vector<std::uint8_t> values;
            for (int y = kSkip; y < kHeight; ++y)
                values.insert(values.end(), p.rows[y].begin(), p.rows[y].end());
            const double share = ChainShare(values, kWidth, kHeight - kSkip);
            sum += share, ++tints;
            if (share > worst) worst = share, worstTint = tint;
        }
        EXPECT_LT(worst, 0.2) << c.setup.bits << "-bit mode " << c.setup.patternMode << " at "
                              << worstTint << " %";
        EXPECT_LT(sum / tints, 0.12) << c.setup.bits << "-bit mode " << c.setup.patternMode;
    }
}

}  // namespace
