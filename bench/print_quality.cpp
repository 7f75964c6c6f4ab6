// qx-print-quality: the halftoning's quality and the colour and halftone kernels' speed, each
// against today's serpentine Floyd-Steinberg measured in the same run; the README's pictures;
// and the photo-like picture of the speed table.
//
//   qx-print-quality figures PAGE.png       the quality, structure and speed figures
//   qx-print-quality structure              the structure figures alone
//   qx-print-quality stir-tile OUT.inc      the error diffusion's stir tile
//   (src/print/stirtile.inc) qx-print-quality examples DIR           tint strips and gradient
//   crops, before and after qx-print-quality photo OUT.png W H      a photo-like picture (sky,
//   skin, an iris, leaves) qx-print-quality pdf IN.png OUT.pdf     an A4 PDF of a picture, for
//   Ghostscript
//
// Structure: flat tints of 1 to 20 % and 80 to 99 % ink halftoned in every plane set-up; the
// figure is the share of the dots (the pixels not of the tint's most common printed ink) that
// line up in chains, against a well-spread (blue-noise) pattern of as many dots.
//
// Quality: each picture is separated, halftoned for a plane set-up, put through the raster
// library's own dot-pattern substitution and rendered as the decoder's preview renders ink;
// the figure is the RMS difference between that and the wanted ink, both blurred as the eye
// blurs them at reading distance, in percent of full ink.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "context.h"
#include "converter.h"
#include "diffusion.h"
#include "structure.h"

namespace {

using qxprint::PlaneSetup;
using qxprint::detail::DotInk;
using qxprint::detail::kFullInk;

// These constants feed kEyeSigma: one arc minute at 300 mm spans about 0.0873 mm, which at 600 dpi
// is about 2.06 printer pixels. A changed resolution or distance therefore changes the blur, and
// with it every quality figure.
constexpr double kDpi = 600;
constexpr double kReadingDistanceMm = 300;
constexpr double kEyeResolutionArcMin = 1;  // the finest detail an eye tells apart
constexpr double kMmPerInch = 25.4;
constexpr double kPi = 3.14159265358979323846;
// The blur's standard deviation in printer pixels.
const double kEyeSigma =
    kReadingDistanceMm * std::tan(kEyeResolutionArcMin / 60 * kPi / 180) * kDpi / kMmPerInch;

// Rows run top to bottom without padding, three bytes per pixel, so pixel (x, y) starts at (y *
// width + x) * 3. A width of 0 marks a picture that could not be read.
struct Rgb {
    int width = 0, height = 0;
    std::vector<std::uint8_t> px;
};

// Failure is reported through the width alone: a bad header returns the empty picture, and a
// failed decode sets the width back to 0 while height and px keep their values. Callers therefore
// test width, not px.
Rgb ReadPng(const std::string& path) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    Rgb out;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    image.format = PNG_FORMAT_RGB;
    out.width = static_cast<int>(image.width), out.height = static_cast<int>(image.height);
    out.px.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.px.data(), 0, nullptr)) out.width = 0;
    return out;
}

// The row stride of 0 tells libpng that the rows are tightly packed, so px must hold width *
// height pixels of three bytes each, or of one byte with gray set.
bool WritePng(const std::string& path, int width, int height, const std::vector<std::uint8_t>& px,
              bool gray = false) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = gray ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, px.data(), 0, nullptr) != 0;
}

