/*
 * Computes the printer's picture from shapes given as fractions of its side, so one description
 * serves every size, and encodes it as PNG in memory. Icon looks the size up in its cache and
 * calls Draw on a miss. Draw asks PixelAt for the colour of each pixel, row by row, while libpng
 * passes the encoded bytes to Append.
 */
#include "icons.h"

#include <png.h>

#include <map>
#include <mutex>

namespace qxprinter {
namespace {

struct Rgba {
    std::uint8_t r, g, b, a;
};

constexpr Rgba kClear{0, 0, 0, 0};
constexpr Rgba kBody{0x4A, 0x55, 0x68, 0xFF};
constexpr Rgba kPaper{0xF4, 0xF4, 0xF4, 0xFF};
constexpr Rgba kSlot{0x1E, 0x24, 0x2E, 0xFF};
// The four inks, as the cartridges are listed: black, cyan, magenta, yellow.
constexpr Rgba kInks[] = {{0x10, 0x10, 0x10, 0xFF},
                          {0x00, 0xA0, 0xE0, 0xFF},
                          {0xE0, 0x20, 0x80, 0xFF},
                          {0xF8, 0xD0, 0x00, 0xFF}};

// The printer as fractions of the picture: a sheet standing out of the top, the body, the
// output slot, and the four ink dots on the body.
Rgba PixelAt(double x, double y) {
    auto inside = [&](double left, double top, double right, double bottom) {
        return x >= left && x < right && y >= top && y < bottom;
    };
    // The first match wins, so shapes are tested front to back: the sheet reaches down to 0.40 and
    // hides the body's top edge at 0.38.
    if (inside(0.28, 0.08, 0.72, 0.40)) {
        return inside(0.295, 0.095, 0.705, 0.40) ? kPaper : kSlot;  // the sheet and its edge
    }
    if (inside(0.30, 0.66, 0.70, 0.72)) return kSlot;
    // Centres fall at 0.24, 0.32, 0.40 and 0.48; radius 0.03 leaves gaps of 0.02.
    for (int i = 0; i < 4; ++i) {
        const double cx = 0.24 + 0.08 * i, cy = 0.52, r = 0.03;
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r) return kInks[i];
    }
    if (inside(0.08, 0.38, 0.92, 0.84)) return kBody;
    return kClear;
}

void Append(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

void Flush(png_structp) {}

std::vector<std::uint8_t> Draw(int size) {
    std::vector<std::uint8_t> out, row(static_cast<std::size_t>(size) * 4);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by jumping back here, which ends in an empty vector.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return {};
    }
    png_set_write_fn(png, &out, Append, Flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Samples the pixel's centre: at size 48, x = 0 gives about 0.0104.
            const Rgba p = PixelAt((x + 0.5) / size, (y + 0.5) / size);
            std::uint8_t* q = &row[static_cast<std::size_t>(x) * 4];
            q[0] = p.r;
            q[1] = p.g;
            q[2] = p.b;
            q[3] = p.a;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace

// The lock is held while drawing, so simultaneous first requests draw once. Returned references
// stay valid because map insertions move no entries and none is erased.
const std::vector<std::uint8_t>& Icon(int size) {
    static std::mutex mutex;
    static std::map<int, std::vector<std::uint8_t>> icons;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = icons.find(size);
    if (it == icons.end()) it = icons.emplace(size, Draw(size)).first;
    return it->second;
}

}  // namespace qxprinter
