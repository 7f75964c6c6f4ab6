// Writes the seed corpus of print_pictures: small pictures of every kind the readers take,
// made with the formats' own libraries. Build and run by hand when the seeds are to change:
//   g++ -std=c++20 fuzz/seeds/print_pictures_seeds.cpp -o /tmp/seeds -lpng -ljpeg -ltiff
//   /tmp/seeds fuzz/corpus/print_pictures
#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
// jpeglib.h needs stdio.h before it.
#include <jpeglib.h>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Makes small pictures as PNG, JPEG, TIFF and the netpbm formats, one file per call from main.
// Png, Jpeg and WriteTiff go through libpng, libjpeg and libtiff and fill their pixels from
// Pattern, while Text stores netpbm files spelled out as literals. All four writers place their
// file in the shared dir, so main sets it and creates the directory before the first call. Nothing
// is random, so a rerun with the same libraries gives the same pictures.
constexpr int kSide = 12;
fs::path dir;

// Bytes step by 37 modulo 251: 0, 37, 74, 111, 148, 185, 222, 8. As 251 is prime, the sequence
// repeats only after 251 bytes.
Bytes Pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 37 % 251);
    return b;
}

void Png(const char* name, int type, int depth, bool interlaced, bool trns) {
    FILE* f = std::fopen((dir / name).c_str(), "wb");
    // No error callback is given and no setjmp is made, so an error inside libpng ends the
    // program.
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop i = png_create_info_struct(p);
    png_init_io(p, f);
    png_set_IHDR(p, i, kSide, kSide, depth, type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, 0, 0);
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_color colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
        png_set_PLTE(p, i, colours, 4);
        // Transparency is written for palette pictures only; trns has no effect on other types.
        // Two alpha values cover entries 0 and 1, and the entries after them count as opaque.
        if (trns) {
            png_byte alpha[2] = {0, 128};
            png_set_tRNS(p, i, alpha, 2, nullptr);
        }
    }
    png_set_gAMA(p, i, 0.45455);
    // 11811 pixels per metre is 300 dpi (11811 * 0.0254 = 299.9994).
    png_set_pHYs(p, i, 11811, 11811, PNG_RESOLUTION_METER);
    png_write_info(p, i);
    // This is 7 for Adam7 and 1 otherwise. libpng picks the pixels of each pass itself, so the
    // loop below must offer all rows again in every pass.
    const int passes = png_set_interlace_handling(p);
    const std::size_t rowBytes = png_get_rowbytes(p, i);
    Bytes row = Pattern(rowBytes);
    if (type == PNG_COLOR_TYPE_PALETTE) {
        // Keeps the indices inside the four palette entries. At depth 2 the mask is 0x55 & 3 *
        // 0x55 = 0x55, which leaves the low bit of each pixel: byte 37 (0x25) becomes 0x05,
        // indices 0, 0, 1, 1, the two entries that can carry alpha.
        for (auto& b : row) b &= depth == 8 ? 3 : 0x55 & ((1 << depth) - 1) * 0x55;
    }
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < kSide; ++y) png_write_row(p, row.data());
    png_write_end(p, i);
    png_destroy_write_struct(&p, &i);
    std::fclose(f);
}

void Jpeg(const char* name, J_COLOR_SPACE space, int components, bool progressive, int exif) {
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    // The error handler must be in place before jpeg_create_compress, which may already report
    // through it. The standard one exits the program on an error.
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    FILE* f = std::fopen((dir / name).c_str(), "wb");
    jpeg_stdio_dest(&info, f);
    info.image_width = kSide;
    info.image_height = kSide;
    info.input_components = components;
    info.in_color_space = space;
    // The defaults depend on in_color_space and overwrite earlier choices, so the colour space is
    // set before this call, and quality and progression after it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 75, TRUE);
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    // A marker can be written only between jpeg_start_compress and the first scanline. With exif
    // at 0 the file gets no Exif block.
    if (exif) {
        // Little-endian block ("II") in which only the byte taken from exif varies. It contains
        // zeros, so its length comes from sizeof.
        const std::uint8_t block[] = {'E', 'x',  'i',  'f', 0,
                                      0,   'I',  'I',  42,  0,
                                      8,   0,    0,    0,   1,
                                      0,   0x12, 0x01, 3,   0,
                                      1,   0,    0,    0,   static_cast<std::uint8_t>(exif),
                                      0,   0,    0,    0,   0,
                                      0,   0};
        jpeg_write_marker(&info, JPEG_APP0 + 1, block, sizeof block);
    }
    Bytes row = Pattern(static_cast<std::size_t>(kSide) * components);
    for (int y = 0; y < kSide; ++y) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    // Requires that all kSide lines were written, and flushes the last data to f, so the file is
    // closed after it.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(f);
}

// One TIFF to write. The defaults describe a single-page, untiled picture in normal orientation,
// so an entry in main names only the fields up to the last one it changes.
struct Tiff {
    const char* name;
    int samples, bits, photometric;
    bool tiled = false;
    int orientation = 1;
    // Zero means that no ExtraSamples tag is written.
    std::uint16_t extra = 0;
    int pages = 1;
};