// Bilinear scaling to a width (the height in proportion).
Rgb Scaled(const Rgb& in, int width) {
    // The input must have at least one row and one column, since the clamps below need an upper
    // bound that is not negative. The output height is kept at 1 or more for very flat pictures.
    Rgb out;
    out.width = width;
    out.height = std::max(1, static_cast<int>(std::lround(double(in.height) * width / in.width)));
    out.px.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    // Pixel centres are matched, hence the two halves. Doubling the width maps output column 1 to
    // 1.5 / 2 - 0.5 = 0.25, a mix of three quarters of column 0 and one quarter of column 1.
    // Column 0 would land at -0.25 and is clamped to the edge.
    for (int y = 0; y < out.height; ++y) {
        const double sy =
            std::clamp((y + 0.5) * in.height / out.height - 0.5, 0.0, in.height - 1.0);
        const int y0 = static_cast<int>(sy), y1 = std::min(in.height - 1, y0 + 1);
        for (int x = 0; x < out.width; ++x) {
            const double sx =
                std::clamp((x + 0.5) * in.width / out.width - 0.5, 0.0, in.width - 1.0);
            const int x0 = static_cast<int>(sx), x1 = std::min(in.width - 1, x0 + 1);
            const double fx = sx - x0, fy = sy - y0;
            for (int c = 0; c < 3; ++c) {
                auto at = [&](int xx, int yy) {
                    return in.px[(static_cast<std::size_t>(yy) * in.width + xx) * 3 + c];
                };
                const double v = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                                 (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
                out.px[(static_cast<std::size_t>(y) * out.width + x) * 3 + c] =
                    static_cast<std::uint8_t>(std::lround(v));
            }
        }
    }
    return out;
}

// ---- the photo-like picture ------------------------------------------------------------------

double Noise(double x, double y, unsigned seed) {  // smooth value noise, 0 to 1
    // Hashes a lattice point to a repeatable value from 0 to 1. The arithmetic is unsigned so that
    // overflow wraps in a defined way, and the same seed gives the same picture in each run.
    auto h = [seed](int i, int j) {
        unsigned v = static_cast<unsigned>(i) * 0x8DA6B343u ^
                     static_cast<unsigned>(j) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
        v ^= v >> 13, v *= 0x5BD1E995u, v ^= v >> 15;
        return (v & 0xFFFF) / 65535.0;
    };
    // floor, not a plain cast, picks the cell, so that fx and fy stay within 0 to 1 for negative
    // coordinates too.
    const int i = static_cast<int>(std::floor(x)), j = static_cast<int>(std::floor(y));
    double fx = x - i, fy = y - j;
    // The smoothstep curve flattens the weights at both ends of a cell, which hides the lattice
    // lines a linear mix would show. A weight of 0.25 becomes 0.0625 * 2.5 = 0.156.
    fx = fx * fx * (3 - 2 * fx), fy = fy * fy * (3 - 2 * fy);
    return (h(i, j) * (1 - fx) + h(i + 1, j) * fx) * (1 - fy) +
           (h(i, j + 1) * (1 - fx) + h(i + 1, j + 1) * fx) * fy;
}

// Adds five octaves, each at twice the frequency and half the weight of the one before and with a
// seed of its own. The weights 0.5 to 0.03125 sum to 0.96875, so the result stays just below 1.
double Fractal(double x, double y, unsigned seed) {
    double sum = 0, amp = 0.5;
    for (int o = 0; o < 5; ++o, x *= 2, y *= 2, amp /= 2) sum += amp * Noise(x, y, seed + o);
    return sum;
}

// Paints each pixel in layers, where a later layer replaces an earlier one: sky, leaves, face,
// iris. The order matters because the face reaches down to v = 0.69, into the leaves. Shapes are
// placed in fractions u and v of the picture, so they keep their place at any size.
Rgb Photo(int width, int height) {
    Rgb img;
    img.width = width, img.height = height;
    img.px.resize(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            // Makes the noise follow the picture's width: x * s runs from 0 to 800 whatever the
            // width. At 1200 pixels s is 0.667, so the coarsest cloud cell is 40 / 0.667 = 60
            // pixels wide, and 20 cells always span the picture.
            const double s = 8.0 / width * 100;  // noise scale
            // Sky: blue to pale towards the horizon, with soft clouds.
            double r = 0.35 + 0.45 * v, g = 0.55 + 0.35 * v, b = 0.9 + 0.08 * v;
            // Noise up to 0.5 leaves clear sky, and from there the cover rises threefold: 0.65
            // gives a cover of 0.45, and 0.83 or so is already full cloud.
            const double cloud =
                std::clamp((Fractal(x * s / 40, y * s / 25, 1) - 0.5) * 3, 0.0, 1.0);
            r += (0.97 - r) * cloud, g += (0.97 - g) * cloud, b += (0.98 - b) * cloud;
            // Leaves in the lower third.
            if (v > 0.62 + 0.05 * std::sin(u * 9)) {
                // The edge of the leaves is a wave between v = 0.57 and 0.67. One noise value
                // drives all three channels, so the leaves vary in brightness within one family of
                // greens.
                const double n = Fractal(x * s / 6, y * s / 6, 7);
                r = 0.10 + 0.25 * n, g = 0.30 + 0.45 * n, b = 0.08 + 0.15 * n;
            }
            // A face: skin with light from the upper left.
            const double fx = (u - 0.32) / 0.16, fy = (v - 0.45) / 0.24;
            // Squared distance from the centre of an ellipse, in units of its half axes; below 1
            // the pixel lies on the face. That also keeps the root of 1 - d real.
            const double d = fx * fx + fy * fy;
            if (d < 1) {
                // Shades the ellipse like a ball, with sqrt(1 - d) as its height towards the
                // viewer. At the centre the light is 0.75, giving red 0.72, green 0.57 and blue
                // 0.48; it grows where fx and fy are negative, up and to the left.
                const double light =
                    std::clamp(0.75 + 0.35 * (-fx * 0.6 - fy * 0.5) * std::sqrt(1 - d), 0.0, 1.1);
                r = std::min(1.0, 0.96 * light), g = 0.76 * light, b = 0.64 * light;
                // The same small offset, at most 0.02 either way, goes to all three channels so
                // that the grain changes lightness rather than colour.
                const double grain = (Fractal(x * s, y * s, 3) - 0.5) * 0.04;
                r += grain, g += grain, b += grain;
            }
            // An iris: lavender petals round a yellow heart.
            const double ix = (u - 0.72) / 0.13, iy = (v - 0.42) / 0.17;
            // Polar coordinates in the flower's own scaled axes. The angle jumps at the left-hand
            // side, but it is used only in multiples of 3 and 40 inside cos and sin, so no seam
            // shows there.
            const double rad = std::sqrt(ix * ix + iy * iy), ang = std::atan2(iy, ix);
            // The outline's radius swings between 0.3 and 1 three times per turn, which makes
            // three petals. It never falls to the heart's 0.18, so the heart is a full disc.
            const double petal = 0.65 + 0.35 * std::cos(ang * 3);
            if (rad < petal) {
                const double t = rad / petal;
                r = 0.62 + 0.2 * t, g = 0.52 + 0.18 * t, b = 0.86 + 0.1 * t;
                const double vein = 0.08 * std::sin(ang * 40) * t;
                r -= vein, g -= vein;
                if (rad < 0.18) r = 0.98, g = 0.82 - rad, b = 0.2;
            }
            // Clamping comes before the conversion because grain, veins and light may carry a
            // channel out of 0 to 1, and a value beyond 255 would not fit the byte.
            auto put = [](double c) {
                return static_cast<std::uint8_t>(std::lround(std::clamp(c, 0.0, 1.0) * 255));
            };
            std::uint8_t* p = &img.px[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = put(r), p[1] = put(g), p[2] = put(b);
        }
    }
    return img;
}

// ---- today's halftoning, the peer ------------------------------------------------------------

struct FloatLevel {
    std::uint8_t value;
    float ink;
};

// Today's levels: the value's ink before substitution.
std::vector<FloatLevel> TodaysLevels(PlaneSetup s) {
    // Each table starts at no ink and rises. Its values are codes, not amounts: in 4-bit mode 3,
    // code 4 stands for 0.75 and code 6 for full ink. The pattern mode plays no part at 1 and 2
    // bits, and a depth other than those gets a 4-bit table.
    if (s.bits == 1) return {{0, 0.0f}, {1, 1.0f}};
    if (s.bits == 2) return {{0, 0.0f}, {1, 1 / 3.0f}, {2, 2 / 3.0f}, {3, 1.0f}};
    if (s.patternMode == 3) return {{0, 0.0f}, {1, 0.25f}, {2, 0.5f}, {4, 0.75f}, {6, 1.0f}};
    if (s.patternMode == 2) return {{0, 0.0f}, {1, 0.25f}, {2, 0.5f}, {3, 0.75f}, {4, 1.0f}};
    return {{0, 0.0f}, {1, 0.25f}, {3, 0.5f}, {7, 0.75f}, {15, 1.0f}};
}

// Serpentine Floyd-Steinberg in floats onto a set of levels, as today's qxtool does it.
class FloydSteinberg {
  public:
    // The error rows have one spare cell at each end, so pixel x keeps its error in cell x + 1 and
    // Row can push error past either edge without a test. What lands in a spare cell is never read
    // and is lost. The level list must not be empty.
    FloydSteinberg(int width, std::vector<FloatLevel> levels)
        : width_(width),
          levels_(std::move(levels)),
          current_(width + 2, 0.0f),
          next_(width + 2, 0.0f) {}
    // Rows must come from top to bottom with one object per plane, since the error and the
    // direction carry over from call to call. Values gets one byte per pixel, not yet packed.
    void Row(const std::uint16_t* ink, std::uint8_t* values) {
        // After the last swap this buffer still holds errors that were already spent, so it is
        // cleared before new ones are added.
        std::fill(next_.begin(), next_.end(), 0.0f);
        const int step = reverse_ ? -1 : 1;
        for (int i = 0; i < width_; ++i) {
            const int x = reverse_ ? width_ - 1 - i : i;
            // With levels 0 and 1 and a wanted ink of 0.4, level 0 is nearest and 0.4 is left
            // over: 0.175 goes to the pixel ahead, and 0.075, 0.125 and 0.025 go to the row below.
            // The wanted ink may leave 0 to 1, as carried error is not clamped.
            const float want = ink[x] / float(kFullInk) + current_[x + 1];
            // A tie keeps the level that comes first in the list, because only a strictly smaller
            // distance replaces it.
            const FloatLevel* best = &levels_.front();
            for (const FloatLevel& l : levels_)
                if (std::fabs(l.ink - want) < std::fabs(best->ink - want)) best = &l;
            // The four weights sum to 16/16, so no error vanishes inside the row. Signs follow
            // step, which mirrors the pattern on right-to-left rows.
            const float err = want - best->ink;
            current_[x + 1 + step] += err * (7.0f / 16);
            next_[x + 1 - step] += err * (3.0f / 16);
            next_[x + 1] += err * (5.0f / 16);
            next_[x + 1 + step] += err * (1.0f / 16);
            values[x] = best->value;
        }
        // The errors gathered for the row below become the current ones, and the next row runs the
        // other way.
        std::swap(current_, next_);
        reverse_ = !reverse_;
    }

  private:
    int width_;
    std::vector<FloatLevel> levels_;
    std::vector<float> current_, next_;
    bool reverse_ = false;
};

// ---- measuring -------------------------------------------------------------------------------

using Plane = std::vector<float>;  // width x height, ink 0 to 1

// A well-spread pattern: an ordered dither between the two levels around each pixel's ink by
// the rank of a blue-noise tile, so that the dots of a flat tint are as well spread as dots
// can be; the structure figures' reference.
enum class Method { Today, FloydSteinbergTrueLevels, Qxprint, WellSpread };
constexpr int kTileSide = 128;
const std::vector<int>& TileRanks() {
    static const std::vector<int> ranks = qxprint::detail::WellSpreadRanks(kTileSide);
    return ranks;
}
const char* kMethodNames[] = {"Floyd-Steinberg, today's levels",
                              "Floyd-Steinberg, levels after patterns", "qxprint"};

// Halftones an ink plane and renders what the printer gets: values after the substitution,
// each as its dots' ink.
Plane Printed(const std::vector<std::uint16_t>& ink, int width, int height, PlaneSetup setup,
              Method method, int planeIndex) {
    qxprint::detail::Halftoner ours(width, setup, planeIndex);
    std::vector<FloatLevel> fsLevels;
    if (method == Method::Today) fsLevels = TodaysLevels(setup);
    for (const auto& l : ours.levels()) fsLevels.push_back({l.value, float(l.ink) / kFullInk});
    if (method == Method::Today) fsLevels.resize(TodaysLevels(setup).size());
    FloydSteinberg fs(width, fsLevels);
    OutputContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.generator = 1;
    const int perByte = 8 / setup.bits, mask = (1 << setup.bits) - 1;
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(ours.rowBytes())), values(width);
    Plane out(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const std::uint16_t* row = &ink[static_cast<std::size_t>(y) * width];
        if (method == Method::Qxprint) {
            ours.Row(row, packed.data());
        } else if (method == Method::WellSpread) {
            const auto& levels = ours.levels();
            std::fill(packed.begin(), packed.end(), 0);
            for (int x = 0; x < width; ++x) {
                std::size_t j = 0;
                while (j + 2 < levels.size() && levels[j + 1].ink <= row[x]) ++j;
                const double q =
                    double(row[x] - levels[j].ink) / double(levels[j + 1].ink - levels[j].ink);
                const int rank = TileRanks()[(y % kTileSide) * kTileSide + x % kTileSide];
                const int v =
                    rank < q * kTileSide * kTileSide ? levels[j + 1].value : levels[j].value;
                packed[x / perByte] |=
                    static_cast<std::uint8_t>(v << (8 - setup.bits * (x % perByte + 1)));
            }
        } else {
            fs.Row(row, values.data());
            std::fill(packed.begin(), packed.end(), 0);
            for (int x = 0; x < width; ++x)
                packed[x / perByte] |=
                    static_cast<std::uint8_t>(values[x] << (8 - setup.bits * (x % perByte + 1)));
        }
        if (setup.patternMode)
            qxro::SubstitutePatterns(packed.data(), ours.rowBytes(), setup.patternMode, &ctx);
        for (int x = 0; x < width; ++x)
            out[static_cast<std::size_t>(y) * width + x] = static_cast<float>(DotInk(
                (packed[x / perByte] >> (8 - setup.bits * (x % perByte + 1))) & mask, setup.bits));
    }
    return out;
}

