// qx-demo-page: renders a generated test page (text-like black areas and colour gradients in
// all four planes) through the raster output library as the rendering module would, and
// writes the printer stream to a file.
//
//   qx-demo-page OUTPUT [PAGES]
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qxcore/rasterout.h"

namespace {

// A4 at 600 dots per inch, 8 inches of it printed.
constexpr int kWidth = 4800;  // pixels
constexpr int kLines = 7016;
constexpr int kKBytes = kWidth / 8;  // black: 1 bit per pixel
constexpr int kCBytes = kWidth / 4;  // colour: 2 bits per pixel (quality 5, plain paper)

// 4x4 ordered dither thresholds, 0..15.
constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// A deterministic hash for the shapes of the "glyphs".
std::uint32_t Hash(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    return x ^ (x >> 16);
}

// Black text: lines of 40 x 60 pixel character cells, each made of a few strokes.
bool TextPixel(int x, int y) {
    const int row = y / 90, inRow = y % 90;
    if (inRow >= 60 || x < 300 || x >= kWidth - 300) return false;
    const int cell = (x - 300) / 40, inCell = (x - 300) % 40;
    const std::uint32_t h = Hash(static_cast<std::uint32_t>(row * 1000 + cell));
    if (h % 9 == 0) return false;  // a space between words
    if (inCell < 6 || inCell >= 34) return false;
    const bool stem = (h & 2) && inCell >= 8 && inCell < 14;
    const bool bowl = (h & 4) && inRow >= 30 && (inRow < 36 || inRow >= 54) && inCell >= 8;
    const bool bar = (h & 8) && inRow >= 6 && inRow < 12 && inCell >= 8;
    const bool right = (h & 16) && inCell >= 26 && inCell < 32 && inRow >= 30;
    return stem || bowl || bar || right;
}

// Colour gradients, level 0..3 per pixel, dithered: Y across, M down, C diagonally.
int GradientLevel(int plane, int x, int y, int top, int height) {
    const int fy = (y - top) * 48 / height;  // 0..47
    const int fx = x * 48 / kWidth;          // 0..47
    const int value = plane == 1 ? fx : plane == 2 ? fy : (fx + fy) / 2;
    const int scaled = value * 16 + kBayer[y & 3][x & 3] * 3;  // 0..~800
    return scaled * 4 / 800 > 3 ? 3 : scaled * 4 / 800;
}

struct Page {
    std::array<std::vector<std::uint8_t>, 4> plane;
};

// Renders raster line y of the test page into the four planes; returns false when blank.
bool RenderLine(int y, Page* page) {
    for (auto& p : page->plane) std::fill(p.begin(), p.end(), 0);
    bool any = false;
    const bool text = (y >= 300 && y < 2100) || (y >= 5200 && y < 6400);
    const bool gradient = y >= 2400 && y < 4900;
    if (text) {
        for (int x = 0; x < kWidth; ++x)
            if (TextPixel(x, y - 300)) {
                page->plane[0][x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
                any = true;
            }
    }
    if (gradient) {
        for (int c = 1; c < 4; ++c)
            for (int x = 0; x < kWidth; ++x) {
                const int level = GradientLevel(c, x, y, 2400, 2500);
                page->plane[c][x >> 2] |= static_cast<std::uint8_t>(level << (6 - 2 * (x & 3)));
                any = any || level != 0;
            }
        // A black frame around the gradients.
        if (y < 2416 || y >= 4884) {
            std::memset(page->plane[0].data() + 37, 0xFF, kKBytes - 74);
        } else {
            page->plane[0][37] |= 0xFF;
            page->plane[0][kKBytes - 38] |= 0xFF;
        }
        any = true;
    }
    return any;
}

struct Counts {
    long bytes = 0, pieces = 0, bands = 0, skips = 0, colourSets = 0;
};

// Writes the pieces of a list to the stream and counts what went out.
bool Send(const OutputList* list, std::FILE* out, Counts* n) {
    for (int i = 0; i < list->count; ++i) {
        const OutputPiece& p = list->pieces[i];
        if (std::fwrite(p.data, 1, p.length, out) != p.length) return false;
        n->bytes += p.length;
        ++n->pieces;
        if (p.length >= 5 && p.data[0] == 0x1B && p.data[1] == 0x28) {
            if (p.data[2] == 'F') ++n->bands;
            if (p.data[2] == 'e') ++n->skips;
            if (p.data[2] == 'L') ++n->colourSets;
        }
    }
    return true;
}

int Fail(const char* what, int status) {
    std::fprintf(stderr, "qx-demo-page: %s failed with %d\n", what, status);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: qx-demo-page OUTPUT [PAGES]\n");
        return 2;
    }
    const int pages = argc == 3 ? std::atoi(argv[2]) : 1;
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }

