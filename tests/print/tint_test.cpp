// Tint strips through the whole pipeline: printed by the page writer, decoded again from the
// job's bytes, and rendered as the decoder's preview renders them, each tint comes back as
// the colour it was, in every kind of plane set-up the media and qualities choose.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "inktable.h"
#include "qxcore/decode.h"
#include "qxcore/print.h"

namespace {

struct MemorySink : qxprint::ByteSink {
    std::vector<std::uint8_t> bytes;
    void Write(const std::uint8_t* data, std::size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
    }
};

constexpr int kSteps = 16, kStepValue = 17;      // 255, 238, ... 0
constexpr int kColumns = 4, kColumnPixels = 16;  // cyan, magenta, yellow and gray strips
constexpr int kStepRows = 8;

// The strips' colour at a step: one channel lowered (or all three for gray).
std::array<int, 3> StripColour(int column, int step) {
    const int v = 255 - step * kStepValue;
    switch (column) {
        case 0:
            return {v, 255, 255};
        case 1:
            return {255, v, 255};
        case 2:
            return {255, 255, v};
        default:
            return {v, v, v};
    }
}

TEST(TintStrips, PreviewAfterDecodeIsTheInput) {
    struct Case {
        const char* media;
        const char* quality;
    };
    // 1-bit K and Y with 2-bit M and C in pattern mode 1; 4-bit mode 3; 2-bit without patterns.
    const Case cases[] = {{"plain", "normal"}, {"plain", "high"}, {"plain", "fine"}};
    for (const Case& c : cases) {
        qxprint::Settings settings;
        settings.paper = qxprint::CodeFor(qxprint::ChoiceKind::Paper, "4x6");
        settings.media = qxprint::CodeFor(qxprint::ChoiceKind::Media, c.media);
        settings.quality = qxprint::CodeFor(qxprint::ChoiceKind::Quality, c.quality);
        const auto plan = qxprint::MakePlan(settings);
        const qxprint::PlanSummary sum = qxprint::Describe(*plan);

        const int width = kColumns * kColumnPixels, height = kSteps * kStepRows;
        std::vector<std::uint8_t> picture(static_cast<std::size_t>(width) * height * 3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const auto rgb = StripColour(x / kColumnPixels, y / kStepRows);
                for (int ch = 0; ch < 3; ++ch)
                    picture[(static_cast<std::size_t>(y) * width + x) * 3 + ch] =
                        static_cast<std::uint8_t>(rgb[ch]);
            }
        MemorySink sink;
        qxprint::JobWriter writer(plan, sink);
        qxprint::PageFormat page;
        page.width = width, page.height = height;
        page.scaling = qxprint::Scaling::Fit;
        writer.BeginPage(page);
        writer.WriteRows(picture.data(), height, static_cast<std::size_t>(width) * 3);
        writer.EndPage();
        writer.EndJob();

        const qxdecode::Bytes stream(sink.bytes);
        const qxdecode::ParsedStream parsed = qxdecode::ParseStream(stream);
        const qxdecode::Rebuilt rebuilt = qxdecode::RebuildSheets(stream, parsed, {sum.ringSize});
        ASSERT_TRUE(rebuilt.problems.empty()) << c.media << " " << c.quality;
        ASSERT_EQ(rebuilt.sheets.size(), 1u);
        const auto& rows = rebuilt.sheets[0].rows;

        // Where the picture lies: fitted to the printable area, centred.
        const double scale = std::min(double(sum.width) / width, double(sum.height) / height);
        const double left = (sum.width - width * scale) / 2,
                     top = (sum.height - height * scale) / 2;
        std::vector<std::vector<std::uint8_t>> unpacked[4];
        auto pixel = [&](int p, int x, int y) -> int {
            if (y >= static_cast<int>(rows[p].size()) || rows[p][y].empty()) return 0;
            auto& cache = unpacked[p];
            if (cache.size() <= static_cast<std::size_t>(y)) cache.resize(rows[p].size());
            if (cache[y].empty())
                cache[y] = qxdecode::UnpackRow(rows[p][y], sum.planes[p].bits, sum.width);
            return cache[y][x];
        };
        for (int column = 0; column < kColumns; ++column) {
            for (int step = 0; step < kSteps; ++step) {
                // The middle half of the step's patch, as the preview averages it.
                const int x0 = static_cast<int>(left + (column + 0.25) * kColumnPixels * scale);
                const int x1 = static_cast<int>(left + (column + 0.75) * kColumnPixels * scale);
                const int y0 = static_cast<int>(top + (step + 0.25) * kStepRows * scale);
                const int y1 = static_cast<int>(top + (step + 0.75) * kStepRows * scale);
                double light[3] = {};
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) {
                        double ink[4];
                        for (int p = 0; p < 4; ++p)
                            ink[p] = qxprint::detail::DotInk(pixel(p, x, y), sum.planes[p].bits);
                        // K, Y, M, C: red through cyan, green through magenta, blue through yellow.
                        light[0] += (1 - ink[3]) * (1 - ink[0]);
                        light[1] += (1 - ink[2]) * (1 - ink[0]);
                        light[2] += (1 - ink[1]) * (1 - ink[0]);
                    }
                const auto want = StripColour(column, step);
                for (int ch = 0; ch < 3; ++ch) {
                    const double got = 255 * light[ch] / (double(x1 - x0) * (y1 - y0));
                    EXPECT_NEAR(got, want[ch], 3.0)
                        << c.media << " " << c.quality << ", strip " << column << ", step " << step
                        << ", channel " << ch;
                }
            }
        }
    }
}

}  // namespace