// A Gaussian blur done as a horizontal pass into tmp and a vertical pass out of it, which costs
// two short sums per pixel instead of a square one. For kEyeSigma the radius is 7, so each sum has
// 15 terms. Beyond an edge the nearest edge pixel is repeated.
Plane Blurred(const Plane& in, int width, int height, double sigma) {
    const int radius = static_cast<int>(std::ceil(3 * sigma));
    std::vector<float> k(2 * radius + 1);
    float sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += k[i + radius] = static_cast<float>(std::exp(-i * i / (2 * sigma * sigma)));
    // Scales the weights to a sum of 1, so that an even area keeps its ink and the cut-off tails
    // do not darken or lighten it.
    for (float& v : k) v /= sum;
    Plane tmp(in.size()), out(in.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float acc = 0;
            for (int i = -radius; i <= radius; ++i)
                acc += k[i + radius] *
                       in[static_cast<std::size_t>(y) * width + std::clamp(x + i, 0, width - 1)];
            tmp[static_cast<std::size_t>(y) * width + x] = acc;
        }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float acc = 0;
            for (int i = -radius; i <= radius; ++i)
                acc += k[i + radius] *
                       tmp[static_cast<std::size_t>(std::clamp(y + i, 0, height - 1)) * width + x];
            out[static_cast<std::size_t>(y) * width + x] = acc;
        }
    return out;
}

