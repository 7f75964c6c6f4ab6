// The picture readers on small pictures written here with the formats' own libraries, and on
// bad files: every format's pixels as they were stored, profiles handed on, clear refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
// jpeglib.h needs stdio.h before it.
#include <jpeglib.h>

#include "profile_support.h"
#include "qxcore/print.h"

namespace qxtest {
using namespace qxprint;
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using Bytes = std::vector<std::uint8_t>;

// Fixture that gives a test its own scratch directory under the system's temporary one. The
// process id in the name keeps test processes that run at the same time apart; tests within one
// process reuse the name one after another, which works because TearDown removes the whole tree.
class Pictures : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qxprint-pictures-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

// What ReadAll collects for one page. Rows lie end to end with no padding, so pixels can be
// compared directly with a literal list of bytes.
struct Page {
    PageFormat format;
    Bytes pixels;  // every row, as the reader gave it
};

std::vector<Page> ReadAll(const std::string& path, const PictureLimits& limits = {},
                          std::vector<std::string>* warnings = nullptr) {
    auto reader = OpenPicture(path, limits);
    std::vector<Page> pages;
    PageFormat format;
    while (reader->NextPage(format)) {
        Page page{format, {}};
        const std::size_t stride =
            static_cast<std::size_t>(format.width) * BytesPerPixel(format.format);
        page.pixels.resize(stride * format.height);
        reader->ReadRows(page.pixels.data(), format.height, stride);
        pages.push_back(std::move(page));
    }
    if (warnings) *warnings = reader->Warnings();
    return pages;
}

// The tests keep the result of one call and compare the reader's profile with that copy, so they
// do not need two calls to give equal bytes.
Bytes SrgbProfile() { return ProfileBytes(cmsCreate_sRGBProfile()); }

// Replaces whatever the path held. The stream is a temporary that is closed at the end of the
// statement, so the bytes are in the file by the time the function returns and a reader can open
// it at once.
void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. A file that cannot be opened gives an empty result, not an error.
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---- PNG -------------------------------------------------------------------------------------

struct PngLayout {
    // The cases fill this struct by position, so the order of the fields is part of its use. The
    // depth is in bits per sample, not per pixel.
    int colourType, depth;
    bool interlaced = false;
    Bytes rows{};  // packed as PNG stores them
    std::vector<png_color> palette{};
    Bytes transparency{};  // tRNS of a palette
    // An empty profile, like an empty palette or transparency list or a gamma of 0, means that
    // WritePng leaves the chunk out.
    Bytes icc{};
    double gamma = 0;  // gAMA
    bool chromaticities = false;
};

// Writes the rows as they are given, without converting them: the caller packs them for the depth
// and colour type, with 16-bit samples high byte first as PNG stores them.
void WritePng(const std::string& path, int w, int h, const PngLayout& layout) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no handlers of our own, libpng reports an error by jumping back to this point, so it
    // has to be set before the calls that write. The failure is recorded and the test goes on with
    // whatever file was left.
    if (setjmp(png_jmpbuf(png))) {
        ADD_FAILURE() << "libpng failed writing " << path;
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, layout.depth, layout.colourType,
                 layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!layout.palette.empty()) {
        png_set_PLTE(png, info, layout.palette.data(), static_cast<int>(layout.palette.size()));
    }
    if (!layout.transparency.empty()) {
        png_set_tRNS(png, info, layout.transparency.data(),
                     static_cast<int>(layout.transparency.size()), nullptr);
    }
    if (!layout.icc.empty()) {
        png_set_iCCP(png, info, "test", 0, layout.icc.data(),
                     static_cast<png_uint_32>(layout.icc.size()));
    }
    if (layout.gamma > 0) png_set_gAMA(png, info, layout.gamma);
    if (layout.chromaticities) {
        // The order is white x and y, then red, green and blue.
        png_set_cHRM(png, info, 0.3127, 0.329, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06);
    }
    // This writes the header and the chunks that go before the image data, so palette,
    // transparency, profile, gamma and chromaticities must all have been set by now.
    png_write_info(png, info);
    // The row length follows from the data, so rows must hold h rows of equal length, each filled
    // up to a whole byte. The 8 x 8 picture at 4 bits further down has 32 bytes, hence 4 a row.
    const std::size_t stride = layout.rows.size() / h;
    std::vector<png_bytep> rows(h);
    for (int y = 0; y < h; ++y) rows[y] = const_cast<png_bytep>(&layout.rows[stride * y]);
    // Takes the table of all the rows because an interlaced picture goes over them several times;
    // libpng runs those passes itself, so the rows are given in plain order either way.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// Values are cut to their low 16 bits. The result is in the order in which the machine holds a
// 16-bit number, which is how the tests expect Gray16 and Rgb16 pixels and how libtiff takes its
// samples; PNG and PNM files need the high byte first instead.
Bytes Sixteen(std::initializer_list<int> values) {  // host-order 16-bit samples
    Bytes out(values.size() * 2);
    std::size_t i = 0;
    for (int v : values) {
        const auto s = static_cast<std::uint16_t>(v);
        std::memcpy(&out[2 * i++], &s, 2);
    }
    return out;
}

// The layout says what goes into the file; format and pixels say what the reader must make of it,
// which differs wherever samples are expanded, looked up in a palette or laid over white.
struct PngCase {
    const char* name;
    int width, height;
    PngLayout layout;
    PixelFormat format;
    Bytes pixels;
};

class PngPictures : public Pictures, public ::testing::WithParamInterface<PngCase> {};

TEST_P(PngPictures, GiveTheStoredPixels) {
    const PngCase& c = GetParam();
    WritePng(Path("p.png"), c.width, c.height, c.layout);
    std::vector<Page> pages = ReadAll(Path("p.png"));
    // An ASSERT, because the lines after it index the first page.
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].format.width, c.width);
    EXPECT_EQ(pages[0].format.format, c.format);
    EXPECT_EQ(pages[0].pixels, c.pixels);
}

