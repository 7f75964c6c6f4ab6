/*
 * Makes the print tests' input and measures how much a printed result resembles it. One PostScript
 * page, drawn in proportion to the paper, goes through Ghostscript into the wanted format; Apple
 * raster takes a detour through a PNG that libcups then encodes. For the comparison, a printed job
 * is decoded to a preview picture, and both pictures are reduced to coarse darkness grids that are
 * correlated. Failures are reported by value, as an empty path, an empty grid, a zero correlation
 * or a non-zero status, so callers must check for them.
 */
#include "documents.h"

#include <cups/raster.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "harness.h"

namespace qxtest {
namespace {

constexpr milliseconds kGhostscript(60000);
constexpr milliseconds kDecode(120000);

// CUPS colour space numbers the pwgraster device takes.
constexpr int kSpaceBlack = 3, kSpaceSGray = 18, kSpaceSRgb = 19;

}  // namespace

// Positions and sizes are fractions of the page's width and height, measured from the bottom left
// as PostScript does. On A4, 595 by 842 points, the black block starts at 595 * 0.08 = 47.6 and
// 842 * 0.62 = 522, and is 226 wide and 253 high. The grey ramp has ten steps, from 1 - 0/9,
// white, to 1 - 9/9, black.
std::string TestPagePostScript(int w, int h, int pages) {
    char buf[2048];
    // The w and h arguments must follow the order of the %d marks in the text; a change to one
    // needs the same change to the other.
    std::snprintf(buf, sizeof buf,
                  "%%!PS-Adobe-3.0\n<< /PageSize [%d %d] >> setpagedevice\n"
                  "/page {\n"
                  " 0 setgray %d 0.08 mul %d 0.62 mul %d 0.38 mul %d 0.3 mul rectfill\n"
                  " /Helvetica-Bold findfont %d 0.12 mul scalefont setfont\n"
                  " %d 0.52 mul %d 0.8 mul moveto (QX) show\n"
                  " 0 1 4 { /i exch def\n"
                  "  [[0 1 1] [1 0 1] [1 1 0] [1 0 0] [0 0 1]] i get aload pop setrgbcolor\n"
                  "  %d 0.08 mul i %d 0.17 mul mul add %d 0.35 mul %d 0.15 mul %d 0.18 mul "
                  "rectfill } for\n"
                  " 0 1 9 { /i exch def 1 i 9 div sub setgray\n"
                  "  %d 0.08 mul i %d 0.084 mul mul add %d 0.08 mul %d 0.084 mul %d 0.15 mul "
                  "rectfill } for\n"
                  " showpage } def\n",
                  w, h, w, h, w, h, w, w, h, w, w, h, w, h, w, w, h, w, h);
    std::string ps = buf;
    // The drawing is defined once as a procedure, and each "page" line runs it and shows one
    // sheet.
    for (int i = 0; i < pages; ++i) ps += "page\n";
    return ps;
}

std::string MakeDocument(const std::string& dir, const std::string& name, const PageSize& size,
                         const std::string& device, int dpi, const std::string& type, int pages) {
    const std::string ps = dir + "/" + name + ".ps", out = dir + "/" + name;
    WriteFile(ps, TestPagePostScript(size.widthPt, size.heightPt, pages));
    std::vector<std::string> argv = {"gs",
                                     "-q",
                                     "-dSAFER",
                                     "-dBATCH",
                                     "-dNOPAUSE",
                                     "-sDEVICE=" + device,
                                     "-r" + std::to_string(dpi),
                                     "-dDEVICEWIDTHPOINTS=" + std::to_string(size.widthPt),
                                     "-dDEVICEHEIGHTPOINTS=" + std::to_string(size.heightPt),
                                     "-dFIXEDMEDIA"};
    // Only pwgraster gets a colour space and depth from `type`; a type other than the two tested
    // here prints as 8-bit sRGB.
    if (device == "pwgraster") {
        int space = kSpaceSRgb, bits = 8;
        if (type == "black_1") space = kSpaceBlack, bits = 1;
        if (type == "sgray_8") space = kSpaceSGray;
        argv.push_back("-dcupsColorSpace=" + std::to_string(space));
        argv.push_back("-dcupsBitsPerColor=" + std::to_string(bits));
    }
    argv.push_back("-sOutputFile=" + out);
    argv.push_back(ps);
    return Run(argv, dir + "/gs.log", kGhostscript) == 0 ? out : std::string();
}

// Renders the page to a 24-bit PNG, reads it back as RGB and writes the rows with libcups. The PNG
// stays in `dir` as name.png.
std::string MakeAppleRaster(const std::string& dir, const std::string& name, const PageSize& size,
                            int dpi) {
    const std::string png = MakeDocument(dir, name + ".png", size, "png16m", dpi);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png.empty() || !png_image_begin_read_from_file(&image, png.c_str())) return {};
    // The format has to be set between the two read calls: PNG_IMAGE_SIZE depends on it, here
    // three bytes a pixel.
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};

    const std::string out = dir + "/" + name;
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE_APPLE);
    cups_page_header2_t header;
    // PWG media sizes count hundredths of a millimetre. A4's 595 points become 595 * 2540 / 72 =
    // 20990, close enough to the nominal 21000 for the lookup to find it.
    constexpr double kPointsPerHundredthMm = 72.0 / 2540.0;
    pwg_media_t* media = pwgMediaForSize(static_cast<int>(size.widthPt / kPointsPerHundredthMm),
                                         static_cast<int>(size.heightPt / kPointsPerHundredthMm));
    bool ok = raster && media &&
              cupsRasterInitPWGHeader(&header, media, "srgb_8", dpi, dpi, "one-sided", nullptr);
    if (ok) {
        // The header's own pixel size comes from the media and may differ from Ghostscript's
        // rounding, so the picture's real size replaces it; the line length must agree with the
        // rows written below.
        header.cupsWidth = image.width;
        header.cupsHeight = image.height;
        header.cupsBytesPerLine = image.width * 3;
        ok = cupsRasterWriteHeader2(raster, &header);
        // A short write clears ok, which ends the loop and makes the function return "".
        for (unsigned y = 0; ok && y < image.height; ++y) {
            ok = cupsRasterWritePixels(raster, &pixels[y * header.cupsBytesPerLine],
                                       header.cupsBytesPerLine) == header.cupsBytesPerLine;
        }
    }
    // The raster goes first because closing it may still use the descriptor, which it leaves open
    // for the close() below.
    if (raster) cupsRasterClose(raster);
    close(fd);
    return ok ? out : std::string();
}

