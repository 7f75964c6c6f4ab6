// Writing pictures: planes and previews.
#include "image.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "error.h"
#include "inktable.h"

namespace qxtool {
namespace {

// Previews of whole sheets are large (a 600 dpi A4 sheet is 100 MB of RGB): their rows are
// filtered (each the difference from the row above) and deflated with the fastest compression
// in strips on several threads at once, the strips joined into one zlib stream as pigz joins
// them (each strip but the last ends on a full flush; their checksums combined).
constexpr int kFastCompression = 1;
constexpr int kRawDeflate = -15;   // window bits of a raw deflate stream (no zlib header)
constexpr int kMemoryLevel = 8;    // zlib's default
constexpr int kMinStripRows = 64;  // fewer rows are not worth a thread
constexpr std::uint8_t kFilterUp = 2;
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x01};  // deflate, 32 KiB window, fastest
constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

struct Strip {
    std::vector<std::uint8_t> packed;
    uLong adler = 1;
    uLong length = 0;
    bool ok = false;
};

void DeflateStrip(const std::uint8_t* pixels, std::size_t stride, int first, int end, bool last,
                  Strip* out) {
    z_stream z{};
    if (deflateInit2(&z, kFastCompression, Z_DEFLATED, kRawDeflate, kMemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        return;
    }
    std::vector<std::uint8_t> row(stride + 1);
    out->packed.resize(deflateBound(&z, static_cast<uLong>((stride + 1) * (end - first))) + 64);
    z.next_out = out->packed.data();
    z.avail_out = static_cast<uInt>(out->packed.size());
    bool ok = true;
    for (int y = first; y < end && ok; ++y) {
        const std::uint8_t* cur = pixels + stride * y;
        row[0] = kFilterUp;
        if (y == 0) {
            std::memcpy(&row[1], cur, stride);
        } else {
            const std::uint8_t* above = cur - stride;
            for (std::size_t i = 0; i < stride; ++i)
                row[i + 1] = static_cast<std::uint8_t>(cur[i] - above[i]);
        }
        out->adler = adler32(out->adler, row.data(), static_cast<uInt>(row.size()));
        out->length += static_cast<uLong>(row.size());
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 < end ? Z_NO_FLUSH : last ? Z_FINISH : Z_FULL_FLUSH;
        const int result = deflate(&z, flush);
        ok = result == Z_OK || result == Z_STREAM_END;
        ok = ok && z.avail_in == 0;
    }
    out->packed.resize(out->packed.size() - z.avail_out);
    out->ok = ok;
    deflateEnd(&z);
}

void PutBig32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int shift = 24; shift >= 0; shift -= 8) v.push_back(static_cast<std::uint8_t>(x >> shift));
}

constexpr std::size_t kIdatPiece = 1 << 24;  // bytes of compressed data per IDAT chunk

void PutChunk(std::FILE* file, const char* type, const std::uint8_t* data, std::size_t size,
              bool* ok) {
    std::vector<std::uint8_t> head;
    PutBig32(head, static_cast<std::uint32_t>(size));
    head.insert(head.end(), type, type + 4);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
    std::vector<std::uint8_t> tail;
    PutBig32(tail, static_cast<std::uint32_t>(crc));
    *ok = *ok && std::fwrite(head.data(), 1, head.size(), file) == head.size() &&
          (size == 0 || std::fwrite(data, 1, size, file) == size) &&
          std::fwrite(tail.data(), 1, tail.size(), file) == tail.size();
}

// Writes 8-bit gray (1 channel) or RGB (3 channels) rows to an open file.
bool WriteRows(std::FILE* file, int width, int height, int channels, const std::uint8_t* pixels,
               std::string* why) {
    const std::size_t stride = static_cast<std::size_t>(width) * channels;
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const int count = std::clamp(height / kMinStripRows, 1, cores);
    std::vector<Strip> strips(static_cast<std::size_t>(count));
    {
        std::vector<std::thread> workers;
        for (int k = 0; k < count; ++k) {
            const int first = static_cast<int>(static_cast<long>(height) * k / count);
            const int end = static_cast<int>(static_cast<long>(height) * (k + 1) / count);
            workers.emplace_back(DeflateStrip, pixels, stride, first, end, k + 1 == count,
                                 &strips[k]);
        }
        for (auto& w : workers) w.join();
    }
    std::vector<std::uint8_t> idat(kZlibHeader, kZlibHeader + 2);
    uLong adler = 1;
    for (const Strip& strip : strips) {
        if (!strip.ok) {
            *why = "compression failed";
            return false;
        }
        idat.insert(idat.end(), strip.packed.begin(), strip.packed.end());
        adler = adler32_combine(adler, strip.adler, static_cast<z_off_t>(strip.length));
    }
    PutBig32(idat, static_cast<std::uint32_t>(adler));

    constexpr std::uint8_t kBitDepth = 8, kGray = 0, kRgb = 2;
    std::vector<std::uint8_t> header;
    PutBig32(header, static_cast<std::uint32_t>(width));
    PutBig32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {kBitDepth, channels == 3 ? kRgb : kGray, 0, 0, 0});
    bool ok = std::fwrite(kSignature, 1, sizeof kSignature, file) == sizeof kSignature;
    PutChunk(file, "IHDR", header.data(), header.size(), &ok);
    for (std::size_t at = 0; at < idat.size(); at += kIdatPiece)
        PutChunk(file, "IDAT", idat.data() + at, std::min(kIdatPiece, idat.size() - at), &ok);
    PutChunk(file, "IEND", nullptr, 0, &ok);
    return ok;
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
    // Output rows in strips, one thread each.
    auto strip = [&](int firstRow, int endRow) {
        std::vector<double> sum(static_cast<std::size_t>(out.width) * 3);
        for (int oy = firstRow; oy < endRow; ++oy) {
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
    };
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const int count = std::clamp(out.height / kMinStripRows, 1, cores);
    std::vector<std::thread> workers;
    for (int k = 1; k < count; ++k) {
        workers.emplace_back(strip, static_cast<int>(static_cast<long>(out.height) * k / count),
                             static_cast<int>(static_cast<long>(out.height) * (k + 1) / count));
    }
    strip(0, static_cast<int>(out.height / count));
    for (auto& w : workers) w.join();
    return out;
}

}  // namespace qxtool