// Two rows of three pixels: pure red, green and blue, then three colours whose nine samples all
// differ, so swapped channels or rows would show. The TIFF test uses it too.
const Bytes kRgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 40, 50, 60, 70, 80, 90};

// Worked through: 0xA0 is 1010 in bits, so white, black, white, black. 0x24 is 00 10 01 and two
// bits of padding, so entries 0, 2 and 1; entry 2 has no transparency value and counts as opaque.
// Grey 0 at alpha 0x8000 over white leaves 65535 - 32768 = 0x7FFF.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PngPictures,
    ::testing::Values(
        PngCase{"rgb8", 3, 2, {PNG_COLOR_TYPE_RGB, 8, false, kRgb}, PixelFormat::Rgb8, kRgb},
        PngCase{
            "rgb8_interlaced", 3, 2, {PNG_COLOR_TYPE_RGB, 8, true, kRgb}, PixelFormat::Rgb8, kRgb},
        // 1-bit grey: 1 is white; expanded to 8 bits.
        PngCase{"gray1",
                4,
                1,
                {PNG_COLOR_TYPE_GRAY, 1, false, {0xA0}},
                PixelFormat::Gray8,
                {255, 0, 255, 0}},
        // A 2-bit palette whose entry 1 is transparent: white there.
        PngCase{"palette2_transparent",
                3,
                1,
                {PNG_COLOR_TYPE_PALETTE,
                 2,
                 false,
                 {0x24},
                 {{10, 20, 30}, {1, 2, 3}, {200, 100, 50}},
                 {255, 0}},
                PixelFormat::Rgb8,
                {10, 20, 30, 200, 100, 50, 255, 255, 255}},
        // Grey and alpha at 16 bits: black at half cover over white is mid grey.
        PngCase{"gray_alpha16",
                2,
                1,
                {PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, {0, 0, 0x80, 0x00, 0x12, 0x34, 0xFF, 0xFF}},
                PixelFormat::Gray16,
                Sixteen({0x7FFF, 0x1234})}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Pictures, PngColourChunksGoWithThePage) {
    PngLayout layout{PNG_COLOR_TYPE_RGB, 8, false, kRgb};
    layout.icc = SrgbProfile();
    WritePng(Path("icc.png"), 3, 2, layout);
    EXPECT_EQ(ReadAll(Path("icc.png"))[0].format.icc, layout.icc);

    // The same layout is used again, so the profile must be cleared for the second file to carry
    // only gamma and chromaticities.
    layout.icc.clear();
    layout.gamma = 1 / 1.8;
    layout.chromaticities = true;
    WritePng(Path("gamma.png"), 3, 2, layout);
    const PageFormat f = ReadAll(Path("gamma.png"))[0].format;
    EXPECT_TRUE(f.icc.empty());
    // PNG stores gamma and chromaticities as whole numbers of 1/100000, so 1/1.8 comes back
    // rounded and an exact comparison would fail.
    EXPECT_NEAR(f.gamma, 1 / 1.8, 1e-4);
    // Index 2 is red x and index 7 is blue y, in the order WritePng passes them after the white
    // point; checking one near each end catches a shifted or reordered list.
    EXPECT_NEAR(f.chromaticities[2], 0.64, 1e-4);
    EXPECT_NEAR(f.chromaticities[7], 0.06, 1e-4);
}

// ---- JPEG ------------------------------------------------------------------------------------

// "Exif", two zeros, a big-endian TIFF header, one directory of one entry: 0x0112 (the
// orientation), SHORT, count 1, the value.
Bytes ExifOrientation(int tag) {
    return {'E', 'x', 'i', 'f',  0,    0, 'M', 'M', 0, 42, 0, 0, 0,
            8,   0,   1,   0x01, 0x12, 0, 3,   0,   0, 0,  1, 0, static_cast<std::uint8_t>(tag),
            0,   0,   0,   0,    0,    0};
}

struct JpegKind {
    bool progressive = false;
    int orientation = 0;  // the EXIF orientation, 0 for none
};