// Averages the darkness of the pixels in each cell, row by row from the top left. A picture that
// can't be read gives an empty grid.
std::vector<double> DarknessGrid(const std::string& path, int cols, int rows) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<double> grid;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return grid;
    image.format = PNG_FORMAT_GRAY;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return grid;
    const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    grid.assign(static_cast<std::size_t>(cols * rows), 0.0);
    std::vector<int> count(grid.size(), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Multiplying before dividing spreads the pixels evenly and keeps the index in range:
            // with 100 pixels and 6 columns, x = 99 gives 594 / 100 = 5, the last column.
            const std::size_t cell = static_cast<std::size_t>((y * rows / h) * cols + x * cols / w);
            grid[cell] += 1.0 - pixels[static_cast<std::size_t>(y) * w + x] / 255.0;
            ++count[cell];
        }
    }
    // A picture smaller than the grid leaves cells without pixels; they are divided by 1 and stay
    // 0.
    for (std::size_t i = 0; i < grid.size(); ++i) grid[i] /= count[i] ? count[i] : 1;
    return grid;
}

// Pearson's correlation, from -1 to 1, which ignores overall brightness and contrast: {0, 1}
// against {0.2, 0.4} gives 0.1 / sqrt(0.5 * 0.02) = 1. Grids that are empty, of unequal size or of
// one even tone give 0, so an unreadable picture can't pass as similar.
double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
    ma /= static_cast<double>(a.size());
    mb /= static_cast<double>(b.size());
    double sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

// Returns -1 if the tool exceeds its time limit, as Run does.
int DecodeJob(const std::string& job, const std::string& preview, const std::string& log) {
    return Run({QxToolPath(), "decode", job, "--preview", preview, "--preview-scale", "8"}, log,
               kDecode);
}

}  // namespace qxtest
