// The pieces that the exports cannot reach or cannot show: dot-pattern mode 2, which no cell
// of the table selects, and the room the line encoder is given, which must never be
// exceeded whatever the bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "context.h"
#include "linecode.h"
#include "scan.h"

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

// The dot patterns as the substitution states them, one nibble at a time (high, then low):
// modes 1 and 2 draw index NextRandom() / (32767 / count + 1) among a value's alternatives
// when it has more than one; mode 3 gives values 1, 3 and 5 their two patterns in turn within
// a call, values of 7 or more nothing. The oracle for the library's tables.
struct PlainPatterns {
    std::uint32_t generator;
    bool alternation[7] = {};

    int Next() {
        generator = generator * 214013u + 2531011u;
        return static_cast<int>((generator >> 16) & 0x7FFF);
    }
    int Nibble(int v, int mode) {
        static const std::vector<std::vector<int>> kMode1 = {
            {0}, {1, 3},  {2},  {3},  {4, 12}, {5, 7, 13, 15}, {6, 14}, {7, 15},
            {8}, {9, 11}, {10}, {11}, {12},    {13, 15},       {14},    {15}};
        static const std::vector<std::vector<int>> kMode2 = {
            {0}, {1, 2, 4, 8}, {3, 6, 5, 9, 10, 12}, {7, 11, 13, 14}, {15}};
        static const int kFirst[7] = {0, 1, 5, 3, 7, 11, 15};
        static const int kSecond[7] = {0, 4, 5, 6, 7, 14, 15};
        if (mode == 3) {
            if (v > 6) return 0;
            const int pattern = alternation[v] ? kSecond[v] : kFirst[v];
            if (v == 1 || v == 3 || v == 5) alternation[v] = !alternation[v];
            return pattern;
        }
        const auto& table = mode == 1 ? kMode1 : kMode2;
        if (v >= static_cast<int>(table.size())) return 0;
        const auto& alt = table[v];
        if (alt.size() == 1) return alt[0];
        const int count = static_cast<int>(alt.size());
        return alt[Next() / (32767 / count + 1)];
    }
    void Substitute(std::vector<std::uint8_t>* bytes, int mode) {
        std::fill(std::begin(alternation), std::end(alternation), false);
        for (auto& b : *bytes) {
            const int h = Nibble(b >> 4, mode);
            b = static_cast<std::uint8_t>(h << 4 | Nibble(b & 0x0F, mode));
        }
    }
};

// Every byte value in every mode, behind every alternation state of mode 3 and at many
// generator states, and random lines of every length across the library's vector and draw
// blocks (with the generator carried from line to line, and set anew now and then): for every form
// of the substitution this processor runs, the bytes, the generator and the alternation state left
// behind are those of the plain substitution.
TEST(DotPatterns, EveryModeMatchesThePlainSubstitution) {
    std::vector<qxro::PatternSubstitution> forms{qxro::BaselineSubstitution()};
    if (qxro::PatternSubstitution wide = qxro::WideSubstitution()) forms.push_back(wide);
    std::printf("substitutions tested: %zu form(s)\n", forms.size());
    for (std::size_t form = 0; form < forms.size(); ++form) {
        const qxro::PatternSubstitution substitute = forms[form];
        OutputContext ctx = FreshContext();
        auto check = [&](const std::vector<std::uint8_t>& line, int mode, PlainPatterns* plain) {
            ctx.generator = plain->generator;
            std::vector<std::uint8_t> got = line, want = line;
            substitute(got.data(), static_cast<int>(got.size()), mode, &ctx);
            plain->Substitute(&want, mode);
            ASSERT_EQ(got, want) << "form " << form << ", mode " << mode << ", line of "
                                 << line.size();
            ASSERT_EQ(ctx.generator, plain->generator) << "mode " << mode;
            for (int v : {1, 3, 5})
                ASSERT_EQ(ctx.alternation[v] != 0, plain->alternation[v]) << "value " << v;
        };
        PlainPatterns plain{1};
        for (int mode = 1; mode <= 3; ++mode)
            for (int b = 0; b < 256; ++b)
                for (int state = 0; state < 8; ++state) {
                    // Bytes 0x10, 0x30, 0x50 toggle values 1, 3, 5 in mode 3 (and draw in 1, 2).
                    std::vector<std::uint8_t> line;
                    for (int bit = 0; bit < 3; ++bit)
                        if (state >> bit & 1)
                            line.push_back(static_cast<std::uint8_t>(0x10 + 0x20 * bit));
                    line.push_back(static_cast<std::uint8_t>(b));
                    line.push_back(static_cast<std::uint8_t>(b ^ 0x11));
                    check(line, mode, &plain);
                }
        std::mt19937 rng(17);
        for (int trial = 0; trial < 900; ++trial) {
            const int mode = 1 + trial / 100 % 3;  // runs of lines in one mode
            const int n = trial < 300 ? trial % 100 : static_cast<int>(rng() % 3000);
            // Now and then the generator is set anew, as a page set-up does.
            if (trial % 7 == 0) plain.generator = static_cast<std::uint32_t>(rng());
            std::vector<std::uint8_t> line(static_cast<std::size_t>(n));
            // The values real pages carry (many toggles), any byte, and stretches of bytes that
            // draw nothing (0x00, 0x23, 0xFF in mode 1) between ones that draw.
            const int style = trial % 3;
            for (std::size_t k = 0; k < line.size(); ++k) {
                const std::uint8_t quiet[] = {0x00, 0x23, 0xFF};
                line[k] = static_cast<std::uint8_t>(style == 0     ? (rng() % 7) << 4 | rng() % 7
                                                    : style == 1   ? rng()
                                                    : (k / 40) % 2 ? quiet[rng() % 3]
                                                                   : rng());
            }
            check(line, mode, &plain);
        }
    }
}