void WriteJpeg(const std::string& path, int w, int h, J_COLOR_SPACE space, int components,
               const Bytes& pixels, const Bytes& icc = {}, JpegKind kind = {}) {
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    jpeg_stdio_dest(&info, f);
    info.image_width = w;
    info.image_height = h;
    info.input_components = components;
    info.in_color_space = space;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    if (kind.progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    if (!icc.empty()) jpeg_write_icc_profile(&info, icc.data(), static_cast<unsigned>(icc.size()));
    if (kind.orientation) {
        const Bytes exif = ExifOrientation(kind.orientation);
        jpeg_write_marker(&info, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
    }
    for (int y = 0; y < h; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(&pixels[static_cast<std::size_t>(y) * w * components]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(f);
}

struct JpegCase {
    const char* name;
    J_COLOR_SPACE space;
    int components;
    PixelFormat format;
    bool inverted;  // CMYK with the Adobe marker
};

class JpegPictures : public Pictures, public ::testing::WithParamInterface<JpegCase> {};

TEST_P(JpegPictures, GiveThePixelsNearlyAsStored) {
    const JpegCase& c = GetParam();
    constexpr int kSide = 16;
    Bytes pixels(static_cast<std::size_t>(kSide) * kSide * c.components);
    for (std::size_t i = 0; i < pixels.size(); ++i) {  // smooth ramps, a channel apart
        const std::size_t px = i / c.components;
        // The pixel at column 1, row 1 has 2 * 7 = 14 in channel 0 and 94 in channel 2. The sum
        // reaches 210 before the channel's offset, so channels 2 and 3 can pass 255 and wrap
        // round: 210 + 80 = 290 becomes 34.
        pixels[i] =
            static_cast<std::uint8_t>((px % kSide + px / kSide) * 7 + i % c.components * 40);
    }
    const Bytes icc = SrgbProfile();
    WriteJpeg(Path("p.jpg"), kSide, kSide, c.space, c.components, pixels, icc);
    std::vector<Page> pages = ReadAll(Path("p.jpg"));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].format.format, c.format);
    // The flag tells the caller that the CMYK samples are inverted; the samples themselves are
    // still compared with those written, so the reader must report the inversion and not undo it.
    EXPECT_EQ(pages[0].format.invertedCmyk, c.inverted);
    EXPECT_EQ(pages[0].format.icc, icc);
    ASSERT_EQ(pages[0].pixels.size(), pixels.size());
    double error = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i)
        error += std::abs(pages[0].pixels[i] - pixels[i]);
    // JPEG is lossy even at quality 100, so the limit is on the mean difference over all samples;
    // single ones, for instance where a ramp wraps, may be further off.
    EXPECT_LT(error / pixels.size(), 12.0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, JpegPictures,
                         ::testing::Values(JpegCase{"gray", JCS_GRAYSCALE, 1, PixelFormat::Gray8,
                                                    false},
                                           JpegCase{"rgb", JCS_RGB, 3, PixelFormat::Rgb8, false},
                                           JpegCase{"cmyk", JCS_CMYK, 4, PixelFormat::Cmyk8, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- TIFF ------------------------------------------------------------------------------------

struct TiffPage {
    int width, height, samples, bits, photometric;
    Bytes rows{};
    Bytes icc{};
    std::vector<std::uint16_t> colourmap{};  // red, green, blue runs for a palette
    bool tiled = false;
    int orientation = 0;      // the Orientation tag, 0 for none
    std::uint16_t extra = 0;  // EXTRASAMPLE_ kind of a last sample that is alpha, 0 for none
    float dpi = 0;            // the resolution, 0 for none
};

void WriteTiff(const std::string& path, const std::vector<TiffPage>& pages) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    for (const TiffPage& p : pages) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.samples);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bits);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.photometric);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        if (p.orientation) TIFFSetField(t, TIFFTAG_ORIENTATION, p.orientation);
        if (p.dpi > 0) {
            TIFFSetField(t, TIFFTAG_XRESOLUTION, p.dpi);
            TIFFSetField(t, TIFFTAG_YRESOLUTION, p.dpi);
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        }
        if (p.extra) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &p.extra);
        if (!p.icc.empty())
            TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(p.icc.size()),
                         p.icc.data());
        if (!p.colourmap.empty()) {
            const std::size_t n = p.colourmap.size() / 3;
            TIFFSetField(t, TIFFTAG_COLORMAP, &p.colourmap[0], &p.colourmap[n],
                         &p.colourmap[2 * n]);
        }
        const std::size_t stride = p.rows.size() / p.height;
        if (p.tiled) {
            constexpr int kTile = 16;
            TIFFSetField(t, TIFFTAG_TILEWIDTH, kTile);
            TIFFSetField(t, TIFFTAG_TILELENGTH, kTile);
            const std::size_t tileStride = static_cast<std::size_t>(kTile) * stride / p.width;
            for (int top = 0; top < p.height; top += kTile) {
                for (int left = 0; left < p.width; left += kTile) {
                    Bytes tile(tileStride * kTile, 0);
                    const std::size_t across =
                        std::min(tileStride, stride / p.width * (p.width - left));
                    for (int y = 0; y < kTile && top + y < p.height; ++y) {
                        std::memcpy(&tile[tileStride * y],
                                    &p.rows[stride * (top + y) + stride / p.width * left], across);
                    }
                    TIFFWriteTile(t, tile.data(), left, top, 0, 0);
                }
            }
        } else {
            for (int y = 0; y < p.height; ++y) {
                TIFFWriteScanline(t, const_cast<std::uint8_t*>(&p.rows[stride * y]), y, 0);
            }
        }
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
}

