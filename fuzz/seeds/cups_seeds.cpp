// Writes the seed corpora of the cups_* fuzz targets: small CUPS raster streams in each of
// libcups's formats, option texts as cupsd hands them to the filter, and the PPD the
// generator wrote. Build and run by hand when the seeds are to change:
//   g++ -std=c++20 fuzz/seeds/cups_seeds.cpp -o /tmp/seeds -lcups
//   /tmp/seeds fuzz/corpus build/native/drivers/cups/qxcore.ppd
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Writes seeds into three directories under the corpus path given as the first argument. Raster
// turns a Stream entry into one file through libcups, so the stream layout and any compression
// come from the library for the chosen mode. main builds the option inputs as a text, a zero and a
// fixed-size header and hands them to Text, then copies the PPD named by the second argument. It
// makes the directories first, because neither writer creates a missing one.
struct Stream {
    const char* name;
    cups_mode_t mode;
    cups_cspace_t space;
    unsigned bits;  // per colour
    unsigned components;
    const char* size;    // page size name
    unsigned points[2];  // sheet
    int pages;
};

void Raster(const fs::path& dir, const Stream& s) {
    const int fd = ::open((dir / s.name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    cups_raster_t* r = cupsRasterOpen(fd, s.mode);
    // A page is one header followed by exactly cupsHeight lines of cupsBytesPerLine bytes; a
    // reader finds the next header by that count alone.
    for (int page = 0; page < s.pages; ++page) {
        cups_page_header2_t h{};
        h.HWResolution[0] = h.HWResolution[1] = 300;
        // The picture is 24 by 8 pixels whatever the sheet, which keeps the seeds small: a full
        // width of 288 points at 300 dpi would be 1200 pixels.
        h.cupsWidth = 24;
        h.cupsHeight = 8;
        h.PageSize[0] = s.points[0];
        h.PageSize[1] = s.points[1];
        h.cupsBitsPerColor = s.bits;
        h.cupsBitsPerPixel = s.bits * s.components;
        // A width of 24 gives whole bytes at any depth, so no rounding is needed: RGB at 8 bits
        // takes 24 * 24 / 8 = 72 bytes, at 16 bits 144.
        h.cupsBytesPerLine = h.cupsWidth * h.cupsBitsPerPixel / 8;
        h.cupsColorOrder = CUPS_ORDER_CHUNKED;
        h.cupsColorSpace = s.space;
        h.NumCopies = 1;
        // The first two box values stay zero from h{}, so the box spans the whole sheet.
        h.cupsImagingBBox[2] = static_cast<float>(s.points[0]);
        h.cupsImagingBBox[3] = static_cast<float>(s.points[1]);
        std::snprintf(h.cupsPageSizeName, sizeof h.cupsPageSizeName, "%s", s.size);
        cupsRasterWriteHeader2(r, &h);
        std::vector<unsigned char> line(h.cupsBytesPerLine);
        for (unsigned y = 0; y < h.cupsHeight; ++y) {
            // Half of the line is one long run of 0xFF and the rest changes with every byte and
            // line, so run-length coding meets both repeats and literals. The cast wraps: y = 7, i
            // = 71 gives 288, stored as 32.
            for (std::size_t i = 0; i < line.size(); ++i)
                line[i] = static_cast<unsigned char>(i < line.size() / 2 ? 0xFF : y * 31 + i);
            cupsRasterWritePixels(r, line.data(), h.cupsBytesPerLine);
        }
    }
    // cupsRasterClose ends the stream but leaves the descriptor open, so it is closed separately
    // and afterwards.
    cupsRasterClose(r);
    ::close(fd);
}

void Text(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const fs::path corpus = argv[1];
    const fs::path raster = corpus / "cups_raster", options = corpus / "cups_options",
                   ppd = corpus / "cups_ppd";
    for (const auto& d : {raster, options, ppd}) fs::create_directories(d);
    // Sheets are in points, 72 to the inch, cut to whole numbers: 100 mm is 283.46 and becomes
    // 283. The first entry has two pages, so one seed has a header after pixel data.
    const Stream streams[] = {
        {"rgb8-v1.ras", CUPS_RASTER_WRITE, CUPS_CSPACE_RGB, 8, 3, "4x6", {288, 432}, 2},
        {"srgb16-compressed.ras",
         CUPS_RASTER_WRITE_COMPRESSED,
         CUPS_CSPACE_SRGB,
         16,
         3,
         "A4",
         {595, 842},
         1},
        {"gray8-pwg.ras",
         CUPS_RASTER_WRITE_PWG,
         CUPS_CSPACE_SW,
         8,
         1,
         "na_letter_8.5x11in",
         {612, 792},
         1},
        {"black8-apple.ras", CUPS_RASTER_WRITE_APPLE, CUPS_CSPACE_K, 8, 1, "A4", {595, 842}, 1},
        {"cmyk8-compressed.ras",
         CUPS_RASTER_WRITE_COMPRESSED,
         CUPS_CSPACE_CMYK,
         8,
         4,
         "Custom.100x150mm",
         {283, 425},
         1},
    };
    for (const Stream& s : streams) Raster(raster, s);
    // Option texts (then a zero and the header bytes of cups_options: colour space, media type,
    // size name, sheet, copies).
    const char* texts[] = {
        "PageSize=A4 MediaType=stationery PrintQuality=high ColourSetting=colour",
        "media=iso_a4_210x297mm print-quality=3 print-color-mode=monochrome Collate=true",
        "media-col={media-size={x-dimension=10160 y-dimension=15240} "
        "media-type=photographic-glossy} print-quality=5 cupsPrintQuality=High",
        "PageSize=Custom.100x150mm multiple-document-handling=separate-documents-collated-copies",
        "PageSize=Letter.Borderless MediaType=nothing-of-ours ColorModel=Gray",
    };
    int i = 0;
    for (const char* t : texts) {
        std::string input = t;
        // The literal's own terminator is not part of the string, so the zero that ends the text
        // is added by hand.
        input.push_back('\0');
        // The first three bytes follow the index, and the moduli matter only from a sixth text on.
        // 0x53 0x02 and 0x4A 0x03 are 595 and 842, low byte first: the A4 sheet in points.
        const unsigned char header[] = {static_cast<unsigned char>(i),
                                        static_cast<unsigned char>(i % 5),
                                        static_cast<unsigned char>(i % 6),
                                        0x53,
                                        0x02,
                                        0x4A,
                                        0x03,
                                        1,
                                        0x10,
                                        0x27,
                                        0,
                                        0,
                                        0x20,
                                        0x4E,
                                        0,
                                        0,
                                        3};
        // The header contains zeros, so it is appended by length and not as a C string.
        input.append(reinterpret_cast<const char*>(header), sizeof header);
        // The index goes up only here, after the header has used it: the text with index 0 becomes
        // options-1.
        Text(options / ("options-" + std::to_string(++i)), input);
    }
    // Without overwrite_existing a second run would throw on the PPD left by the first.
    fs::copy_file(argv[2], ppd / "qxcore.ppd", fs::copy_options::overwrite_existing);
    return 0;
}
