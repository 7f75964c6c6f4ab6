// Pictures in and out, and the photo-like picture of the speed table and the quality figures.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "print_quality.h"

namespace qxquality {

// Callers must test width, since it is the only sign of failure: a file that cannot be opened
// leaves an empty Rgb, while a failed decode sets width to 0 but keeps the height and the buffer.
Rgb ReadPng(const std::string& path) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    Rgb out;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    // The format has to be set between the two libpng calls: it asks for conversion to 8-bit RGB,
    // and PNG_IMAGE_SIZE below computes the buffer from it.
    image.format = PNG_FORMAT_RGB;
    out.width = static_cast<int>(image.width), out.height = static_cast<int>(image.height);
    out.px.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.px.data(), 0, nullptr)) out.width = 0;
    return out;
}

bool WritePng(const std::string& path, int width, int height, const std::vector<std::uint8_t>& px,
              bool gray) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = gray ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, px.data(), 0, nullptr) != 0;
}

namespace {

double Noise(double x, double y, unsigned seed) {  // smooth value noise, 0 to 1
    // Hashes a lattice point and the seed to a repeatable value, so neighbouring cells agree on
    // their shared corners.
    auto h = [seed](int i, int j) {
        unsigned v = static_cast<unsigned>(i) * 0x8DA6B343u ^
                     static_cast<unsigned>(j) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
        v ^= v >> 13, v *= 0x5BD1E995u, v ^= v >> 15;
        return (v & 0xFFFF) / 65535.0;
    };
    // Floor keeps fx and fy in 0 to 1 for negative coordinates too, where a bare cast would round
    // towards zero.
    const int i = static_cast<int>(std::floor(x)), j = static_cast<int>(std::floor(y));
    double fx = x - i, fy = y - j;
    // The smoothstep curve has zero slope at both ends, which hides the lattice lines; 0.25
    // becomes 0.15625.
    fx = fx * fx * (3 - 2 * fx), fy = fy * fy * (3 - 2 * fy);
    return (h(i, j) * (1 - fx) + h(i + 1, j) * fx) * (1 - fy) +
           (h(i, j + 1) * (1 - fx) + h(i + 1, j + 1) * fx) * fy;
}

// Sums five octaves, each at twice the frequency and half the weight of the last, so the result
// stays within 0 to 0.96875.
double Fractal(double x, double y, unsigned seed) {
    double sum = 0, amp = 0.5;
    for (int o = 0; o < 5; ++o, x *= 2, y *= 2, amp /= 2) sum += amp * Noise(x, y, seed + o);
    return sum;
}

}  // namespace

Rgb Photo(int width, int height) {
    Rgb img;
    img.width = width, img.height = height;
    img.px.resize(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            // x * s equals 800 * u, so the noise keeps its size relative to the picture's width.
            const double s = 8.0 / width * 100;  // noise scale
            // Sky: blue to pale towards the horizon, with soft clouds.
            double r = 0.35 + 0.45 * v, g = 0.55 + 0.35 * v, b = 0.9 + 0.08 * v;
            // Noise up to 0.5 gives clear sky, and about 0.83 or more gives full cloud.
            const double cloud =
                std::clamp((Fractal(x * s / 40, y * s / 25, 1) - 0.5) * 3, 0.0, 1.0);
            r += (0.97 - r) * cloud, g += (0.97 - g) * cloud, b += (0.98 - b) * cloud;
            // Leaves in the lower third.
            if (v > 0.62 + 0.05 * std::sin(u * 9)) {
                const double n = Fractal(x * s / 6, y * s / 6, 7);
                r = 0.10 + 0.25 * n, g = 0.30 + 0.45 * n, b = 0.08 + 0.15 * n;
            }
            // A face: skin with light from the upper left.
            const double fx = (u - 0.32) / 0.16, fy = (v - 0.45) / 0.24;
            const double d = fx * fx + fy * fy;
            if (d < 1) {
                // The root is the height of a unit sphere, so the shading fades to a plain 0.75 at
                // the rim of the ellipse.
                const double light =
                    std::clamp(0.75 + 0.35 * (-fx * 0.6 - fy * 0.5) * std::sqrt(1 - d), 0.0, 1.1);
                r = std::min(1.0, 0.96 * light), g = 0.76 * light, b = 0.64 * light;
                const double grain = (Fractal(x * s, y * s, 3) - 0.5) * 0.04;
                r += grain, g += grain, b += grain;
            }
            // An iris: lavender petals round a yellow heart.
            const double ix = (u - 0.72) / 0.13, iy = (v - 0.42) / 0.17;
            const double rad = std::sqrt(ix * ix + iy * iy), ang = std::atan2(iy, ix);
            // The outline swings between radius 0.3 and 1 three times a turn, so the division by
            // petal below cannot meet zero.
            const double petal = 0.65 + 0.35 * std::cos(ang * 3);
            if (rad < petal) {
                const double t = rad / petal;
                r = 0.62 + 0.2 * t, g = 0.52 + 0.18 * t, b = 0.86 + 0.1 * t;
                const double vein = 0.08 * std::sin(ang * 40) * t;
                r -= vein, g -= vein;
                // The heart's 0.18 is below the smallest petal radius, so it is a full ellipse,
                // and it overwrites the veins.
                if (rad < 0.18) r = 0.98, g = 0.82 - rad, b = 0.2;
            }
            // Clamping comes before the conversion because a value outside 0 to 1 would wrap in a
            // byte.
            auto put = [](double c) {
                return static_cast<std::uint8_t>(std::lround(std::clamp(c, 0.0, 1.0) * 255));
            };
            std::uint8_t* p = &img.px[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = put(r), p[1] = put(g), p[2] = put(b);
        }
    }
    return img;
}

}  // namespace qxquality