// Every page of a multi-page TIFF, each in its own kind, with its profile.
TEST_F(Pictures, TiffGivesEveryPage) {
    const Bytes icc = SrgbProfile();
    const Bytes gray16 = Sixteen({0, 1000, 65535, 7});
    std::vector<TiffPage> pages = {
        {3, 2, 3, 8, PHOTOMETRIC_RGB, kRgb, icc},
        {2, 2, 1, 16, PHOTOMETRIC_MINISBLACK, gray16},
        {4, 1, 1, 8, PHOTOMETRIC_MINISWHITE, {0, 255, 100, 200}},
        {2,
         1,
         1,
         2,
         PHOTOMETRIC_PALETTE,
         {0x4C},
         {},
         {0, 100, 200, 300, 5, 6, 7, 8, 9, 10, 11, 12}},
        {4, 4, 4, 8, PHOTOMETRIC_SEPARATED, Bytes(64, 9)},
        {3, 2, 3, 8, PHOTOMETRIC_RGB, kRgb, {}, {}, true},
    };
    WriteTiff(Path("pages.tif"), pages);
    std::vector<Page> read = ReadAll(Path("pages.tif"));
    ASSERT_EQ(read.size(), pages.size());
    EXPECT_EQ(read[0].format.format, PixelFormat::Rgb8);
    EXPECT_EQ(read[0].pixels, kRgb);
    EXPECT_EQ(read[0].format.icc, icc);
    EXPECT_EQ(read[1].format.format, PixelFormat::Gray16);
    EXPECT_EQ(read[1].pixels, gray16);
    // MINISWHITE samples are turned round as 255 - v, so 100 becomes 155 and 200 becomes 55.
    EXPECT_EQ(read[2].pixels, (Bytes{255, 0, 155, 55}));  // 0 is white
    EXPECT_EQ(read[3].format.format, PixelFormat::Rgb16);
    // 0x4C is 01 00 in its upper four bits, and the rest is padding. Entry 1 takes the second
    // value of each run of the colour map: 100, 6, 10. Map values have 16 bits, hence Rgb16 from a
    // 2-bit picture.
    EXPECT_EQ(read[3].pixels, Sixteen({100, 6, 10, 0, 5, 9}));  // entries 1 and 0
    EXPECT_EQ(read[4].format.format, PixelFormat::Cmyk8);
    EXPECT_EQ(read[4].pixels, Bytes(64, 9));
    EXPECT_EQ(read[5].format.format, PixelFormat::Rgb8);  // tiles, read whole
    // Only the 18 bytes of the picture may come back, without the tile's padding.
    EXPECT_EQ(read[5].pixels, kRgb);
}

// ---- PNM -------------------------------------------------------------------------------------

struct PnmCase {
    const char* name;
    // The complete file, header and samples. The binary cases with an explicit length count header
    // and samples together: 8 + 2 = 10 bytes for p4.
    std::string file;
    PixelFormat format;
    Bytes pixels;
};

class PnmPictures : public Pictures, public ::testing::WithParamInterface<PnmCase> {};

TEST_P(PnmPictures, GiveTheStoredPixels) {
    const PnmCase& c = GetParam();
    WriteFile(Path("p.pnm"), Bytes(c.file.begin(), c.file.end()));
    std::vector<Page> pages = ReadAll(Path("p.pnm"));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].format.format, c.format);
    EXPECT_EQ(pages[0].pixels, c.pixels);
}

// In P1 and P4 a set bit is black: 0xC0 0x40 gives two black pixels, seven white and one black,
// and the last six bits are padding. P2 values are scaled by their maximum, so 15 of 15 becomes
// 255. 16-bit samples in P5 have the high byte first.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PnmPictures,
    ::testing::Values(PnmCase{"p1", "P1\n# comment\n3 1\n101", PixelFormat::Gray8, {0, 255, 0}},
                      PnmCase{"p2_max15", "P2 2 1 15\n0 15", PixelFormat::Gray8, {0, 255}},
                      PnmCase{"p3", "P3 1 1 255 1 2 3", PixelFormat::Rgb8, {1, 2, 3}},
                      PnmCase{"p4",
                              std::string("P4 10 1\n\xC0\x40", 10),
                              PixelFormat::Gray8,
                              {0, 0, 255, 255, 255, 255, 255, 255, 255, 0}},
                      PnmCase{"p5_16bit", std::string("P5 2 1 65535\n\x12\x34\xFF\xFF", 17),
                              PixelFormat::Gray16, Sixteen({0x1234, 0xFFFF})},
                      PnmCase{"p6",
                              std::string("P6 1 2 255\n\x01\x02\x03\x04\x05\x06", 17),
                              PixelFormat::Rgb8,
                              {1, 2, 3, 4, 5, 6}}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- bad files -------------------------------------------------------------------------------

struct BadCase {
    const char* name;
    // Puts the bad file at the path, or leaves nothing there for the case of a missing file.
    std::function<void(const std::string& path)> make;
    const char* message;
};

class BadPictures : public Pictures, public ::testing::WithParamInterface<BadCase> {};

// Leaves the whole file at the path and returns only its first part; the caller writes that part
// over it. This works on one path because the cut is complete before WriteFile opens the file
// again.
Bytes Cut(const std::function<void(const std::string&)>& make, const std::string& path,
          double share) {
    make(path);
    Bytes b = ReadFile(path);
    b.resize(static_cast<std::size_t>(b.size() * share));
    return b;
}

// A PNG of 65 bytes that claims 30000 x 30000 pixels: its header, an empty image data chunk, its
// end.
Bytes HugePng() {
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Writes one chunk: length, type, data, checksum, with numbers high byte first. The length
    // counts the data alone, while the checksum covers type and data. Correct checksums matter
    // here, so that the file is refused for its size and not as damaged.
    auto chunk = [&](const char* type, Bytes data) {
        const auto n = static_cast<std::uint32_t>(data.size());
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(n >> s));
        Bytes body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        const auto crc =
            static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(crc >> s));
    };
    // 0x7530 is 30000, for width and height. At 8-bit RGB that would be 2.7 thousand million bytes
    // of pixels.
    chunk("IHDR", {0, 0, 0x75, 0x30, 0, 0, 0x75, 0x30, 8, 2, 0, 0, 0});
    chunk("IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    chunk("IEND", {});
    return out;
}

