// Writing pictures through libpng: planes and previews.
#include "image.h"

#include <png.h>

#include <bit>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "error.h"
#include "inktable.h"

namespace qxtool {
namespace {

// Previews of whole sheets are large (a 600 dpi A4 sheet is 100 MB of RGB): they are
// written with the fastest compression and one cheap row filter rather than the smallest file.
constexpr int kFastCompression = 1;

// Writes 8-bit gray (1 channel) or RGB (3 channels) rows to an open file.
bool WriteRows(std::FILE* file, int width, int height, int channels, const std::uint8_t* pixels,
               std::string* why) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        *why = "out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        *why = "libpng failed";
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, kFastCompression);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_write_info(png, info);
    const std::size_t stride = static_cast<std::size_t>(width) * channels;
    for (int y = 0; y < height; ++y) png_write_row(png, pixels + stride * y);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

void WriteWithFormat(const std::string& path, int width, int height, int channels,
                     const std::uint8_t* pixels) {
    std::string why;
    if (path == kStandardOutput) {
        if (!WriteRows(stdout, width, height, channels, pixels, &why) || std::fflush(stdout) != 0) {
            throw ToolError("standard output: cannot write the PNG (" +
                            (why.empty() ? std::string(std::strerror(errno)) : why) + ")");
        }
        return;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw ToolError(path + ": cannot write the PNG (" + std::strerror(errno) + ")");
    const bool ok = WriteRows(file, width, height, channels, pixels, &why);
    const int closed = std::fclose(file);
    if (!ok || closed != 0) {
        throw ToolError(path + ": cannot write the PNG (" +
                        (why.empty() ? std::string(std::strerror(errno)) : why) + ")");
    }
}

}  // namespace

void WritePng(const std::string& path, const RgbImage& image) {
    WriteWithFormat(path, image.width, image.height, 3, image.pixels.data());
}

void WriteGrayPng(const std::string& path, int width, int height,
                  const std::vector<std::uint8_t>& gray) {
    WriteWithFormat(path, width, height, 1, gray.data());
}

double InkOf(std::uint8_t value, int bits) { return qxprint::detail::DotInk(value, bits); }

void WritePlanePng(const std::string& path, const PlaneImage& plane) {
    const int maxValue = (1 << plane.bits) - 1;
    std::vector<std::uint8_t> gray(plane.values.size());
    for (std::size_t i = 0; i < gray.size(); ++i) {
        gray[i] = static_cast<std::uint8_t>(255 - plane.values[i] * 255 / maxValue);
    }
    WriteGrayPng(path, plane.width, plane.height, gray);
}

RgbImage RenderPreview(const std::array<PlaneImage, 4>& planes, int scale) {
    if (scale < 1) scale = 1;
    const int width = planes[0].width, height = planes[0].height;
    RgbImage out;
    out.width = (width + scale - 1) / scale;
    out.height = (height + scale - 1) / scale;
    out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 3, 0);
    // Ink of every value of every plane, looked up instead of recomputed per pixel.
    std::array<std::array<double, 16>, 4> ink{};
    for (int p = 0; p < 4; ++p) {
        for (int v = 0; v < 16; ++v)
            ink[p][v] = InkOf(static_cast<std::uint8_t>(v), planes[p].bits);
    }
    std::vector<double> sum(static_cast<std::size_t>(out.width) * 3);
    for (int oy = 0; oy < out.height; ++oy) {
        std::fill(sum.begin(), sum.end(), 0.0);
        const int y0 = oy * scale, y1 = std::min(height, y0 + scale);
        for (int y = y0; y < y1; ++y) {
            for (int x = 0; x < width; ++x) {
                std::size_t i = static_cast<std::size_t>(y) * width + x;
                double k = ink[0][planes[0].values[i]];
                double yl = ink[1][planes[1].values[i]];
                double m = ink[2][planes[2].values[i]];
                double c = ink[3][planes[3].values[i]];
                double* s = &sum[static_cast<std::size_t>(x / scale) * 3];
                s[0] += (1 - c) * (1 - k);
                s[1] += (1 - m) * (1 - k);
                s[2] += (1 - yl) * (1 - k);
            }
        }
        for (int ox = 0; ox < out.width; ++ox) {
            const int x0 = ox * scale, x1 = std::min(width, x0 + scale);
            const double area = double(x1 - x0) * (y1 - y0);
            for (int c = 0; c < 3; ++c) {
                double v = sum[static_cast<std::size_t>(ox) * 3 + c] / area;
                out.pixels[(static_cast<std::size_t>(oy) * out.width + ox) * 3 + c] =
                    static_cast<std::uint8_t>(v * 255.0 + 0.5);
            }
        }
    }
    return out;
}

}  // namespace qxtool
