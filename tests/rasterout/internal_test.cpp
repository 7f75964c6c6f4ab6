// The pieces that the exports cannot reach or cannot show: dot-pattern mode 2, which no cell
// of the table selects, and the room the line encoder is given, which must never be
// exceeded whatever the bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "context.h"
#include "linecode.h"

namespace {

OutputContext FreshContext() {
    OutputContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.generator = 1;
    return ctx;
}

// Mode 2 turns value v into a pattern with v bits set (1 to 4), drawn at random; values of 5
// or more become 0 and draw nothing. Draws 41, 18467, 6334, 26500 pick alternatives 0, 2, 0, 3
// of four and 0, 3, 1, 4 of six.
TEST(DotPatterns, Mode2) {
    struct Case {
        std::vector<std::uint8_t> in, out;
    };
    const Case cases[] = {
        {{0x11, 0x11}, {0x14, 0x18}}, {{0x22, 0x22}, {0x39, 0x6A}},
        {{0x33, 0x33}, {0x7D, 0x7E}}, {{0x44}, {0xFF}},
        {{0x5F, 0x91}, {0x00, 0x01}},  // only the last nibble draws (41: alternative 0)
        {{0x40, 0x04}, {0xF0, 0x0F}},
    };
    for (const Case& c : cases) {
        OutputContext ctx = FreshContext();
        std::vector<std::uint8_t> b = c.in;
        qxro::SubstitutePatterns(b.data(), static_cast<int>(b.size()), 2, &ctx);
        EXPECT_EQ(b, c.out);
    }
}

// Random lines of every kind never need more room than MaxLineCodeLength says.
TEST(LineCode, RoomIsNeverExceeded) {
    std::mt19937 rng(3);
    std::vector<std::uint8_t> out(70000);
    for (int trial = 0; trial < 3000; ++trial) {
        const int n = 1 + static_cast<int>(rng() % 4000);
        std::vector<std::uint8_t> line(n);
        const int style = trial % 4;
        for (int i = 0; i < n; ++i) {
            switch (style) {
                case 0:
                    line[i] = static_cast<std::uint8_t>(rng());
                    break;  // literals
                case 1:
                    line[i] = static_cast<std::uint8_t>((i / 2) % 2 ? 0x55 : 0xAA);
                    break;
                case 2:
                    line[i] = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() : 7);
                    break;
                default:
                    line[i] = static_cast<std::uint8_t>((i % 128 < 126) ? i : 0x33);
                    break;
            }
        }
        const int first = static_cast<int>(rng() % n);
        std::memset(line.data(), 0, first);
        line[first] |= 1;
        line[n - 1] |= 1;
        const int written = qxro::EncodeLine(out.data(), line.data(), first, n - 1, false);
        ASSERT_LE(written, qxro::MaxLineCodeLength(first, n - 1)) << "trial " << trial;
    }
}

}  // namespace
