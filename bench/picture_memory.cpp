// qx-picture-memory: the peak resident size of `qxtool print` for large pictures of every kind
// a reader cannot simply stream (an interlaced PNG, a progressive JPEG, a JPEG turned by its
// EXIF orientation, a tiled TIFF) beside the same picture stored plainly, measured in the same
// run. The pictures are written here with the formats' own libraries.
//
//   qx-picture-memory QXTOOL [SIDE [THREADS]]   SIDE x SIDE pixels (default 8000), qxtool's
//                                               --threads (default 0: one per core)
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
// jpeglib.h needs stdio.h before it.
#include <jpeglib.h>

namespace {

namespace fs = std::filesystem;

constexpr int kDefaultSide = 8000;
constexpr int kChannels = 3;
constexpr int kJpegQuality = 90;
// TIFF wants tile sides that are multiples of 16, which 256 is. WriteTiff also buffers this many
// picture rows at a time, so a larger value costs memory there.
constexpr int kTileSide = 256;
constexpr int kTurnedClockwise = 6;  // EXIF's orientation of a picture to be turned a quarter
constexpr double kKiBPerMiB = 1024;

// A photograph's worth of detail: slow waves of colour with a fine grain over them, so that
// every format compresses it about as it would a photograph.
class Scene {
  public:
    // The picture is a product of one wave along x and one along y, so the sines and cosines are
    // worked out here once: width * 3 values across and height values down. The picture itself is
    // never held in memory.
    Scene(int width, int height)
        : width_(width), height_(height), across_(width * kChannels), down_(height) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < kChannels; ++c) {
                // The phase step of 2.1 per channel shifts red, green and blue against each other;
                // without it the waves would be grey.
                across_[x * kChannels + c] = static_cast<float>(std::sin(x * 0.0031 + c * 2.1));
            }
        }
        for (int y = 0; y < height; ++y) down_[y] = static_cast<float>(std::cos(y * 0.0023));
    }
    // Writes width * 3 interleaved RGB bytes to out. The result depends on y alone, so a row can
    // be asked for repeatedly and in any order, and every file made from one scene starts from the
    // same pixels.
    void Row(int y, std::uint8_t* out) const {
        // Seeding the grain from the row number, not from the previous row, is what makes a row
        // repeatable. The unsigned arithmetic wraps by design.
        std::uint32_t grain = 2654435761u * static_cast<std::uint32_t>(y + 1);
        for (int i = 0; i < width_ * kChannels; ++i) {
            grain = grain * 1664525u + 1013904223u;
            // The top four bits of the grain give 0 to 15, so the noise is -8 to 7. With waves
            // between -100 and 100 the value stays within 20 to 235, and the clamp matters only if
            // these factors are raised.
            const int v = 128 + static_cast<int>(100 * across_[i] * down_[y]) +
                          static_cast<int>(grain >> 28) - 8;
            out[i] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
        }
    }
    int width() const { return width_; }
    int height() const { return height_; }

  private:
    int width_, height_;
    std::vector<float> across_, down_;
};

// Never returns, so the callers carry on without an error path of their own.
[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "qx-picture-memory: %s\n", what.c_str());
    std::exit(1);
}

std::FILE* Create(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) Die(path + ": " + std::strerror(errno));
    return f;
}