// The RMS difference of the blurred planes, leaving out a blur's reach at the edges.
double BlurredError(const Plane& wanted, const Plane& got, int width, int height) {
    const Plane a = Blurred(wanted, width, height, kEyeSigma),
                b = Blurred(got, width, height, kEyeSigma);
    // Equals the blur's radius, so no pixel that is counted has drawn on the repeated edge values.
    // With a margin of 7, a picture of 14 pixels or fewer on a side has nothing left to count and
    // yields 0.
    const int margin = static_cast<int>(std::ceil(3 * kEyeSigma));
    double sum = 0;
    long n = 0;
    for (int y = margin; y < height - margin; ++y)
        for (int x = margin; x < width - margin; ++x) {
            const double d = a[static_cast<std::size_t>(y) * width + x] -
                             b[static_cast<std::size_t>(y) * width + x];
            sum += d * d, ++n;
        }
    return n ? std::sqrt(sum / n) : 0;
}

struct Picture {
    std::string name;
    Rgb rgb;
};

// Ink planes of a picture by the printer's own colour table.
std::array<std::vector<std::uint16_t>, 4> InksOf(const Rgb& pic) {
    // The same media setting and default page format are used again in the speed test, so both
    // parts of the report run the converter alike.
    qxprint::PlanSummary plan;
    plan.media = 1;
    qxprint::detail::ColourConverter conv(qxprint::PageFormat{}, {}, plan, false);
    std::array<std::vector<std::uint16_t>, 4> ink;
    // Sized before the loop, because the row pointers below point straight into these vectors.
    for (auto& p : ink) p.resize(static_cast<std::size_t>(pic.width) * pic.height);
    for (int y = 0; y < pic.height; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * pic.width;
        std::uint16_t* const planes[4] = {&ink[0][at], &ink[1][at], &ink[2][at], &ink[3][at]};
        conv.Row(&pic.px[at * 3], pic.width, planes);
    }
    return ink;
}