// A PNG's last image data chunk with its data changed, its CRC made again or not.
Bytes ChangedIdat(Bytes png, const std::function<void(Bytes&)>& change, bool newCrc) {
    std::size_t at = 8, last = 0;
    while (at + 12 <= png.size()) {
        const std::size_t n = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                              std::size_t{png[at + 2]} << 8 | png[at + 3];
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) last = at;
        at += 12 + n;
    }
    const std::size_t n = std::size_t{png[last]} << 24 | std::size_t{png[last + 1]} << 16 |
                          std::size_t{png[last + 2]} << 8 | png[last + 3];
    Bytes data(png.begin() + static_cast<std::ptrdiff_t>(last + 8),
               png.begin() + static_cast<std::ptrdiff_t>(last + 8 + n));
    change(data);
    std::copy(data.begin(), data.end(), png.begin() + static_cast<std::ptrdiff_t>(last + 8));
    if (newCrc) {
        const auto crc =
            static_cast<std::uint32_t>(crc32(0, &png[last + 4], static_cast<uInt>(n + 4)));
        for (int i = 0; i < 4; ++i)
            png[last + 8 + n + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    }
    return png;
}

// The image data's zlib check value is left unchecked (the chunks' CRCs cover the compressed
// bytes): a wrong one with the CRC made again reads the same pixels, a changed byte that the
// CRC does not match is refused (below).
TEST_F(Pictures, PngImageDataIsCheckedByItsChunksCrcs) {
    Bytes rows(static_cast<std::size_t>(64) * 64 * 3);
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<std::uint8_t>(i * 7919 % 251);
    WritePng(Path("whole.png"), 64, 64, {PNG_COLOR_TYPE_RGB, 8, false, rows});
    WriteFile(Path("adler.png"),
              ChangedIdat(
                  ReadFile(Path("whole.png")), [](Bytes& d) { d.back() ^= 0x5A; }, true));
    const std::vector<Page> whole = ReadAll(Path("whole.png")), adler = ReadAll(Path("adler.png"));
    ASSERT_EQ(adler.size(), 1u);
    EXPECT_EQ(adler[0].pixels, whole[0].pixels);
}

TEST_P(BadPictures, AreRefusedNamingTheFile) {
    // The name has no extension, so the reader can tell the format only from the contents.
    const std::string path = Path("bad");
    GetParam().make(path);
    // Caught by hand because the text has to be checked as well: it must name the file and give
    // the reason. An exception of another type is not caught here and fails the test.
    try {
        ReadAll(path);
        FAIL() << "read without complaint";
    } catch (const Error& e) {
        EXPECT_THAT(e.what(), HasSubstr(path));
        EXPECT_THAT(e.what(), HasSubstr(GetParam().message));
    }
}

// Makes 64 x 64 RGB pixels that jump about between 0 and 250: the first samples are 0, 138 and 25.
// This and the two makers after it take just a path, so they serve the bad files and the damage
// test alike.
const auto kBigPng = [](const std::string& p) {
    Bytes rows(static_cast<std::size_t>(64) * 64 * 3);
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<std::uint8_t>(i * 7919 % 251);
    WritePng(p, 64, 64, {PNG_COLOR_TYPE_RGB, 8, false, rows});
};
const auto kBigJpeg = [](const std::string& p) {
    Bytes px(static_cast<std::size_t>(64) * 64 * 3);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7919 % 251);
    WriteJpeg(p, 64, 64, JCS_RGB, 3, px);
};
const auto kBigTiff = [](const std::string& p) {
    Bytes px(static_cast<std::size_t>(64) * 64 * 3);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7919 % 251);
    WriteTiff(p, {{64, 64, 3, 8, PHOTOMETRIC_RGB, px}});
};

INSTANTIATE_TEST_SUITE_P(
    Files, BadPictures,
    ::testing::Values(
        BadCase{"missing", [](const std::string&) {}, "cannot open"},
        BadCase{"directory", [](const std::string& p) { fs::create_directory(p); },
                "is a directory"},
        BadCase{"empty", [](const std::string& p) { WriteFile(p, {}); }, "empty"},
        BadCase{"unknown",
                [](const std::string& p) {
                    WriteFile(p, {'%', 'P', 'D', 'F'});
                },
                "not a PNG, JPEG, TIFF or PNM"},
        BadCase{"huge_png", [](const std::string& p) { WriteFile(p, HugePng()); },
                "claims 30000 x 30000 pixels"},
        BadCase{"cut_png", [](const std::string& p) { WriteFile(p, Cut(kBigPng, p, 0.5)); },
                "damaged"},
        BadCase{"png_data_not_its_crc",
                [](const std::string& p) {
                    kBigPng(p);
                    WriteFile(p,
                              ChangedIdat(
                                  ReadFile(p), [](Bytes& d) { d[d.size() / 2] ^= 0x5A; }, false));
                },
                "damaged"},
        BadCase{"cut_tiff", [](const std::string& p) { WriteFile(p, Cut(kBigTiff, p, 0.5)); },
                "TIFF"},
        BadCase{"huge_pnm",
                [](const std::string& p) {
                    const std::string s = "P6 70000 2 255\n";
                    WriteFile(p, Bytes(s.begin(), s.end()));
                },
                "claims 70000 x 2"},
        BadCase{"cut_pnm",
                [](const std::string& p) {
                    const std::string s = "P6 4 4 255\n\x01\x02";
                    WriteFile(p, Bytes(s.begin(), s.end()));
                },
                "cut short"}),
    [](const auto& test) { return std::string(test.param.name); });