void WritePng(const std::string& path, const Scene& scene, bool interlaced) {
    std::FILE* f = Create(path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handlers given above, libpng prints its message and jumps back here, where
    // setjmp then returns nonzero. This has to stand before the calls that can fail.
    if (setjmp(png_jmpbuf(png))) Die(path + ": libpng failed");
    png_init_io(png, f);
    // Level 1 is zlib's fastest; at the default side each PNG has 8000 * 8000 * 3 = 192 million
    // bytes to deflate.
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, static_cast<png_uint_32>(scene.width()),
                 static_cast<png_uint_32>(scene.height()), 8, PNG_COLOR_TYPE_RGB,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(scene.width()) * kChannels);
    // Interlaced rows are given once for each of the seven passes.
    const int passes = png_set_interlace_handling(png);
    // A plain PNG takes one pass. For an interlaced one libpng picks the pixels of the current
    // pass out of full rows, which relies on Row giving the same bytes each time.
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < scene.height(); ++y) {
            scene.Row(y, row.data());
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// An EXIF block (after "Exif\0\0": a little-endian TIFF header and one directory) that says
// how the stored picture lies.
std::vector<std::uint8_t> ExifOrientationBlock(int orientation) {
    // Offsets count from the first 'I', so the directory at 8 follows the eight header bytes
    // directly. Its entry is tag 0x0112, type 3 (a 16-bit number), count 1, with the value in the
    // low byte of a four-byte field. The whole block is 32 bytes.
    return {'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 42,
            0,    8,    0,   0,   0,  // header, directory at 8
            1,    0,                  // one entry
            0x12, 0x01, 3,   0,   1, 0, 0,   0,   static_cast<std::uint8_t>(orientation),
            0,    0,    0,   0,   0, 0, 0};  // no next directory
}

void WriteJpeg(const std::string& path, const Scene& scene, bool progressive, int orientation) {
    std::FILE* f = Create(path);
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    // The error manager must be set before the compressor is created, since creation can already
    // report through it. Its default handler prints a message and exits the process, hence no
    // result checks below.
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, f);
    info.image_width = static_cast<JDIMENSION>(scene.width());
    info.image_height = static_cast<JDIMENSION>(scene.height());
    info.input_components = kChannels;
    info.in_color_space = JCS_RGB;
    // Needs the input colour space set above, and resets the other parameters, so quality and
    // progression have to follow it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, kJpegQuality, TRUE);
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    // Markers may only be written between the start of compression and the first scanline.
    // Orientation 1 means the picture lies as stored, so no block is needed.
    if (orientation != 1) {
        const std::vector<std::uint8_t> exif = ExifOrientationBlock(orientation);
        jpeg_write_marker(&info, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(scene.width()) * kChannels);
    for (int y = 0; y < scene.height(); ++y) {
        scene.Row(y, row.data());
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&info, &p, 1);
    }
    // Flushes the last of the data to f. The library does not close the stream, so that comes
    // after.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(f);
}

void WriteTiff(const std::string& path, const Scene& scene, bool tiled) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) Die(path + ": libtiff cannot write it");
    const auto width = static_cast<std::uint32_t>(scene.width());
    const auto height = static_cast<std::uint32_t>(scene.height());
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, kChannels);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * kChannels);
    if (!tiled) {
        // The strip size is computed from the width and sample fields, which therefore have to be
        // set first.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
        for (std::uint32_t y = 0; y < height; ++y) {
            scene.Row(static_cast<int>(y), row.data());
            if (TIFFWriteScanline(t, row.data(), y, 0) < 0) Die(path + ": write failed");
        }
        TIFFClose(t);
        return;
    }
    TIFFSetField(t, TIFFTAG_TILEWIDTH, kTileSide);
    TIFFSetField(t, TIFFTAG_TILELENGTH, kTileSide);
    const std::size_t tileRow = static_cast<std::size_t>(kTileSide) * kChannels;
    // Holds 256 full picture rows, from which the tiles are cut: about 6 MB at a width of 8000.
    std::vector<std::uint8_t> band(static_cast<std::size_t>(width) * kChannels * kTileSide);
    std::vector<std::uint8_t> tile(tileRow * kTileSide);
    for (std::uint32_t top = 0; top < height; top += kTileSide) {
        // In the last band the rows below the picture keep old bytes; the copy further down stops
        // at the height and never reads them.
        for (std::uint32_t y = top; y < top + kTileSide; ++y) {
            if (y < height) scene.Row(static_cast<int>(y), band.data() + row.size() * (y - top));
        }
        for (std::uint32_t left = 0; left < width; left += kTileSide) {
            // The library takes whole tiles even at the edges. Clearing keeps pixels of the
            // previous tile out of the padding.
            std::fill(tile.begin(), tile.end(), 0);
            for (std::uint32_t y = 0; y < kTileSide && top + y < height; ++y) {
                // At width 8000 the last tile starts at 7936, so only 64 pixels, 192 bytes, are
                // copied of its 768-byte row.
                const std::size_t take =
                    std::min<std::size_t>(tileRow, (width - left) * std::size_t{kChannels});
                std::memcpy(tile.data() + tileRow * y,
                            band.data() + row.size() * y + std::size_t{left} * kChannels, take);
            }
            if (TIFFWriteTile(t, tile.data(), left, top, 0, 0) < 0) Die(path + ": write failed");
        }
    }
    TIFFClose(t);
}

