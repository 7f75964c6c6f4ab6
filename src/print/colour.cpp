/*
 * Converts a row of RGB, gray or CMYK pixels into 16-bit K, Y, M, C ink amounts by plain
 * arithmetic, without colour profiles. Row brings RGB and gray samples to the range 0 to 1, then
 * either weighs them into black alone or lets Separate split them; CMYK pixels bypass Separate
 * because they already are ink. The converter's fields are set at construction and only read
 * afterwards.
 */
#include "colour.h"

#include <algorithm>
#include <cstring>

namespace qxprint::detail {
namespace {

constexpr float kFull = 65535.0f;

// Splits one RGB pixel into ink amounts K, Y, M, C (0 to 1), black taking the grey part:
// K = 1 - max(R, G, B) and each colour what is left of its complement.
void Separate(float r, float g, float b, float ink[4]) {
    r = std::clamp(r, 0.0f, 1.0f), g = std::clamp(g, 0.0f, 1.0f), b = std::clamp(b, 0.0f, 1.0f);
    const float k = 1.0f - std::max({r, g, b});
    ink[0] = k;
    // Pure black leaves 1 - k at zero, so it must return before the divisions below. For
    // comparison, (0.5, 0.25, 0.25) gives K 0.5, Y 0.5, M 0.5 and C 0.
    if (k >= 1.0f) {
        ink[1] = ink[2] = ink[3] = 0.0f;
        return;
    }
    ink[1] = (1.0f - b - k) / (1.0f - k);  // yellow absorbs blue
    ink[2] = (1.0f - g - k) / (1.0f - k);  // magenta absorbs green
    ink[3] = (1.0f - r - k) / (1.0f - k);  // cyan absorbs red
}

std::uint16_t Amount(float ink) {
    // Adding 0.5 rounds to nearest, as the cast truncates: 0.5 becomes 32768. The clamp keeps full
    // ink at 65535 instead of overflowing the 16 bits.
    return static_cast<std::uint16_t>(std::clamp(ink, 0.0f, 1.0f) * kFull + 0.5f);
}

std::uint16_t Sample16(const std::uint8_t* p) {
    // Copying the bytes allows p to be unaligned; the sample is taken in the machine's own byte
    // order.
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

ColourConverter::ColourConverter(const PageFormat& page, const JobOptions&, const PlanSummary&,
                                 bool monochrome)
    : format_(page.format), invertedCmyk_(page.invertedCmyk), monochrome_(monochrome) {}

void ColourConverter::Row(const std::uint8_t* pixels, int width,
                          std::uint16_t* const ink[4]) const {
    for (int x = 0; x < width; ++x) {
        float rgb[3] = {0, 0, 0};
        switch (format_) {
            case PixelFormat::Rgb8:
                for (int c = 0; c < 3; ++c) rgb[c] = pixels[x * 3 + c] / 255.0f;
                break;
            case PixelFormat::Rgb16:
                for (int c = 0; c < 3; ++c) rgb[c] = Sample16(pixels + (x * 3 + c) * 2) / kFull;
                break;
            case PixelFormat::Gray8:
                // Three equal channels make Separate put everything into black and leave the
                // colour inks at zero.
                rgb[0] = rgb[1] = rgb[2] = pixels[x] / 255.0f;
                break;
            case PixelFormat::Gray16:
                rgb[0] = rgb[1] = rgb[2] = Sample16(pixels + x * 2) / kFull;
                break;
            case PixelFormat::Cmyk8: {
                // C, M, Y, K samples as ink; Adobe's inverted form stores 255 for no ink.
                const std::uint8_t* px = pixels + x * 4;
                float v[4];
                for (int c = 0; c < 4; ++c) {
                    v[c] = (invertedCmyk_ ? 255 - px[c] : px[c]) / 255.0f;
                }
                if (monochrome_) {
                    // Each colour's light is what passes both its own ink and the black, weighted
                    // by the eye's response. Full black ink gives light 0 and so 65535 in the K
                    // plane.
                    const float light = (1 - v[0]) * (1 - v[3]) * 0.299f +
                                        (1 - v[1]) * (1 - v[3]) * 0.587f +
                                        (1 - v[2]) * (1 - v[3]) * 0.114f;
                    ink[0][x] = Amount(1 - light);
                    ink[1][x] = ink[2][x] = ink[3][x] = 0;
                } else {
                    ink[0][x] = Amount(v[3]);
                    ink[1][x] = Amount(v[2]);
                    ink[2][x] = Amount(v[1]);
                    ink[3][x] = Amount(v[0]);
                }
                // This continues the pixel loop, not the switch, so the RGB steps below do not
                // overwrite the inks just stored.
                continue;
            }
        }
        if (monochrome_) {
            ink[0][x] = Amount(1 - (0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2]));
            ink[1][x] = ink[2][x] = ink[3][x] = 0;
            continue;
        }
        float amounts[4];
        Separate(rgb[0], rgb[1], rgb[2], amounts);
        for (int p = 0; p < 4; ++p) ink[p][x] = Amount(amounts[p]);
    }
}

}  // namespace qxprint::detail