// Each channel is the same trapezoid over a hue circle of length 6, shifted by 2 per channel. The
// floor of 0.35 keeps the colours from being fully saturated: the top left pixel is 255, 89, 89
// and the top middle one 89, 255, 255. Brightness falls down the rows and stops just short of
// black.
Rgb Gradient(int width, int height) {  // hue across, light to dark down
    Rgb g;
    g.width = width, g.height = height;
    g.px.resize(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double h = 6.0 * x / width, v = 1.0 - double(y) / height;
            for (int c = 0; c < 3; ++c) {
                const double d = std::fabs(std::fmod(h + 2.0 * c, 6.0) - 3.0);
                const double hue = std::clamp(d - 1.0, 0.0, 1.0);
                g.px[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
                    static_cast<std::uint8_t>(std::lround(255 * v * (0.35 + 0.65 * hue)));
            }
        }
    return g;
}

// The plane set-ups of the raster table: plain paper's K and Y at 1 bit, M and C at 2 bits in
// mode 1; the 2-bit set-up of the colour-delay rows; the 4-bit mode 3 of the photo row.
const std::pair<const char*, PlaneSetup> kSetups[] = {
    {"1-bit", {1, 0}}, {"2-bit mode 1", {2, 1}}, {"2-bit", {2, 0}}, {"4-bit mode 3", {4, 3}}};

// The structure of flat tints: for each set-up, highlights (1 to 20 % ink) and shadows (80 to
// 99 %), each tint in every plane's noise, the mean and the worst of the tints' chain shares.
void StructureFigures() {
    constexpr int kWidth = 512, kHeight = 448, kSkip = 64;  // rows left out while errors build up
    std::printf(
        "\ntint structure: %% of the dots (pixels not of the most common printed ink) in chains "
        "of %d or more along a row, column or diagonal (neighbours at most half the mean gap of a "
        "line apart), the worst direction; %d x %d pixels of each flat tint in each plane's "
        "noise; well-spread: the levels dithered by a blue-noise tile (void and cluster, %d px)\n",
        qxprint::detail::kChainDots, kWidth, kHeight - kSkip, kTileSide);
    std::printf(
        "| plane set-up | tints | FS mean | FS worst | qxprint mean | qxprint worst | well-spread "
        "mean | well-spread worst | qxprint / well-spread, worst "
        "|\n|---|---|---|---|---|---|---|---|---|\n");
    struct Sum {
        double mean = 0, worst = 0;
        void Add(double v, int n) { mean += v / n, worst = std::max(worst, v); }
    };
    Sum all[3];
    for (const auto& [setupName, setup] : kSetups) {
        for (const auto& [range, from] : {std::pair{"1-20 %", 1}, std::pair{"80-99 %", 80}}) {
            Sum fs, ours, spread;
            constexpr int kTints = 20, kPlanes = 4;
            for (int tint = from; tint < from + kTints; ++tint) {
                const std::vector<std::uint16_t> ink(
                    static_cast<std::size_t>(kWidth) * kHeight,
                    static_cast<std::uint16_t>(std::lround(tint / 100.0 * kFullInk)));
                double share[3] = {};
                for (int plane = 0; plane < kPlanes; ++plane) {
                    int slot = 0;
                    for (const Method m :
                         {Method::FloydSteinbergTrueLevels, Method::Qxprint, Method::WellSpread}) {
                        Plane got = Printed(ink, kWidth, kHeight, setup, m, plane);
                        got.erase(got.begin(), got.begin() + kSkip * kWidth);
                        share[slot++] +=
                            qxprint::detail::ChainShare(got, kWidth, kHeight - kSkip) / kPlanes;
                    }
                }
                fs.Add(share[0], kTints), ours.Add(share[1], kTints), spread.Add(share[2], kTints);
            }
            const int cases = static_cast<int>(std::size(kSetups)) * 2;
            all[0].Add(fs.mean, cases), all[1].Add(ours.mean, cases),
                all[2].Add(spread.mean, cases);
            all[0].worst = std::max(all[0].worst, fs.worst);
            all[1].worst = std::max(all[1].worst, ours.worst);
            all[2].worst = std::max(all[2].worst, spread.worst);
            std::printf("| %s | %s | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.2f |\n", setupName,
                        range, 100 * fs.mean, 100 * fs.worst, 100 * ours.mean, 100 * ours.worst,
                        100 * spread.mean, 100 * spread.worst,
                        ours.worst / std::max(spread.worst, 1e-9));
        }
    }
    std::printf("| all | all | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.2f |\n",
                100 * all[0].mean, 100 * all[0].worst, 100 * all[1].mean, 100 * all[1].worst,
                100 * all[2].mean, 100 * all[2].worst, all[1].worst / std::max(all[2].worst, 1e-9));
}

int Figures(const std::string& pagePath) {
    std::vector<Picture> pictures;
    const Rgb page = ReadPng(pagePath);
    if (page.width == 0) {
        std::fprintf(stderr, "qx-print-quality: cannot read %s\n", pagePath.c_str());
        return 1;
    }
    // 2 inches across at 600 dpi: large enough for every feature, small enough to blur fast.
    constexpr int kWidth = 1200;
    pictures.push_back({"example page", Scaled(page, kWidth)});
    pictures.push_back({"photo", Photo(kWidth, kWidth * 3 / 4)});
    pictures.push_back({"gradient", Gradient(kWidth, 600)});
    std::printf(
        "halftone quality: RMS of (wanted ink - printed ink), both blurred (Gaussian, sigma %.2f "
        "px at %g dpi:"
        " 1 arc minute at %g mm), in %% of full ink, all four planes\n",
        kEyeSigma, kDpi, kReadingDistanceMm);
    std::printf(
        "| plane set-up | picture | %s | %s | %s | qxprint / FS |\n|---|---|---|---|---|---|\n",
        kMethodNames[0], kMethodNames[1], kMethodNames[2]);
    std::array<double, 3> total{};
    for (const auto& [setupName, setup] : kSetups) {
        for (const Picture& pic : pictures) {
            const auto ink = InksOf(pic.rgb);
            std::array<double, 3> err{};
            for (int m = 0; m < 3; ++m) {
                double sum = 0;
                for (int p = 0; p < 4; ++p) {
                    Plane wanted(ink[p].size());
                    for (std::size_t i = 0; i < wanted.size(); ++i)
                        wanted[i] = ink[p][i] / float(kFullInk);
                    const Plane got = Printed(ink[p], pic.rgb.width, pic.rgb.height, setup,
                                              static_cast<Method>(m), p);
                    const double e = BlurredError(wanted, got, pic.rgb.width, pic.rgb.height);
                    sum += e * e;
                }
                err[m] = std::sqrt(sum / 4) * 100;
                total[m] += err[m] * err[m];
            }
            std::printf("| %s | %s | %.2f | %.2f | %.2f | %.2f |\n", setupName, pic.name.c_str(),
                        err[0], err[1], err[2], err[2] / err[1]);
        }
    }
    const double cases = static_cast<double>(std::size(kSetups) * pictures.size());
    std::printf("| all | all | %.2f | %.2f | %.2f | %.2f |\n", std::sqrt(total[0] / cases),
                std::sqrt(total[1] / cases), std::sqrt(total[2] / cases),
                std::sqrt(total[2] / total[1]));
    StructureFigures();

    // Kernel speed: one A4 row width at 600 dpi, many rows, against today's kernel.
    constexpr int kRowWidth = 4800, kRows = 400;
    const Rgb strip = Scaled(Photo(kWidth, kWidth * 3 / 4), kRowWidth);
    std::vector<std::uint16_t> ink[4];
    for (auto& p : ink) p.resize(kRowWidth);
    std::uint16_t* const planes[4] = {ink[0].data(), ink[1].data(), ink[2].data(), ink[3].data()};
    qxprint::PlanSummary plan;
    plan.media = 1;
    qxprint::detail::ColourConverter conv(qxprint::PageFormat{}, {}, plan, false);
    auto time = [](const std::function<void()>& f) {
        double best = 1e9;
        for (int rep = 0; rep < 5; ++rep) {
            const auto t0 = std::chrono::steady_clock::now();
            f();
            best = std::min(
                best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        return best;
    };
    const double separate = time([&] {
        for (int y = 0; y < kRows; ++y)
            conv.Row(&strip.px[static_cast<std::size_t>(y % strip.height) * kRowWidth * 3],
                     kRowWidth, planes);
    });
    // Today's separation: floats per pixel, as qxtool computes it.
    volatile float sink = 0;  // keeps the peer's work from being optimised away
    const double separateToday = time([&] {
        for (int y = 0; y < kRows; ++y) {
            const std::uint8_t* row =
                &strip.px[static_cast<std::size_t>(y % strip.height) * kRowWidth * 3];
            for (int x = 0; x < kRowWidth; ++x) {
                const float r = row[x * 3] / 255.0f, g = row[x * 3 + 1] / 255.0f,
                            b = row[x * 3 + 2] / 255.0f;
                const float k = 1.0f - std::max({r, g, b});
                const float d = k >= 1.0f ? 1.0f : 1.0f - k;
                ink[0][x] = static_cast<std::uint16_t>(k * kFullInk);
                ink[1][x] = static_cast<std::uint16_t>((1.0f - b - k) / d * kFullInk);
                ink[2][x] = static_cast<std::uint16_t>((1.0f - g - k) / d * kFullInk);
                ink[3][x] = static_cast<std::uint16_t>((1.0f - r - k) / d * kFullInk);
            }
            sink = sink + ink[3][kRowWidth / 2];
        }
    });
    conv.Row(strip.px.data(), kRowWidth, planes);
    std::vector<std::uint8_t> packed[4], values(kRowWidth);
    for (auto& p : packed) p.resize(kRowWidth);
    std::uint8_t* const packedRows[4] = {packed[0].data(), packed[1].data(), packed[2].data(),
                                         packed[3].data()};
    const PlaneSetup cyan{2, 1};
    const double diffuse = time([&] {
        qxprint::detail::Halftoner h(kRowWidth, cyan, 3);
        for (int y = 0; y < kRows; ++y) h.Row(ink[3].data(), packed[3].data());
    });
    // Plain paper's four planes diffused together, as a page's are with one thread.
    const double diffuseFour = time([&] {
        qxprint::detail::Halftoner h(kRowWidth,
                                     {PlaneSetup{1, 0}, PlaneSetup{1, 0}, PlaneSetup{2, 1}, cyan});
        for (int y = 0; y < kRows; ++y) h.Row(planes, packedRows);
    });
    const double diffuseToday = time([&] {
        FloydSteinberg fs(kRowWidth, TodaysLevels(cyan));
        for (int y = 0; y < kRows; ++y) fs.Row(ink[3].data(), values.data());
    });
    const double mpx = double(kRowWidth) * kRows / 1e6;
    std::printf("\nkernel speed (one thread, %d x %d pixels of the photo, best of 5)\n", kRowWidth,
                kRows);
    std::printf(
        "| kernel | qxprint ns/pixel | today's ns/pixel | qxprint / today |\n|---|---|---|---|\n");
    std::printf("| separation (RGB 8-bit to K, Y, M, C) | %.2f | %.2f | %.2f |\n",
                separate / mpx * 1e3, separateToday / mpx * 1e3, separate / separateToday);
    std::printf("| error diffusion (one 2-bit plane) | %.2f | %.2f | %.2f |\n", diffuse / mpx * 1e3,
                diffuseToday / mpx * 1e3, diffuse / diffuseToday);
    std::printf(
        "| error diffusion (K, Y, M, C at 1, 1, 2, 2 bits together; today's: 4 x one 2-bit "
        "plane) | %.2f | %.2f | %.2f |\n",
        diffuseFour / mpx * 1e3, 4 * diffuseToday / mpx * 1e3, diffuseFour / (4 * diffuseToday));
    return 0;
}

// ---- the README's pictures -------------------------------------------------------------------

// A plane's ink as the preview shows it: white where none, the ink's colour where full.
void PutInk(std::uint8_t* rgb, int plane, double ink) {
    // Rows follow the plane order used throughout. Each channel is mixed linearly between white
    // and the ink's colour, so half cyan gives 128, 255, 255. Ink has to lie within 0 to 1 for the
    // result to fit a byte.
    static const double kColour[4][3] = {{0, 0, 0}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}};  // K, Y, M, C
    for (int c = 0; c < 3; ++c)
        rgb[c] = static_cast<std::uint8_t>(std::lround(255 * (1 - ink * (1 - kColour[plane][c]))));
}

// Tint strips of the four planes of plain paper's set-up: for each plane a band of the wanted
// ink from none to full above the same band as printed, reduced by `reduce` as the decoder's
// preview reduces it.
std::vector<std::uint8_t> TintStrips(Method method, int width, int band, int reduce, int* height) {
    const PlaneSetup plain[4] = {{1, 0}, {1, 0}, {2, 1}, {2, 1}};
    // With the sizes Examples passes, a strip is 1632 / 4 = 408 pixels wide and a band 96 / 4 = 24
    // high, so the picture is 4 * (48 + 4) = 208 rows high. The gaps keep the white that out is
    // filled with.
    const int outW = width / reduce, outBand = band / reduce, gap = 4;
    *height = 4 * (2 * outBand + gap);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(outW) * *height * 3, 255);
    for (int p = 0; p < 4; ++p) {
        // The step number times 15 * 257 sets the ink, from 0 up to 16 * 3855 = 61680. At a width
        // of 1632 each step is 96 pixels wide.
        std::vector<std::uint16_t> ink(static_cast<std::size_t>(width) * band);
        for (int y = 0; y < band; ++y)
            for (int x = 0; x < width; ++x)  // 17 steps of input 255, 240, ... 0
                ink[static_cast<std::size_t>(y) * width + x] =
                    static_cast<std::uint16_t>(std::min(16, x * 17 / width) * 15 * 257);
        const Plane got = Printed(ink, width, band, plain[p], method, p);
        const int top = p * (2 * outBand + gap);
        for (int oy = 0; oy < outBand; ++oy)
            for (int ox = 0; ox < outW; ++ox) {
                // Averages a square of reduce by reduce printed pixels into one, which turns the
                // dots into a tone.
                double sum = 0;
                for (int y = oy * reduce; y < (oy + 1) * reduce; ++y)
                    for (int x = ox * reduce; x < (ox + 1) * reduce; ++x)
                        sum += got[static_cast<std::size_t>(y) * width + x];
                PutInk(&out[(static_cast<std::size_t>(top + outBand + oy) * outW + ox) * 3], p,
                       sum / (reduce * reduce));
                // One sample per square is enough for the wanted ink, because the 96-pixel steps
                // begin on multiples of the reduction by 4 and each square therefore lies within
                // one step.
                PutInk(&out[(static_cast<std::size_t>(top + oy) * outW + ox) * 3], p,
                       ink[static_cast<std::size_t>(oy * reduce) * width + ox * reduce] /
                           double(kFullInk));
            }
    }
    return out;
}

// A crop of a ramp at one printer pixel per picture pixel: cyan from none to 60 % in plain
// paper's 2-bit mode 1 above black from none to 60 % at 1 bit.
std::vector<std::uint8_t> RampCrop(Method method, int width, int band) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * band * 2 * 3, 255);
    // Pairs of plane index and set-up: the index selects the halftoner's plane and the ink colour,
    // and the order here is the order of the bands from top to bottom.
    const std::pair<int, PlaneSetup> planes[2] = {{3, {2, 1}}, {0, {1, 0}}};
    for (int i = 0; i < 2; ++i) {
        // The ramp divides by width - 1 so that the last column reaches the full 60 percent, which
        // needs a width of at least 2.
        std::vector<std::uint16_t> ink(static_cast<std::size_t>(width) * band);
        for (int y = 0; y < band; ++y)
            for (int x = 0; x < width; ++x)
                ink[static_cast<std::size_t>(y) * width + x] =
                    static_cast<std::uint16_t>(0.6 * kFullInk * x / (width - 1));
        const Plane got = Printed(ink, width, band, planes[i].second, method, planes[i].first);
        for (int y = 0; y < band; ++y)
            for (int x = 0; x < width; ++x)
                PutInk(&out[(static_cast<std::size_t>(i * band + y) * width + x) * 3],
                       planes[i].first, got[static_cast<std::size_t>(y) * width + x]);
    }
    return out;
}

