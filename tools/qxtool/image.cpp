// PNG through libpng's simplified interface, PNM by hand (it is a few header fields).
#include "image.h"

#include <png.h>

#include <bit>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

#include "error.h"
#include "inktable.h"

namespace qxtool {
namespace {

bool HasPngSignature(const std::vector<char>& data) {
    static const unsigned char kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return data.size() >= 8 && std::memcmp(data.data(), kSig, 8) == 0;
}

RgbImage ReadPng(const std::string& path, const std::vector<char>& data) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
        throw ToolError(path + ": not a readable PNG (" + image.message + ")");
    }
    image.format = PNG_FORMAT_RGB;
    if (image.width == 0 || image.height == 0 || image.width > 30000 || image.height > 30000) {
        png_image_free(&image);
        throw ToolError(path + ": picture size out of range");
    }
    RgbImage out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    png_color white = {255, 255, 255};
    if (!png_image_finish_read(&image, &white, out.pixels.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        throw ToolError(path + ": PNG data is damaged (" + message + ")");
    }
    return out;
}

// A PNM header field: a decimal number behind white space and '#' comments.
class PnmReader {
  public:
    PnmReader(const std::string& path, const std::vector<char>& data) : path_(path), data_(data) {}

    long Number() {
        SkipSpace();
        if (pos_ >= data_.size() || !std::isdigit(static_cast<unsigned char>(data_[pos_]))) {
            Fail("header field missing");
        }
        long v = 0;
        while (pos_ < data_.size() && std::isdigit(static_cast<unsigned char>(data_[pos_]))) {
            v = v * 10 + (data_[pos_++] - '0');
            if (v > 1000000) Fail("header field out of range");
        }
        return v;
    }

    // Plain formats: one sample as text; P1 bits may stand without separators.
    long Sample(bool bit) {
        SkipSpace();
        if (bit && pos_ < data_.size() && (data_[pos_] == '0' || data_[pos_] == '1')) {
            return data_[pos_++] - '0';
        }
        return Number();
    }

    std::uint8_t Byte() {
        if (pos_ >= data_.size()) Fail("pixel data cut short");
        return static_cast<std::uint8_t>(data_[pos_++]);
    }

    void EndHeader() {
        if (pos_ >= data_.size() || !std::isspace(static_cast<unsigned char>(data_[pos_]))) {
            Fail("header not ended by white space");
        }
        ++pos_;
    }

    [[noreturn]] void Fail(const std::string& what) {
        throw ToolError(path_ + ": not a readable PNM (" + what + ")");
    }

    std::size_t pos_ = 2;

  private:
    void SkipSpace() {
        while (pos_ < data_.size()) {
            if (data_[pos_] == '#') {
                while (pos_ < data_.size() && data_[pos_] != '\n') ++pos_;
            } else if (std::isspace(static_cast<unsigned char>(data_[pos_]))) {
                ++pos_;
            } else {
                break;
            }
        }
    }

    const std::string& path_;
    const std::vector<char>& data_;
};

RgbImage ReadPnm(const std::string& path, const std::vector<char>& data) {
    PnmReader r(path, data);
    const int kind = data[1] - '0';
    RgbImage out;
    out.width = static_cast<int>(r.Number());
    out.height = static_cast<int>(r.Number());
    if (out.width <= 0 || out.height <= 0 || out.width > 30000 || out.height > 30000) {
        r.Fail("picture size out of range");
    }
    const bool bitmap = kind == 1 || kind == 4;
    long maxval = bitmap ? 1 : r.Number();
    if (maxval < 1 || maxval > 65535) r.Fail("maximum value out of range");
    const bool raw = kind >= 4;
    if (raw) r.EndHeader();
    const int channels = (kind == 3 || kind == 6) ? 3 : 1;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    auto scale = [&](long v) {
        if (v > maxval) r.Fail("sample above the maximum value");
        return static_cast<std::uint8_t>((v * 255 + maxval / 2) / maxval);
    };
    for (int y = 0; y < out.height; ++y) {
        std::uint8_t bits = 0;
        for (int x = 0; x < out.width; ++x) {
            std::uint8_t* px = &out.pixels[(static_cast<std::size_t>(y) * out.width + x) * 3];
            if (bitmap) {
                long v;
                if (raw) {
                    if (x % 8 == 0) bits = r.Byte();
                    v = (bits >> (7 - x % 8)) & 1;
                } else {
                    v = r.Sample(true);
                    if (v > 1) r.Fail("sample above the maximum value");
                }
                px[0] = px[1] = px[2] = v ? 0 : 255;  // 1 is black in a bitmap
                continue;
            }
            for (int c = 0; c < channels; ++c) {
                long v;
                if (!raw) {
                    v = r.Sample(false);
                } else if (maxval < 256) {
                    v = r.Byte();
                } else {
                    v = r.Byte() << 8;
                    v |= r.Byte();
                }
                px[c] = scale(v);
            }
            if (channels == 1) px[1] = px[2] = px[0];
        }
    }
    return out;
}

}  // namespace

RgbImage ReadImage(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ToolError(path + ": cannot open: " + std::strerror(errno));
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (HasPngSignature(data)) return ReadPng(path, data);
    if (data.size() >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6') {
        return ReadPnm(path, data);
    }
    throw ToolError(path + ": not a PNG or PNM picture");
}

namespace {

void WriteWithFormat(const std::string& path, int width, int height, png_uint_32 format,
                     const void* pixels) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = format;
    if (!png_image_write_to_file(&image, path.c_str(), 0, pixels, 0, nullptr)) {
        throw ToolError(path + ": cannot write the PNG (" + image.message + ")");
    }
}

}  // namespace

void WritePng(const std::string& path, const RgbImage& image) {
    WriteWithFormat(path, image.width, image.height, PNG_FORMAT_RGB, image.pixels.data());
}

void WriteGrayPng(const std::string& path, int width, int height,
                  const std::vector<std::uint8_t>& gray) {
    WriteWithFormat(path, width, height, PNG_FORMAT_GRAY, gray.data());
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