// The first and last non-blank byte are found wherever they lie against the 8- and 64-byte
// steps of the blank-byte scan, from range starts on and off those steps; a line without
// them is blank.
TEST(LineAnalysis, FindsNonBlankBytesAcrossScanSteps) {
    OutputContext ctx = FreshContext();
    ctx.bandHeight = 16;
    for (auto& plane : ctx.planes) plane.pixelShift = 3;
    for (const int n : {1, 7, 8, 9, 15, 63, 64, 65, 71, 127, 128, 129, 200}) {
        std::vector<std::uint8_t> bytes(n + 8, 0xFF);  // bytes past the line are never read
        LineRecord rec;
        std::memset(&rec, 0, sizeof rec);
        rec.plane[0].data = bytes.data();
        rec.plane[0].width = static_cast<std::int16_t>(8 * n);
        for (int first = 0; first < n; ++first) {
            for (int last = first; last < n; ++last) {
                for (const int start : {0, first % 9, first}) {
                    std::fill(bytes.begin(), bytes.begin() + n, 0);
                    bytes[first] |= 0x01;
                    bytes[last] |= 0x80;
                    rec.plane[0].firstPixel = static_cast<std::int16_t>(8 * start);
                    qxro::AnalyseLine(&ctx, &rec);
                    const auto& s = ctx.planes[0].current;
                    ASSERT_EQ(s.blank, -2) << n << " " << first << " " << last << " " << start;
                    ASSERT_EQ(s.firstByte, first) << n << " " << last << " " << start;
                    ASSERT_EQ(s.lastByte, last) << n << " " << first << " " << start;
                }
            }
        }
        std::fill(bytes.begin(), bytes.begin() + n, 0);
        rec.plane[0].firstPixel = 0;
        qxro::AnalyseLine(&ctx, &rec);
        EXPECT_EQ(ctx.planes[0].current.blank, 1) << n;
    }
}

// Every form of the byte scans this processor runs (16-byte vectors, and 32-byte vectors
// where it has them) finds the first and last non-zero byte of a range against a byte loop,
// for ranges starting and ending on and off the 64- and 128-byte steps.
TEST(LineAnalysis, EveryScanFormFindsWhatAByteLoopFinds) {
    std::vector<const qxro::ByteScan*> forms{&qxro::BaselineScan()};
    if (const qxro::ByteScan* wide = qxro::WideScan()) forms.push_back(wide);
    std::printf("byte scans tested: %zu form(s)\n", forms.size());
    std::mt19937 rng(5);
    std::vector<std::uint8_t> d(700);
    for (int trial = 0; trial < 20000; ++trial) {
        std::fill(d.begin(), d.end(), 0);
        const int a = static_cast<int>(rng() % 300);
        const int b = a + static_cast<int>(rng() % 400);
        const int marks = static_cast<int>(rng() % 3);
        for (int m = 0; m < marks; ++m)
            d[rng() % d.size()] = static_cast<std::uint8_t>(1 + rng() % 255);
        int first = a, last = b - 1;
        while (first < b && d[first] == 0) ++first;
        while (last >= a && d[last] == 0) --last;
        for (const qxro::ByteScan* scan : forms) {
            ASSERT_EQ(scan->first(d.data(), a, b), first) << a << " " << b;
            ASSERT_EQ(scan->last(d.data(), a, b), last) << a << " " << b;
        }
    }
}

// The run encoder as the line code states it, one run at a time: the oracle for the encoder,
// which looks at eight bytes at a time and copies literals whole.
std::vector<std::uint8_t> PlainRuns(const std::vector<std::uint8_t>& src) {
    std::vector<std::uint8_t> out;
    std::size_t literal = SIZE_MAX;  // index of the open literal's header
    for (std::size_t i = 0; i < src.size();) {
        const std::uint8_t c = src[i];
        int r = 1;
        while (i + r < src.size() && src[i + r] == c) ++r;
        i += r;
        if (literal != SIZE_MAX && r <= 2) {
            if (r == 2 && out[literal] + 3 > 127) {
                literal = out.size();
                out.push_back(0xFF);  // becomes 0x01 below
            }
            out[literal] = static_cast<std::uint8_t>(out[literal] + r);
            out.insert(out.end(), r, c);
            if (out[literal] == 0x7F) literal = SIZE_MAX;
            continue;
        }
        literal = SIZE_MAX;
        for (; r > 128; r -= 128) out.insert(out.end(), {0x81, c});
        if (r == 1) literal = out.size();
        out.insert(out.end(), {static_cast<std::uint8_t>(r == 1 ? 0 : 1 - r), c});
    }
    return out;
}