void WriteTiff(const Tiff& t) {
    TIFF* out = TIFFOpen((dir / t.name).c_str(), "w");
    for (int page = 0; page < t.pages; ++page) {
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, kSide);
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, kSide);
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, t.samples);
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, t.bits);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, t.photometric);
        TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // The first page uses LZW and later ones PackBits, so a file of two pages covers both.
        TIFFSetField(out, TIFFTAG_COMPRESSION, page ? COMPRESSION_PACKBITS : COMPRESSION_LZW);
        TIFFSetField(out, TIFFTAG_ORIENTATION, t.orientation);
        if (t.extra) TIFFSetField(out, TIFFTAG_EXTRASAMPLES, 1, &t.extra);
        // Three runs of 2^bits entries, for red, green and blue: 768 at 8 bits. The map is used
        // for palette pictures only.
        std::vector<std::uint16_t> map(3 << t.bits);
        if (t.photometric == PHOTOMETRIC_PALETTE) {
            for (std::size_t i = 0; i < map.size(); ++i)
                map[i] = static_cast<std::uint16_t>(i * 4099);
            const std::size_t n = map.size() / 3;
            TIFFSetField(out, TIFFTAG_COLORMAP, &map[0], &map[n], &map[2 * n]);
        }
        // Rounded up to whole bytes: 12 samples of 4 bits take 6 bytes, 12 RGB pixels of 8 bits
        // take 36.
        const std::size_t rowBytes = (static_cast<std::size_t>(kSide) * t.samples * t.bits + 7) / 8;
        if (t.tiled) {
            // TIFF tile sides must be multiples of 16, so one tile covers the 12 by 12 picture
            // with padding, and a single TIFFWriteTile of 768 bytes for 8-bit RGB completes the
            // page.
            constexpr int kTile = 16;
            TIFFSetField(out, TIFFTAG_TILEWIDTH, kTile);
            TIFFSetField(out, TIFFTAG_TILELENGTH, kTile);
            Bytes tile = Pattern(static_cast<std::size_t>(kTile) * kTile * t.samples * t.bits / 8);
            TIFFWriteTile(out, tile.data(), 0, 0, 0, 0);
        } else {
            Bytes row = Pattern(rowBytes);
            for (int y = 0; y < kSide; ++y) TIFFWriteScanline(out, row.data(), y, 0);
        }
        // Ends this page and starts an empty directory, which is why every tag is set again inside
        // the loop.
        TIFFWriteDirectory(out);
    }
    TIFFClose(out);
}

void Text(const char* name, const std::string& s) {
    std::ofstream(dir / name, std::ios::binary) << s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    dir = argv[1];
    fs::create_directories(dir);
    Png("gray1.png", PNG_COLOR_TYPE_GRAY, 1, false, false);
    Png("gray16.png", PNG_COLOR_TYPE_GRAY, 16, false, false);
    Png("rgb8.png", PNG_COLOR_TYPE_RGB, 8, false, false);
    Png("rgba16-interlaced.png", PNG_COLOR_TYPE_RGB_ALPHA, 16, true, false);
    Png("palette2-trns.png", PNG_COLOR_TYPE_PALETTE, 2, false, true);
    Png("gray-alpha-interlaced.png", PNG_COLOR_TYPE_GRAY_ALPHA, 8, true, false);
    Jpeg("gray.jpg", JCS_GRAYSCALE, 1, false, 0);
    Jpeg("rgb-exif6.jpg", JCS_RGB, 3, false, 6);
    Jpeg("rgb-progressive-exif3.jpg", JCS_RGB, 3, true, 3);
    Jpeg("cmyk.jpg", JCS_CMYK, 4, false, 8);
    WriteTiff({"rgb8.tif", 3, 8, PHOTOMETRIC_RGB, false, 1, 0, 2});
    WriteTiff({"gray16-orient5.tif", 1, 16, PHOTOMETRIC_MINISBLACK, false, 5});
    WriteTiff({"miniswhite4.tif", 1, 4, PHOTOMETRIC_MINISWHITE});
    WriteTiff({"palette8.tif", 1, 8, PHOTOMETRIC_PALETTE});
    WriteTiff({"cmyk16.tif", 4, 16, PHOTOMETRIC_SEPARATED});
    WriteTiff({"rgba-assoc.tif", 4, 8, PHOTOMETRIC_RGB, false, 1, EXTRASAMPLE_ASSOCALPHA});
    WriteTiff({"rgb-tiled-orient7.tif", 3, 8, PHOTOMETRIC_RGB, true, 7});
    Text("p1.pbm", "P1\n# comment\n4 2\n1 0 1 0\n0 1 0 1\n");
    Text("p2.pgm", "P2 3 2 65535\n0 1000 65535\n7 8 9\n");
    Text("p3.ppm", "P3 2 1 255 255 0 0 0 0 255\n");
    // The length is explicit because the pixel data contains a zero byte: 7 header bytes plus two
    // rows of 2 bytes, as 9 one-bit pixels need 2 bytes, make 11.
    Text("p4.pbm", std::string("P4 9 2\n\xA5\x80\x5A\x00", 11));
    Text("p5.pgm", std::string("P5 2 2 255\n\x00\x40\x80\xFF", 15));
    Text("p6.ppm", std::string("P6 1 2 255\n\x01\x02\x03\x04\x05\x06", 17));
    return 0;
}