// PrintPicture prints every page of a picture, reading rows ahead on a thread of its own when
// the writer has several: the same job as reading them in turn, and as the rows written to the
// writer (a landscape page, turned to fit as it is read, as the placer turns it; one of 120 dpi
// that fits only when turned is still fitted, not printed at its size); a reading error
// mid-page comes back to the caller.
TEST_F(Pictures, PrintPictureTakesEveryPageOfATiff) {
    Bytes rgb(static_cast<std::size_t>(90) * 150 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 31 % 256);
    TiffPage sized{150, 90, 3, 8, PHOTOMETRIC_RGB, rgb};
    sized.dpi = 120;
    WriteTiff(Path("four.tif"), {{90, 150, 3, 8, PHOTOMETRIC_RGB, rgb},
                                 {150, 90, 3, 8, PHOTOMETRIC_RGB, rgb},
                                 sized,
                                 {90, 150, 3, 8, PHOTOMETRIC_RGB, rgb}});
    Settings settings;
    settings.paper = 256;  // user-defined, 30 x 40 mm
    settings.customSize = {{3000, 4000}};
    auto plan = MakePlan(settings);
    struct Sink : ByteSink {
        Bytes bytes;
        void Write(const std::uint8_t* d, std::size_t n) override {
            bytes.insert(bytes.end(), d, d + n);
        }
    };
    std::vector<Bytes> jobs;
    for (int threads : {1, 4}) {
        Sink sink;
        JobOptions options;
        options.threads = threads;
        JobWriter writer(plan, sink, options);
        auto picture = OpenPicture(Path("four.tif"));
        EXPECT_EQ(PrintPicture(writer, *picture), 4);
        writer.EndJob();
        EXPECT_EQ(writer.pages(), 4);
        jobs.push_back(std::move(sink.bytes));
    }
    EXPECT_EQ(jobs[0], jobs[1]);
    Sink direct;
    JobWriter writer(plan, direct);
    for (const Page& page : ReadAll(Path("four.tif"))) {
        writer.BeginPage(page.format);
        writer.WriteRows(page.pixels.data(), page.format.height,
                         page.pixels.size() / page.format.height);
        writer.EndPage();
    }
    writer.EndJob();
    EXPECT_EQ(direct.bytes, jobs[0]);

    kBigPng(Path("whole.png"));
    Bytes cut = ReadFile(Path("whole.png"));
    cut.resize(cut.size() * 2 / 3);
    WriteFile(Path("cut.png"), cut);
    struct Null : ByteSink {
        void Write(const std::uint8_t*, std::size_t) override {}
    } null;
    JobOptions options;
    options.threads = 4;
    JobWriter cutWriter(plan, null, options);
    auto picture = OpenPicture(Path("cut.png"));
    EXPECT_THROW(PrintPicture(cutWriter, *picture), Error);
}

// Damaged pictures of every format, made by flipping and cutting bytes of good ones: each is
// read to its end or refused with an Error, never anything worse.
TEST_F(Pictures, DamagedPicturesAreReadOrRefused) {
    constexpr int kVariants = 150;
    const std::string good = Path("good");
    const std::vector<std::function<void(const std::string&)>> makers = {
        kBigPng, kBigJpeg, kBigTiff,
        [](const std::string& p) {
            std::string s = "P6 8 8 255\n" + std::string(8 * 8 * 3, '\x7F');
            WriteFile(p, Bytes(s.begin(), s.end()));
        },
        [](const std::string& p) {
            // An interlaced 4-bit palette picture. Each byte 0x12 holds entries 1 and 2, both
            // within the three-colour palette, so the undamaged file is valid.
            PngLayout layout{PNG_COLOR_TYPE_PALETTE,
                             4,
                             true,
                             Bytes(4 * 8, 0x12),
                             {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}};
            WritePng(p, 8, 8, layout);
        }};
    // A fixed seed gives the same damaged files on each run, so a failure can be repeated. The
    // unsigned arithmetic wraps at 32 bits by intent.
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (const auto& make : makers) {
        make(good);
        const Bytes original = ReadFile(good);
        for (int v = 0; v < kVariants; ++v) {
            Bytes bad = original;
            const int flips = 1 + static_cast<int>(next() % 4);
            for (int f = 0; f < flips; ++f) {
                // Mostly the header and the first data, where the sizes and kinds are.
                const std::size_t at = next() % std::min<std::size_t>(bad.size(), 200);
                // The new value is the top byte of the draw. It may equal the old one, so a
                // variant can come out unchanged, which the test allows.
                bad[at] = static_cast<std::uint8_t>(next() >> 24);
            }
            // Every third variant is also cut, to between 8 bytes and one less than its full
            // length. The file must be longer than 8 bytes, or the remainder would be taken by
            // zero.
            if (v % 3 == 0) bad.resize(8 + next() % (bad.size() - 8));
            const std::string path = Path("bad-" + std::to_string(v));
            WriteFile(path, bad);
            // Both outcomes pass: a full read, or an Error. Any other exception leaves the test
            // and fails it, and a crash ends the program.
            try {
                ReadAll(path);
            } catch (const Error&) {
            }
            fs::remove(path);
        }
    }
}

// ---- as viewers show them --------------------------------------------------------------------

// A 3 x 2 picture of six labelled pixels, "abc/def": pixel k is RGB (k * 40, k, 255 - k).
Bytes Labelled() {
    Bytes px;
    for (int k = 0; k < 6; ++k) {
        for (int v : {k * 40, k, 255 - k}) px.push_back(static_cast<std::uint8_t>(v));
    }
    return px;
}

// A page's pixels as labels, rows apart by '/': "abc/def"; '?' for a pixel not labelled.
std::string Labels(const Page& page) {
    std::string out;
    const Bytes px = page.pixels;
    for (int y = 0; y < page.format.height; ++y) {
        if (y) out += '/';
        for (int x = 0; x < page.format.width; ++x) {
            const std::uint8_t* p = &px[(static_cast<std::size_t>(y) * page.format.width + x) * 3];
            const int k = p[1];
            out += k < 6 && p[0] == k * 40 && p[2] == 255 - k ? static_cast<char>('a' + k) : '?';
        }
    }
    return out;
}