// Runs and pairs of every length up to past two repeat groups, placed at every offset against
// the eight-byte steps and behind literals of every length up to past one group, and random
// lines of short runs among single bytes: the bytes of every form of the encoder this
// processor runs are those of the plain encoder.
TEST(LineCode, EncoderMatchesThePlainRunEncoder) {
    std::vector<qxro::RunEncoder> forms{qxro::BaselineRunEncoder()};
    if (qxro::RunEncoder wide = qxro::WideRunEncoder()) forms.push_back(wide);
    std::printf("run encoders tested: %zu form(s)\n", forms.size());
    std::vector<std::uint8_t> out(4000);
    auto check = [&](const std::vector<std::uint8_t>& src) {
        const std::vector<std::uint8_t> want = PlainRuns(src);
        for (qxro::RunEncoder encode : forms) {
            const int n = encode(out.data(), src.data(), static_cast<int>(src.size()));
            ASSERT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + n), want)
                << "line of " << src.size() << " bytes";
        }
    };
    for (int lead = 0; lead <= 131; lead += lead < 20 || lead > 120 ? 1 : 7) {
        for (int run = 1; run <= 260;
             run += run < 20 || (run > 120 && run < 140) || run > 250 ? 1 : 11) {
            std::vector<std::uint8_t> src;
            for (int k = 0; k < lead; ++k) src.push_back(static_cast<std::uint8_t>(1 + k % 200));
            src.insert(src.end(), run, 0xEE);
            for (int k = 0; k < 9; ++k)
                src.push_back(static_cast<std::uint8_t>(k % 3 ? 0x33 : 0x44));
            check(src);
        }
    }
    std::mt19937 rng(11);
    for (int trial = 0; trial < 2000; ++trial) {
        std::vector<std::uint8_t> src(rng() % 600);
        const std::uint32_t alphabet = 2 + rng() % 6;  // few values: many pairs and short runs
        for (auto& b : src) b = static_cast<std::uint8_t>(rng() % alphabet);
        check(src);
    }
    // Groups of single bytes (up to past a literal's limit) and runs of 2 to 12 (and now and
    // then past a repeat group), as error diffusion leaves them.
    for (int trial = 0; trial < 2000; ++trial) {
        std::vector<std::uint8_t> src;
        const int n = static_cast<int>(rng() % 1500);
        const std::uint32_t longest = trial % 2 ? 12 : 200;
        while (static_cast<int>(src.size()) < n) {
            const bool singles = rng() % 5 < 2;
            const int len = static_cast<int>(singles ? 1 + rng() % (trial % 3 ? 20 : 140)
                                                     : 2 + rng() % (longest - 1));
            for (int k = 0; k < len; ++k)
                src.push_back(static_cast<std::uint8_t>(singles ? rng() : src.size() / 1000 + 7));
            src.push_back(static_cast<std::uint8_t>(rng()));
        }
        check(src);
    }
    // Chains of pairs behind runs of three or more and behind single bytes, literals of 30 to
    // 65 bytes (around one copy and a window) closed by a run, and runs of up to 70
    // (past a window of 64), behind a lead of every length up to past a window, so that the
    // groups meet the window ends at every offset.
    for (int trial = 0; trial < 3000; ++trial) {
        std::vector<std::uint8_t> src;
        for (int k = 0; k < trial % 67; ++k) src.push_back(static_cast<std::uint8_t>(1 + k % 200));
        const int n = 100 + static_cast<int>(rng() % 400);
        std::uint8_t value = 0;
        auto group = [&](int len) {
            ++value;  // each group differs from the one before
            src.insert(src.end(), static_cast<std::size_t>(len), value);
        };
        while (static_cast<int>(src.size()) < n) {
            switch (rng() % 5) {
                case 0:
                    for (int k = 1 + static_cast<int>(rng() % 5); k > 0; --k) group(2);
                    break;
                case 1:
                    for (int k = 30 + static_cast<int>(rng() % 36); k > 0; --k) group(1);
                    group(3);
                    break;
                case 2:
                    group(3 + static_cast<int>(rng() % 68));
                    break;
                default:
                    group(1 + static_cast<int>(rng() % 3));
                    break;
            }
        }
        check(src);
    }
}

// Random lines of every kind never need more room than MaxLineCodeLength says, nor write
// past it (the encoder copies short literals 16 bytes at a time where the room allows).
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
        const long room = qxro::MaxLineCodeLength(first, n - 1);
        std::fill(out.begin(), out.begin() + room + 64, 0xA5);
        const int written = qxro::EncodeLine(out.data(), line.data(), first, n - 1, false);
        ASSERT_LE(written, room) << "trial " << trial;
        ASSERT_EQ(std::count(out.begin() + room, out.begin() + room + 64, 0xA5), 64)
            << "trial " << trial << " wrote past its room";
    }
}

}  // namespace