    JobSettings settings;
    std::memset(&settings, 0, sizeof settings);
    settings.mediaCode = 0;     // plain paper
    settings.qualityCode = 5;   // colour planes at 2 bits per pixel, colour delay
    settings.resolution = 600;  // bands of 16 lines
    settings.depthFlag = 1;
    settings.pageLength = 29700;
    settings.moduleHandle = 1;  // the library's own table

    OutputContext* ctx = nullptr;
    if (std::int16_t st = OutputOpen(&ctx); st != OUT_OPEN_OK) return Fail("OutputOpen", st);
    int status = 0;
    Counts n;
    long dataLines = 0;
    if (std::int16_t st = OutputInitTwo(&ctx, &settings, 131); st != OUT_OK) {
        status = Fail("OutputInitTwo", st);
    }
    Page page;
    page.plane[0].resize(kKBytes);
    for (int c = 1; c < 4; ++c) page.plane[c].resize(kCBytes);
    for (int pg = 0; pg < pages && status == 0; ++pg) {
        if (std::int16_t st = OutputInitPart(&ctx, &settings); st != OUT_OK) {
            status = Fail("OutputInitPart", st);
            break;
        }
        for (int y = 0; y < kLines && status == 0; ++y) {
            if (!RenderLine(y, &page)) continue;  // blank lines need not be handed over
            ++dataLines;
            LineRecord line;
            std::memset(&line, 0, sizeof line);
            line.lineNumber = y;
            for (int p = 0; p < 4; ++p) {
                line.plane[p].data = page.plane[p].data();
                line.plane[p].width = static_cast<std::int16_t>(kWidth);
            }
            OutputList* list = nullptr;
            if (std::int16_t st = OutputProduce(&ctx, &line, &list); st != OUT_OK) {
                status = Fail("OutputProduce", st);
            } else {
                if (!Send(list, out, &n)) status = Fail("writing the stream", 0);
                OutputComplete(&ctx, 0);
            }
        }
        OutputList* list = nullptr;
        if (status == 0) {
            if (std::int16_t st = OutputFlush(&ctx, &list); st != OUT_OK) {
                status = Fail("OutputFlush", st);
            } else {
                if (!Send(list, out, &n)) status = Fail("writing the stream", 0);
                OutputComplete(&ctx, 0);
            }
        }
    }
    OutputClose(&ctx);
    if (std::fclose(out) != 0 && status == 0) status = Fail("closing the stream", 0);
    if (status != 0) return status;
    std::printf("qx-demo-page: wrote %s: %ld bytes in %ld pieces\n", argv[1], n.bytes, n.pieces);
    std::printf("  %d page(s) of %d x %d pixels, %ld raster lines with data\n", pages, kWidth,
                kLines, dataLines);
    std::printf("  %ld band blocks, %ld skips, %ld colour sets\n", n.bands, n.skips, n.colourSets);
    std::printf("  raw planes: %ld bytes; stream: %.1f%% of that\n",
                static_cast<long>(pages) * kLines * (kKBytes + 3L * kCBytes),
                100.0 * static_cast<double>(n.bytes) /
                    (static_cast<double>(pages) * kLines * (kKBytes + 3.0 * kCBytes)));
    return 0;
}