struct Run {
    double peakMiB = 0;
    double cpuSeconds = 0;
};

// One command's peak resident size and processor time, its output thrown away.
Run Measure(const std::vector<std::string>& command) {
    // A process per command, reaped with wait4, yields the usage of that child alone; totals over
    // all children would mix the cases.
    const pid_t child = ::fork();
    if (child < 0) Die(std::string("fork: ") + std::strerror(errno));
    if (child == 0) {
        std::vector<char*> argv;
        for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        // Reached only when execv fails. Unlike exit, it does not flush the table text the child
        // inherited in stdio buffers, which would otherwise be printed twice.
        std::_Exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child) Die("wait4 failed");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string line;
        for (const auto& a : command) line += a + " ";
        Die("failed: " + line);
    }
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    // Linux gives ru_maxrss in KiB, so 204800 becomes 200 MiB. The time sums user and system time
    // over all threads and can exceed the time elapsed.
    return {usage.ru_maxrss / kKiBPerMiB, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) Die("usage: qx-picture-memory QXTOOL [SIDE [THREADS]]");
    // execv does not search PATH, so a bare name means a file in the current directory.
    const std::string qxtool = fs::absolute(argv[1]).string();
    const int side = argc > 2 ? std::atoi(argv[2]) : kDefaultSide;
    const std::string threads = argc > 3 ? argv[3] : "0";
    // Also catches text that is no number, for which atoi gives 0.
    if (side <= 0) Die("SIDE must be a positive number of pixels");
    const fs::path dir =
        fs::temp_directory_path() / ("qx-picture-memory-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const Scene scene(side, side), landscape(side, side * 3 / 4);
    struct Case {
        const char* label;
        const char* file;
    };
    // The plain PNG has to stay first: the loop below takes its peak as the base of the ratio
    // column.
    const Case cases[] = {
        {"PNG", "plain.png"},
        {"interlaced PNG", "interlaced.png"},
        {"baseline JPEG", "baseline.jpg"},
        {"progressive JPEG", "progressive.jpg"},
        {"baseline JPEG, EXIF orientation 6", "turned.jpg"},
        {"progressive JPEG, EXIF orientation 6", "turned-progressive.jpg"},
        {"TIFF in strips (deflate)", "strips.tif"},
        {"TIFF in 256 x 256 tiles (deflate)", "tiles.tif"},
        {"PNG of 4:3, turned to fit the page", "landscape.png"},
    };
    const auto at = [&](const char* file) { return (dir / file).string(); };
    WritePng(at("plain.png"), scene, false);
    WritePng(at("interlaced.png"), scene, true);
    WriteJpeg(at("baseline.jpg"), scene, false, 1);
    WriteJpeg(at("progressive.jpg"), scene, true, 1);
    WriteJpeg(at("turned.jpg"), scene, false, kTurnedClockwise);
    WriteJpeg(at("turned-progressive.jpg"), scene, true, kTurnedClockwise);
    WriteTiff(at("strips.tif"), scene, false);
    WriteTiff(at("tiles.tif"), scene, true);
    WritePng(at("landscape.png"), landscape, false);

    std::printf(
        "peak resident size of qxtool print, %d x %d pixels (the last %d x %d), A4 plain "
        "paper, --threads %s\n",
        side, side, side, side * 3 / 4, threads.c_str());
    std::printf("| picture | file | peak RSS | / plain PNG | CPU time |\n|---|---|---|---|---|\n");
    double peer = 0;
    for (const Case& c : cases) {
        const Run run = Measure(
            {qxtool, "print", at(c.file), "-o", "/dev/null", "--quiet", "--threads", threads});
        // Zero means not yet set, so the first case fills it and shows 1.00; a later peak of 300
        // MiB against 200 shows 1.50.
        if (peer == 0) peer = run.peakMiB;
        std::printf("| %s | %.0f MiB | %.1f MiB | %.2f | %.2f s |\n", c.label,
                    static_cast<double>(fs::file_size(at(c.file))) / (1 << 20), run.peakMiB,
                    run.peakMiB / peer, run.cpuSeconds);
    }
    // Only after the loop, which still reads each file and its size.
    fs::remove_all(dir);
    return 0;
}