struct Orientation {
    int tag;
    const char* viewed;  // how the stored "abc/def" is seen
};

// EXIF and TIFF number the eight ways a stored picture lies; each is seen as a viewer shows it,
// in streamed strips and through libtiff's whole-picture reader (tiles) alike.
TEST_F(Pictures, TiffOrientationIsHowThePictureIsSeen) {
    const Orientation kOrientations[] = {{1, "abc/def"},  {2, "cba/fed"},  {3, "fed/cba"},
                                         {4, "def/abc"},  {5, "ad/be/cf"}, {6, "da/eb/fc"},
                                         {7, "fc/eb/da"}, {8, "cf/be/ad"}};
    for (bool tiled : {false, true}) {
        for (const Orientation& o : kOrientations) {
            TiffPage page{3, 2, 3, 8, PHOTOMETRIC_RGB, Labelled()};
            page.tiled = tiled;
            page.orientation = o.tag;
            WriteTiff(Path("o.tif"), {page});
            const std::vector<Page> pages = ReadAll(Path("o.tif"));
            ASSERT_EQ(pages.size(), 1u);
            EXPECT_EQ(Labels(pages[0]), o.viewed) << "orientation " << o.tag << " tiled " << tiled;
        }
    }
}

// A JPEG with the EXIF orientation of a phone photo: a picture whose left half is red and
// right half blue, 16 x 8, in blocks JPEG keeps nearly as they are.
TEST_F(Pictures, JpegExifOrientationIsHowThePictureIsSeen) {
    constexpr int kW = 16, kH = 8;
    Bytes px(static_cast<std::size_t>(kW) * kH * 3);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            std::uint8_t* p = &px[(static_cast<std::size_t>(y) * kW + x) * 3];
            p[0] = x < kW / 2 ? 255 : 0;
            p[2] = x < kW / 2 ? 0 : 255;
        }
    }
    struct Case {
        int tag;
        int width, height;
        char first, last;  // the colour of the first and last viewed pixel: 'r' or 'b'
    } cases[] = {{0, 16, 8, 'r', 'b'},
                 {1, 16, 8, 'r', 'b'},
                 {3, 16, 8, 'b', 'r'},
                 {6, 8, 16, 'r', 'b'},
                 {8, 8, 16, 'b', 'r'}};
    for (const Case& c : cases) {
        WriteJpeg(Path("o.jpg"), kW, kH, JCS_RGB, 3, px, {}, {false, c.tag});
        const std::vector<Page> pages = ReadAll(Path("o.jpg"));
        ASSERT_EQ(pages.size(), 1u);
        const Page& page = pages[0];
        EXPECT_EQ(page.format.width, c.width) << c.tag;
        EXPECT_EQ(page.format.height, c.height) << c.tag;
        auto colour = [&](std::size_t pixel) {
            const std::uint8_t* p = &page.pixels[pixel * 3];
            return p[0] > 200 && p[2] < 60 ? 'r' : p[2] > 200 && p[0] < 60 ? 'b' : '?';
        };
        EXPECT_EQ(colour(0), c.first) << c.tag;
        EXPECT_EQ(colour(page.pixels.size() / 3 - 1), c.last) << c.tag;
    }
}

// Half-transparent pixels over white: associated alpha holds colour already multiplied by it,
// so that both kinds of the same pixel give the same colour; a 16-bit CMYK TIFF is read, its
// ink amounts to 8 bits.
TEST_F(Pictures, TiffAlphaAndSixteenBitCmykAsStored) {
    // Grey 128 at alpha 128: unassociated it is stored as 128, associated as 64.
    for (auto [extra, stored] :
         {std::pair<std::uint16_t, std::uint8_t>{EXTRASAMPLE_UNASSALPHA, 128},
          {EXTRASAMPLE_ASSOCALPHA, 64}}) {
        TiffPage page{1, 1, 4, 8, PHOTOMETRIC_RGB, {stored, stored, stored, 128}};
        page.extra = extra;
        WriteTiff(Path("a.tif"), {page});
        const std::vector<Page> pages = ReadAll(Path("a.tif"));
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].pixels, Bytes({191, 191, 191})) << "extra sample kind " << extra;
    }
    WriteTiff(Path("cmyk16.tif"),
              {{1, 1, 4, 16, PHOTOMETRIC_SEPARATED, Sixteen({0, 25700, 65535, 32768})}});
    const std::vector<Page> pages = ReadAll(Path("cmyk16.tif"));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].format.format, PixelFormat::Cmyk8);
    EXPECT_EQ(pages[0].pixels, Bytes({0, 100, 255, 128}));
}

// Damaged JPEG data is read as far as the decoder recovers it, the page whole and a warning
// naming the file; scan data cut short, a missing final marker and corrupt scan data alike.
TEST_F(Pictures, DamagedJpegIsReadWithAWarning) {
    kBigJpeg(Path("good.jpg"));
    const Bytes good = ReadFile(Path("good.jpg"));
    ASSERT_GT(good.size(), 400u);
    Bytes cut(good.begin(), good.begin() + good.size() / 2);
    Bytes noEnd(good.begin(), good.end() - 2);
    Bytes corrupt = good;
    // A marker inside the scan data, well after the headers.
    corrupt[good.size() * 3 / 4] = 0xFF;
    corrupt[good.size() * 3 / 4 + 1] = 0xD5;
    for (const auto& [name, bytes] : {std::pair<const char*, Bytes>{"cut.jpg", cut},
                                      {"no-end.jpg", noEnd},
                                      {"corrupt.jpg", corrupt}}) {
        WriteFile(Path(name), bytes);
        std::vector<std::string> warnings;
        std::vector<Page> pages;
        ASSERT_NO_THROW(pages = ReadAll(Path(name), {}, &warnings)) << name;
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].format.width, 64);
        EXPECT_EQ(pages[0].pixels.size(), 64u * 64 * 3);
        ASSERT_FALSE(warnings.empty()) << name;
        for (const auto& w : warnings) {
            EXPECT_THAT(w, HasSubstr(Path(name) + ": the JPEG data is damaged")) << w;
        }
    }
    std::vector<std::string> none;
    ReadAll(Path("good.jpg"), {}, &none);
    EXPECT_TRUE(none.empty());
}