// A crop of a flat 2 % tint of black at 1 bit, one printer pixel per picture pixel: the lone
// dots of a highlight, where plain diffusion lines them up in rows.
std::vector<std::uint8_t> TintCrop(Method method, int width, int height) {
    const std::vector<std::uint16_t> ink(static_cast<std::size_t>(width) * (height + 64),
                                         static_cast<std::uint16_t>(0.02 * kFullInk));
    const Plane got = Printed(ink, width, height + 64, PlaneSetup{1, 0}, method, 0);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)  // below the rows where the errors build up
        for (int x = 0; x < width; ++x)
            PutInk(&out[(static_cast<std::size_t>(y) * width + x) * 3], 0,
                   got[static_cast<std::size_t>(y + 64) * width + x]);
    return out;
}

int Examples(const std::string& dir) {
    constexpr int kStripWidth = 1632, kBand = 96, kReduce = 4, kCropWidth = 480, kCropBand = 120;
    bool ok = true;
    for (const auto& [method, name] :
         {std::pair{Method::Today, "before"}, std::pair{Method::Qxprint, "after"}}) {
        int height = 0;
        const auto strips = TintStrips(method, kStripWidth, kBand, kReduce, &height);
        ok &=
            WritePng(dir + "/tint-strips-" + name + ".png", kStripWidth / kReduce, height, strips);
        ok &= WritePng(dir + "/tint-2-percent-" + name + ".png", kCropWidth, kCropBand,
                       TintCrop(method, kCropWidth, kCropBand));
        ok &= WritePng(dir + "/ramp-crop-" + name + ".png", kCropWidth, 2 * kCropBand,
                       RampCrop(method, kCropWidth, kCropBand));
    }
    return ok ? 0 : 1;
}

