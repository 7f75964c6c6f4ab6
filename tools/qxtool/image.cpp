// Writing pictures as PNG files, a strip of rows at a time.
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

constexpr std::size_t kOutPiece = 256 * 1024;  // bytes deflate writes at a time

struct Strip {
    std::vector<std::uint8_t> packed;
    uLong adler = 1;
    uLong length = 0;
    bool ok = false;
};

// Runs deflate over what it was given, the packed bytes taken out a piece at a time.
bool Deflate(z_stream& z, int flush, std::vector<std::uint8_t>& packed) {
    std::uint8_t piece[kOutPiece];
    do {
        z.next_out = piece;
        z.avail_out = sizeof piece;
        const int result = deflate(&z, flush);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) return false;
        packed.insert(packed.end(), piece, piece + (sizeof piece - z.avail_out));
    } while (z.avail_out == 0);
    return z.avail_in == 0;
}

// Fills, filters and deflates rows first to end - 1; the row above the strip is filled again
// for the filter.
void DeflateStrip(const RowFillers& fillers, std::size_t stride, int first, int end, bool last,
                  Strip* out) {
    z_stream z{};
    if (deflateInit2(&z, kFastCompression, Z_DEFLATED, kRawDeflate, kMemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        return;
    }
    RowFiller fill = fillers();
    std::vector<std::uint8_t> above(stride, 0), cur(stride), row(stride + 1);
    if (first > 0) fill(first - 1, above.data());
    bool ok = true;
    for (int y = first; y < end && ok; ++y) {
        fill(y, cur.data());
        row[0] = kFilterUp;
        for (std::size_t i = 0; i < stride; ++i)
            row[i + 1] = static_cast<std::uint8_t>(cur[i] - above[i]);
        std::swap(cur, above);
        out->adler = adler32(out->adler, row.data(), static_cast<uInt>(row.size()));
        out->length += static_cast<uLong>(row.size());
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 < end ? Z_NO_FLUSH : last ? Z_FINISH : Z_FULL_FLUSH;
        ok = Deflate(z, flush, out->packed);
    }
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
bool WriteRows(std::FILE* file, int width, int height, int channels, const RowFillers& fillers,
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
            workers.emplace_back(DeflateStrip, std::cref(fillers), stride, first, end,
                                 k + 1 == count, &strips[k]);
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

}  // namespace

void WritePng(const std::string& path, int width, int height, int channels,
              const RowFillers& fillers) {
    std::string why;
    if (path == kStandardOutput) {
        if (!WriteRows(stdout, width, height, channels, fillers, &why) ||
            std::fflush(stdout) != 0) {
            throw ToolError("standard output: cannot write the PNG (" +
                            (why.empty() ? std::string(std::strerror(errno)) : why) + ")");
        }
        return;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw ToolError(path + ": cannot write the PNG (" + std::strerror(errno) + ")");
    const bool ok = WriteRows(file, width, height, channels, fillers, &why);
    const int closed = std::fclose(file);
    if (!ok || closed != 0) {
        throw ToolError(path + ": cannot write the PNG (" +
                        (why.empty() ? std::string(std::strerror(errno)) : why) + ")");
    }
}

double InkOf(std::uint8_t value, int bits) { return qxprint::detail::DotInk(value, bits); }

}  // namespace qxtool