// An interlaced PNG is decoded a band of rows at a time within the memory limit: with a limit
// of a few rows the file is decoded again for every band, and the rows are as stored.
// A progressive JPEG holds all its coefficients: beyond the limit it is refused, saying so.
TEST_F(Pictures, PicturesReadWholeStayWithinTheHeldLimit) {
    constexpr int kSide = 64;
    Bytes rows(static_cast<std::size_t>(kSide) * kSide * 3);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint8_t>(i * 31 % 253);
    WritePng(Path("i.png"), kSide, kSide, {PNG_COLOR_TYPE_RGB, 8, true, rows});
    constexpr long long kFewRows = 5 * kSide * 3;
    for (long long memory : {kMaxPictureMemory, kFewRows}) {
        PictureLimits limits;
        limits.memoryBytes = memory;
        const std::vector<Page> pages = ReadAll(Path("i.png"), limits);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_TRUE(pages[0].pixels == rows) << "memory " << memory;
    }

    WriteJpeg(Path("p.jpg"), kSide, kSide, JCS_RGB, 3, rows, {}, {true, 0});
    EXPECT_EQ(ReadAll(Path("p.jpg")).size(), 1u);
    PictureLimits small;
    small.heldBytes = kFewRows;
    try {
        ReadAll(Path("p.jpg"), small);
        FAIL() << "a progressive JPEG beyond the limit was read";
    } catch (const Error& e) {
        EXPECT_THAT(e.what(), HasSubstr("must be held whole"));
    }
}

// Pictures a reader cannot stream (a tiled TIFF, a progressive JPEG, a turned page) read the
// same within a memory limit of one byte, held in temporary files a band at a time, as wholly
// in memory; a tiled TIFF (3 x 3 tiles, the last ones cut) as the same picture in strips.
TEST_F(Pictures, PicturesHeldWholeReadTheSameInAnyMemory) {
    constexpr int kW = 40, kH = 37;
    Bytes rgb(static_cast<std::size_t>(kW) * kH * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 31 % 253);
    PictureLimits little;
    little.memoryBytes = 1;
    for (int orientation : {1, 3, 6, 8}) {
        TiffPage strips{kW, kH, 3, 8, PHOTOMETRIC_RGB, rgb};
        strips.orientation = orientation;
        TiffPage tiles = strips;
        tiles.tiled = true;
        WriteTiff(Path("s.tif"), {strips});
        WriteTiff(Path("t.tif"), {tiles});
        const Bytes expected = ReadAll(Path("s.tif"))[0].pixels;
        for (const char* name : {"s.tif", "t.tif"}) {
            for (const PictureLimits& limits : {PictureLimits{}, little}) {
                EXPECT_TRUE(ReadAll(Path(name), limits)[0].pixels == expected)
                    << name << " orientation " << orientation << " memory " << limits.memoryBytes;
            }
        }
    }
    // Grey and 4:2:0 colour (a component of half the rows and columns), progressive and
    // turned, tall enough for libjpeg's window of five rows of blocks to move down each array.
    constexpr int kTall = 200;
    Bytes tall(static_cast<std::size_t>(kW) * kTall * 3);
    for (std::size_t i = 0; i < tall.size(); ++i) tall[i] = static_cast<std::uint8_t>(i * 29 % 251);
    const struct {
        J_COLOR_SPACE space;
        int components;
        JpegKind kind;
    } jpegs[] = {{JCS_GRAYSCALE, 1, {true, 0}},
                 {JCS_RGB, 3, {true, 0}},
                 {JCS_RGB, 3, {false, 6}},
                 {JCS_RGB, 3, {true, 8}}};
    for (const auto& j : jpegs) {
        WriteJpeg(Path("p.jpg"), kW, kTall, j.space, j.components, tall, {}, j.kind);
        const Bytes expected = ReadAll(Path("p.jpg"))[0].pixels;
        EXPECT_TRUE(ReadAll(Path("p.jpg"), little)[0].pixels == expected)
            << "components " << j.components << " progressive " << j.kind.progressive
            << " orientation " << j.kind.orientation;
    }
}

// A picture from a pipe, which cannot seek (a TIFF must): it is copied first.
TEST_F(Pictures, PictureFromAPipe) {
    WriteTiff(Path("p.tif"), {{3, 2, 3, 8, PHOTOMETRIC_RGB, Labelled()}});
    const Bytes bytes = ReadFile(Path("p.tif"));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
        ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fds[1]);
    });
    auto reader = OpenPicture(::fdopen(fds[0], "rb"), "the pipe");
    writer.join();
    PageFormat format;
    ASSERT_TRUE(reader->NextPage(format));
    Page page{format, Bytes(static_cast<std::size_t>(format.width) * format.height * 3)};
    reader->ReadRows(page.pixels.data(), format.height, static_cast<std::size_t>(format.width) * 3);
    EXPECT_EQ(Labels(page), "abc/def");
}

}  // namespace
}  // namespace qxtest