// A one-page A4 PDF of a picture, fitted and centred within the margins, for Ghostscript:
// the pixels as one Flate-coded RGB image.
int Pdf(const std::string& in, const std::string& out) {
    Rgb pic = ReadPng(in);
    if (pic.width == 0) {
        std::fprintf(stderr, "qx-print-quality: cannot read %s\n", in.c_str());
        return 1;
    }
    if (pic.width > pic.height) {  // turned a quarter, as qxtool turns it to fill the page
        Rgb turned;
        turned.width = pic.height, turned.height = pic.width;
        turned.px.resize(pic.px.size());
        for (int y = 0; y < turned.height; ++y)
            for (int x = 0; x < turned.width; ++x)
                std::memcpy(
                    &turned.px[(static_cast<std::size_t>(y) * turned.width + x) * 3],
                    &pic.px[(static_cast<std::size_t>(pic.height - 1 - x) * pic.width + y) * 3], 3);
        pic = std::move(turned);
    }
    constexpr double kA4Width = 595.28, kA4Height = 841.89, kMargin = 9;  // points
    const double scale =
        std::min((kA4Width - 2 * kMargin) / pic.width, (kA4Height - 2 * kMargin) / pic.height);
    const double w = pic.width * scale, h = pic.height * scale;
    const double x = (kA4Width - w) / 2, y = (kA4Height - h) / 2;
    uLongf packedSize = compressBound(static_cast<uLong>(pic.px.size()));
    std::vector<std::uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, pic.px.data(), static_cast<uLong>(pic.px.size()),
                  Z_BEST_SPEED) != Z_OK)
        return 1;
    packed.resize(packedSize);
    char content[256];
    std::snprintf(content, sizeof content, "q %.3f 0 0 %.3f %.3f %.3f cm /Im0 Do Q\n", w, h, x, y);
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Resources << /XObject << /Im0 "
        "5 0 R >> >> "
        "/Contents 4 0 R >>",
        "<< /Length " + std::to_string(std::strlen(content)) + " >>\nstream\n" + content +
            "endstream",
        "<< /Type /XObject /Subtype /Image /Width " + std::to_string(pic.width) + " /Height " +
            std::to_string(pic.height) +
            " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length " +
            std::to_string(packed.size()) + " >>\nstream\n"};
    std::FILE* f = std::fopen(out.c_str(), "wb");
    if (!f) return 1;
    std::string head = "%PDF-1.4\n";
    std::vector<long> offsets;
    long at = static_cast<long>(head.size());
    std::fwrite(head.data(), 1, head.size(), f);
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(at);
        std::string obj = std::to_string(i + 1) + " 0 obj\n" + objects[i];
        std::fwrite(obj.data(), 1, obj.size(), f);
        at += static_cast<long>(obj.size());
        if (i + 1 == objects.size()) {
            std::fwrite(packed.data(), 1, packed.size(), f);
            at += static_cast<long>(packed.size());
            const std::string end = "\nendstream";
            std::fwrite(end.data(), 1, end.size(), f);
            at += static_cast<long>(end.size());
        }
        const std::string close = "\nendobj\n";
        std::fwrite(close.data(), 1, close.size(), f);
        at += static_cast<long>(close.size());
    }
    std::string xref = "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (long o : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010ld 00000 n \n", o);
        xref += line;
    }
    xref += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
            " /Root 1 0 R >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    std::fwrite(xref.data(), 1, xref.size(), f);
    return std::fclose(f) == 0 ? 0 : 1;
}

