// Writing pictures as PNG files, a strip of rows at a time.
#include "image.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <thread>

#include "cores.h"
#include "error.h"
#include "output.h"
#include "qxcore/print.h"

namespace qxtool {
namespace {

// Previews of whole sheets are large (a 600 dpi A4 sheet is 100 MB of RGB): their rows are
// deflated with the fastest compression in strips on several threads at once, the strips
// joined into one zlib stream as pigz joins them (each strip but the last ends on a full flush;
// their checksums combined). The strips are small and taken in turn by as many threads as the
// process may run on; each is written as soon as it and those above it are done.
constexpr int kFastCompression = 1;
constexpr int kRawDeflate = -15;  // window bits of a raw deflate stream (no zlib header)
constexpr int kMemoryLevel = 8;   // zlib's default
constexpr std::size_t kStripBytes = 1 << 20;  // filtered bytes of a strip, about
constexpr std::uint8_t kFilterNone = 0;
constexpr std::uint8_t kFilterUp = 2;
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x01};  // deflate, 32 KiB window, fastest
constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint8_t kBitDepth = 8, kGray = 0, kRgb = 2, kIndexed = 3;

constexpr std::size_t kOutPiece = 64 * 1024;  // bytes deflate writes at a time

// How a picture's rows are stored. Grey and RGB rows are each the difference from the row above
// (smooth pictures deflate better so); the rows of a palette picture are indices, whose
// differences mean nothing: they go as they are, and runs are all deflate looks for in them.
struct Layout {
    int width = 0;
    int height = 0;
    std::size_t stride = 0;  // bytes of a row
    std::uint8_t colourType = kGray;
    const Palette* palette = nullptr;
    bool filterUp() const { return colourType != kIndexed; }
    int strategy() const { return colourType == kIndexed ? Z_RLE : Z_DEFAULT_STRATEGY; }
};

struct Strip {
    std::vector<std::uint8_t> packed;
    uLong adler = 1;
    uLong length = 0;
    bool ok = false;
    bool done = false;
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

// Fills, filters and deflates rows first to end - 1; for the filter the row above the strip is
// filled again.
void DeflateStrip(const RowFiller& fill, const Layout& layout, int first, int end, bool last,
                  Strip& out) {
    z_stream z{};
    if (deflateInit2(&z, kFastCompression, Z_DEFLATED, kRawDeflate, kMemoryLevel,
                     layout.strategy()) != Z_OK) {
        return;
    }
    const std::size_t stride = layout.stride;
    const std::size_t rowBytes = stride + 1;
    out.packed.reserve(deflateBound(&z, static_cast<uLong>(rowBytes * (end - first))));
    std::vector<std::uint8_t> above(layout.filterUp() ? stride : 0, 0), cur(stride), row(rowBytes);
    if (layout.filterUp() && first > 0) fill(first - 1, above.data());
    bool ok = true;
    for (int y = first; y < end && ok; ++y) {
        if (layout.filterUp()) {
            fill(y, cur.data());
            row[0] = kFilterUp;
            for (std::size_t i = 0; i < stride; ++i)
                row[i + 1] = static_cast<std::uint8_t>(cur[i] - above[i]);
            std::swap(cur, above);
        } else {
            row[0] = kFilterNone;
            fill(y, row.data() + 1);
        }
        out.adler = adler32(out.adler, row.data(), static_cast<uInt>(rowBytes));
        out.length += static_cast<uLong>(rowBytes);
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(rowBytes);
        const int flush = y + 1 < end ? Z_NO_FLUSH : last ? Z_FINISH : Z_FULL_FLUSH;
        ok = Deflate(z, flush, out.packed);
    }
    out.ok = ok;
    deflateEnd(&z);
}

void PutBig32(std::uint8_t* at, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(x >> (24 - 8 * i));
}

struct Piece {
    const std::uint8_t* data;
    std::size_t size;
};

// A chunk whose data are the pieces one after another.
bool PutChunk(std::FILE* file, const char* type, std::initializer_list<Piece> pieces) {
    std::size_t size = 0;
    for (const Piece& p : pieces) size += p.size;
    std::uint8_t head[8];
    PutBig32(head, static_cast<std::uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    bool ok = std::fwrite(head, 1, sizeof head, file) == sizeof head;
    for (const Piece& p : pieces) {
        if (p.size == 0) continue;
        crc = crc32(crc, p.data, static_cast<uInt>(p.size));
        ok = ok && std::fwrite(p.data, 1, p.size, file) == p.size;
    }
    std::uint8_t tail[4];
    PutBig32(tail, static_cast<std::uint32_t>(crc));
    return ok && std::fwrite(tail, 1, sizeof tail, file) == sizeof tail;
}

// Writes the picture's rows to an open file: the signature, the header (and palette), then an
// IDAT chunk per strip as the strips are done.
bool WriteRows(std::FILE* file, const Layout& layout, const RowFillers& fillers, std::string* why) {
    const int stripRows = static_cast<int>(
        std::clamp<std::size_t>(kStripBytes / (layout.stride + 1), 1, std::size_t{1} << 20));
    const int count = std::max(1, (layout.height + stripRows - 1) / stripRows);
    std::vector<Strip> strips(static_cast<std::size_t>(count));
    std::mutex mutex;
    std::condition_variable stripDone;
    std::atomic<int> next{0};
    auto work = [&] {
        RowFiller fill = fillers();
        for (int k; (k = next++) < count;) {
            const int first = k * stripRows;
            const int end = std::min(layout.height, first + stripRows);
            DeflateStrip(fill, layout, first, end, k + 1 == count, strips[k]);
            std::lock_guard lock(mutex);
            strips[k].done = true;
            stripDone.notify_all();
        }
    };
    std::vector<std::jthread> workers;
    for (int t = std::min(count, Cores()); t > 0; --t) workers.emplace_back(work);

    std::uint8_t header[13];
    PutBig32(header, static_cast<std::uint32_t>(layout.width));
    PutBig32(header + 4, static_cast<std::uint32_t>(layout.height));
    const std::uint8_t rest[5] = {kBitDepth, layout.colourType, 0, 0, 0};
    std::memcpy(header + 8, rest, sizeof rest);
    bool ok = std::fwrite(kSignature, 1, sizeof kSignature, file) == sizeof kSignature;
    ok = ok && PutChunk(file, "IHDR", {{header, sizeof header}});
    if (layout.palette) {
        const Palette& colours = *layout.palette;
        ok = ok && PutChunk(file, "PLTE", {{colours.data(), colours.size()}});
    }
    uLong adler = 1;
    for (int k = 0; k < count && ok; ++k) {
        Strip& strip = strips[k];
        {
            std::unique_lock lock(mutex);
            stripDone.wait(lock, [&] { return strip.done; });
        }
        if (!strip.ok) {
            *why = "compression failed";
            ok = false;
            break;
        }
        adler = adler32_combine(adler, strip.adler, static_cast<z_off_t>(strip.length));
        std::uint8_t checksum[4];
        PutBig32(checksum, static_cast<std::uint32_t>(adler));
        ok = PutChunk(file, "IDAT",
                      {{kZlibHeader, k == 0 ? sizeof kZlibHeader : 0},
                       {strip.packed.data(), strip.packed.size()},
                       {checksum, k + 1 == count ? sizeof checksum : 0}});
        std::vector<std::uint8_t>().swap(strip.packed);
    }
    if (!ok) next = count;  // the strips not yet begun are not made
    workers.clear();
    return ok && PutChunk(file, "IEND", {});
}

void WriteFile(const std::string& path, const Layout& layout, const RowFillers& fillers) {
    std::string why;
    OutputFile out(path);
    if (!WriteRows(out.file(), layout, fillers, &why) || std::fflush(out.file()) != 0) {
        throw ToolError(out.name() + ": cannot write the PNG (" +
                        (why.empty() ? std::string(std::strerror(errno)) : why) + ")");
    }
    out.Commit();
}

}  // namespace

void WritePng(const std::string& path, int width, int height, int channels,
              const RowFillers& fillers) {
    WriteFile(path,
              {width, height, static_cast<std::size_t>(width) * channels,
               channels == 3 ? kRgb : kGray, nullptr},
              fillers);
}

void WritePalettePng(const std::string& path, int width, int height, const Palette& palette,
                     const RowFillers& fillers) {
    WriteFile(path, {width, height, static_cast<std::size_t>(width), kIndexed, &palette}, fillers);
}

double InkOf(std::uint8_t value, int bits) { return qxprint::PreviewDotInk(value, bits); }

}  // namespace qxtool
