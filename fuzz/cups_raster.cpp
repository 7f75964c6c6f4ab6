// The CUPS driver's page reader on an arbitrary CUPS raster stream (any of libcups's
// formats: plain, compressed, Apple), the PPD's defaults marked.
//
// Input: the stream. For each page (at most kPages): the header checks, the colour format and
// the page's place on its sheet as rastertoqx makes them, then the page's lines (at most
// kLineBytes in all) read and put into rows of the sheet as the filter puts them, each row in
// a block of its own. (The plan a header and the options give is cups_options's.)
//
// A header the filter takes has a raster inside its sheet and a sheet within the limits; a
// refusal is a Failure with its words.
#include "cups_common.h"

namespace {

constexpr int kPages = 4;
constexpr std::size_t kLineBytes = 1 << 16;

}  // namespace

// libcups allocates a page's line buffer from the header's claims before anything checks them
// (gigabytes, zeroed): under the sanitizers such a request fails instead, as it may anywhere.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=32";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qxfuzz;
    MemoryStream stream{data, size};
    cups_raster_t* raster = cupsRasterOpenIO(ReadMemory, &stream, CUPS_RASTER_READ);
    if (!raster) return 0;
    std::size_t budget = kLineBytes;
    cups_page_header2_t h;
    for (int page = 0; page < kPages && cupsRasterReadHeader2(raster, &h); ++page) {
        Format format{};
        Placement at;
        try {
            CheckHeader(h);
            format = FormatOf(h);
            at = PlacementOf(h);
        } catch (const Failure& f) {
            QX_FUZZ_CHECK(!f.what.empty());
            break;
        }
        QX_FUZZ_CHECK(at.width <= qxprint::kMaxPictureSide &&
                      at.height <= qxprint::kMaxPictureSide);
        QX_FUZZ_CHECK(at.left + h.cupsWidth <= at.width && at.top + h.cupsHeight <= at.height);
        QX_FUZZ_CHECK(static_cast<std::size_t>(qxprint::BytesPerPixel(format.format)) ==
                      h.cupsBitsPerPixel / 8);
        // The lines into the sheet's rows, as Printer::Page puts them.
        const std::size_t pixel = h.cupsBitsPerPixel / 8, stride = at.width * pixel;
        const std::size_t line = h.cupsBytesPerLine,
                          used = std::min<std::size_t>(line, (at.width - at.left) * pixel);
        std::vector<std::uint8_t> raw(line);
        bool whole = true;
        for (unsigned y = 0; y < h.cupsHeight && whole && budget >= line; ++y, budget -= line) {
            whole = cupsRasterReadPixels(raster, raw.data(), h.cupsBytesPerLine) == line;
            std::vector<std::uint8_t> row(stride);
            std::memcpy(row.data() + at.left * pixel, raw.data(), used);
        }
        if (!whole || budget < line) break;
    }
    cupsRasterClose(raster);
    return 0;
}