// The diffusion's stir tile: the well-spread order of a 128 x 128 tile as noise of -128 to
// 127, written as the rows of a C array for src/print/stirtile.inc.
int StirTile(const std::string& path) {
    constexpr int kSide = 128;
    const std::vector<int> ranks = qxprint::detail::WellSpreadRanks(kSide);
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return 1;
    std::fprintf(f,
                 "// The diffusion's stir tile, %d x %d: the void-and-cluster order of the tile's "
                 "pixels as\n// noise, rank / %d - 128. Made by `qx-print-quality stir-tile`; do "
                 "not edit.\n",
                 kSide, kSide, kSide * kSide / 256);
    for (int y = 0; y < kSide; ++y) {
        std::fprintf(f, "{");
        for (int x = 0; x < kSide; ++x)
            std::fprintf(f, "%d%s", ranks[y * kSide + x] / (kSide * kSide / 256) - 128,
                         x + 1 < kSide ? "," : "");
        std::fprintf(f, "},\n");
    }
    return std::fclose(f) == 0 ? 0 : 1;
}

// Overloads the picture generator by its argument types; this one writes the file and returns an
// exit status.
int Photo(const std::string& path, int width, int height) {
    const Rgb p = Photo(width, height);
    return WritePng(path, p.width, p.height, p.px) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "figures" && argc == 3) return Figures(argv[2]);
    if (mode == "structure" && argc == 2) return StructureFigures(), 0;
    if (mode == "stir-tile" && argc == 3) return StirTile(argv[2]);
    if (mode == "pdf" && argc == 4) return Pdf(argv[2], argv[3]);
    if (mode == "examples" && argc == 3) return Examples(argv[2]);
    if (mode == "photo" && argc == 5) return Photo(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    std::fprintf(
        stderr,
        "usage: qx-print-quality figures PAGE.png | structure | stir-tile OUT.inc | examples DIR | "
        "photo OUT.png W H | "
        "pdf IN.png OUT.pdf\n");
    return 2;
}
