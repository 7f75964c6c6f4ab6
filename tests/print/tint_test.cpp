// Tint strips through the whole pipeline: printed by the page writer, decoded again from the
// job's bytes, and seen as the paper shows them in the media's ink model (as the decoder's
// preview renders it), the grey tints come back as the colours Little CMS makes of them; the
// tints of one channel (beyond what the inks reach: a cyan dot darkens green too) darken step
// by step; and every tint is alike in every kind of plane set-up the qualities choose.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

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

// Plain paper's black reaches L* 21; beyond it (and where a strip's ink is full, from step 13
// on) the tints stay as dark as the inks go.
constexpr double kDarkestReached = 25;
constexpr int kFullInkFrom = 13;
// How much the halftone's few unfilled pixels lighten a full patch, in L*.
constexpr double kFullInkNoise = 0.05;

cmsCIELab LabOfLinear(const double* rgb) {
    const double m[3][3] = {{0.4360747, 0.3850649, 0.1430804},
                            {0.2225045, 0.7168786, 0.0606169},
                            {0.0139322, 0.0971045, 0.7141733}};  // linear sRGB to XYZ (D50)
    cmsCIEXYZ xyz{};
    for (int b = 0; b < 3; ++b)
        xyz.X += m[0][b] * rgb[b], xyz.Y += m[1][b] * rgb[b], xyz.Z += m[2][b] * rgb[b];
    cmsCIELab lab;
    cmsXYZ2Lab(cmsD50_XYZ(), &lab, &xyz);
    return lab;
}

TEST(TintStrips, PaperAfterDecodeIsTheInput) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile(), labSpace = cmsCreateLab4Profile(cmsD50_xyY());
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_8, labSpace, TYPE_Lab_DBL,
                                             INTENT_RELATIVE_COLORIMETRIC, 0);
    std::map<std::pair<int, int>, std::vector<cmsCIELab>> seen;  // by strip and step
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
        std::array<int, 4> bits{};
        for (int p = 0; p < 4; ++p) bits[p] = sum.planes[p].bits;
        const qxprint::PaperModel paper = qxprint::PaperModelFor(sum.media, bits);
        // Each pixel's light by its four values.
        std::vector<std::array<double, 3>> lights(1 << 16);
        std::vector<bool> known(lights.size());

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
                        std::array<int, 4> values{};
                        std::size_t key = 0;
                        for (int p = 0; p < 4; ++p) {
                            values[p] = pixel(p, x, y);
                            key = key << 4 | static_cast<std::size_t>(values[p]);
                        }
                        if (!known[key]) lights[key] = paper.PixelLight(values), known[key] = true;
                        const std::array<double, 3>& l = lights[key];
                        for (int b = 0; b < 3; ++b) light[b] += l[b];
                    }
                for (double& b : light)
                    b = std::pow(b / (double(x1 - x0) * (y1 - y0)), paper.yuleNielsen);
                const cmsCIELab got = LabOfLinear(light);
                const auto want = StripColour(column, step);
                const std::uint8_t rgb[3] = {static_cast<std::uint8_t>(want[0]),
                                             static_cast<std::uint8_t>(want[1]),
                                             static_cast<std::uint8_t>(want[2])};
                cmsCIELab wanted;
                cmsDoTransform(toLab, rgb, &wanted, 1);
                if (column == kColumns - 1 && wanted.L > kDarkestReached) {
                    EXPECT_LT(cmsCIE2000DeltaE(&wanted, &got, 1, 1, 1), 2.0)
                        << c.media << " " << c.quality << ", strip " << column << ", step " << step
                        << ": L " << got.L << " a " << got.a << " b " << got.b << ", wanted "
                        << wanted.L << " " << wanted.a << " " << wanted.b;
                }
                if (step > 0) {
                    const double before = seen[{column, step - 1}].back().L;
                    if (step < kFullInkFrom)
                        EXPECT_LT(got.L, before) << "strip " << column << ", step " << step;
                    else
                        EXPECT_LE(got.L, before + kFullInkNoise)
                            << "strip " << column << ", step " << step;
                }
                seen[{column, step}].push_back(got);
            }
        }
    }
    // The qualities agree on paper, beyond the inks' reach too.
    for (const auto& [where, labs] : seen)
        for (const cmsCIELab& other : labs)
            EXPECT_LT(cmsCIE2000DeltaE(&labs[0], &other, 1, 1, 1), 1.5)
                << "strip " << where.first << ", step " << where.second;
    cmsDeleteTransform(toLab);
    cmsCloseProfile(srgb);
    cmsCloseProfile(labSpace);
}

}  // namespace
