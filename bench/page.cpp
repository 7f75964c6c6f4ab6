// Generated pages for the raster output benchmarks.
#include "page.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#endif

namespace qxbench {
namespace {

constexpr int kMargin = 300;      // lines and pixels of white around the text
constexpr int kRowPitch = 90;     // lines per text row
constexpr int kRowInk = 60;       // lines of a text row that carry glyphs
constexpr int kCellWidth = 40;    // pixels per character cell
constexpr int kTextVariants = 4;  // distinct text rows in the store
constexpr int kPhotoLines = 64;   // distinct photo lines in the store
constexpr int kCacheLine = 64;    // bytes flushed at a time

// Short-run lines: a group is a single byte in kSingleShare of the cases, else a run of
// kShortestRun to kLongestRun equal bytes.
constexpr double kSingleShare = 0.4;
constexpr int kShortestRun = 2, kLongestRun = 12;
// The nibbles a 4-bit plane carries: the values its dot patterns give one to four dots.
constexpr std::uint8_t kFourBitLevels[] = {0, 1, 2, 4, 6};

std::uint32_t Hash(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    return x ^ (x >> 16);
}

// Black text: character cells made of a few strokes, spaces between words.
bool TextPixel(int x, int row, int inRow) {
    if (x < kMargin || x >= kPageWidth - kMargin) return false;
    const int cell = (x - kMargin) / kCellWidth, inCell = (x - kMargin) % kCellWidth;
    const std::uint32_t h = Hash(static_cast<std::uint32_t>(row * 1000 + cell));
    if (h % 7 == 0) return false;
    if (inCell < 6 || inCell >= 34) return false;
    const bool stem = (h & 2) && inCell >= 8 && inCell < 14;
    const bool bowl = (h & 4) && inRow >= 30 && (inRow < 36 || inRow >= 54) && inCell >= 8;
    const bool bar = (h & 8) && inRow >= 6 && inRow < 12 && inCell >= 8;
    const bool right = (h & 16) && inCell >= 26 && inCell < 32 && inRow >= 30;
    const bool ascender = (h & 32) && inRow < 30 && inCell >= 20 && inCell < 26;
    return stem || bowl || bar || right || ascender;
}

// Tone of a photo at (x, y) for plane p, 0..1: smooth gradients that saturate in places.
double PhotoTone(int p, int x, int y) {
    const double a = std::sin(x * 0.0041 + p * 1.3 + y * 0.0011) * std::cos(y * 0.0029 - p);
    const double b = std::sin((x * 0.7 + y) * 0.0023 + p * 0.7);
    const double v = 0.5 + 0.45 * a + 0.3 * b;
    return std::clamp(v, 0.0, 1.0);
}

void SetPixel(std::uint8_t* line, int x, int bits, int level) {
    const int perByte = 8 / bits;
    const int shift = 8 - bits * (x % perByte + 1);
    line[x / perByte] |= static_cast<std::uint8_t>(level << shift);
}

// One line of short runs for a plane of `bits` bits per pixel; the pixels past the page width
// in the last byte stay zero, as a renderer leaves them.
void ShortRunLine(std::uint8_t* line, int bytes, int bits, std::uint32_t* noise) {
    auto next = [noise] {
        *noise = *noise * 1664525u + 1013904223u;
        return *noise >> 8;
    };
    constexpr int kLevels = sizeof kFourBitLevels;
    for (int i = 0; i < bytes;) {
        const bool single = (next() & 0xFFFF) < kSingleShare * 0x10000;
        const int run =
            single ? 1 : kShortestRun + static_cast<int>(next() % (kLongestRun - kShortestRun + 1));
        std::uint8_t value = static_cast<std::uint8_t>(next());
        if (bits == 4) {
            const std::uint32_t r = next();
            value = static_cast<std::uint8_t>(kFourBitLevels[r % kLevels] << 4 |
                                              kFourBitLevels[(r >> 8) % kLevels]);
        }
        for (int k = 0; k < run && i < bytes; ++k) line[i++] = value;
    }
    if (const int used = kPageWidth * bits % 8; used != 0)
        line[bytes - 1] &= static_cast<std::uint8_t>(0xFF << (8 - used));
}

}  // namespace

const char* ContentName(Content c) {
    switch (c) {
        case Content::kBlank:
            return "blank";
        case Content::kText:
            return "text";
        case Content::kPhoto:
            return "photo";
        case Content::kShortRuns:
            return "shortrun";
    }
    return "?";
}

Page::Page(Content content, const std::array<int, 4>& bitsPerPixel, Layout layout)
    : bits_(bitsPerPixel), layout_(layout) {
    for (int p = 0; p < 4; ++p) {
        const int bits = bits_[p];
        const int bytes = (kPageWidth * bits + 7) / 8;
        lineBytes_[p] = bytes;
        int stored = 0;
        if (content == Content::kText && p == 0) stored = kTextVariants * kRowInk;
        if (content == Content::kPhoto) stored = kPhotoLines;
        if (content == Content::kShortRuns) stored = kPageLines;
        const int zero = stored;  // the zero line follows the distinct ones
        store_[p].assign(static_cast<std::size_t>(stored + 1) * bytes, 0);
        for (int s = 0; s <= stored; ++s) rows_[p].push_back(store_[p].data() + s * bytes);

        std::uint32_t noise = 0x9E3779B9u * (p + 1);
        for (int s = 0; s < stored; ++s) {
            std::uint8_t* line = store_[p].data() + s * bytes;
            if (content == Content::kShortRuns) {
                ShortRunLine(line, bytes, bits, &noise);
                continue;
            }
            for (int x = 0; x < kPageWidth; ++x) {
                if (content == Content::kText) {
                    if (TextPixel(x, s / kRowInk, s % kRowInk)) SetPixel(line, x, 1, 1);
                    continue;
                }
                const int levels = (1 << bits) - 1;
                noise = noise * 1664525u + 1013904223u;
                const double dither = (noise >> 8) / double(1 << 24);
                const double tone = PhotoTone(p, x, s * 109 + p * 7);
                const int level = std::min(levels, static_cast<int>(tone * levels + dither));
                SetPixel(line, x, bits, level);
            }
        }

        lineIndex_[p].resize(kPageLines);
        for (int y = 0; y < kPageLines; ++y) {
            int index = zero;
            if (content == Content::kPhoto) index = y % kPhotoLines;
            if (content == Content::kShortRuns) index = y;
            if (content == Content::kText && p == 0 && y >= kMargin && y < kPageLines - kMargin) {
                const int row = (y - kMargin) / kRowPitch, inRow = (y - kMargin) % kRowPitch;
                if (inRow < kRowInk) index = (row % kTextVariants) * kRowInk + inRow;
            }
            lineIndex_[p][y] = static_cast<std::uint16_t>(index);
        }

        if (layout == Layout::kMemory) {
            // Every line at an address of its own, then the zero line.
            std::vector<std::uint8_t> page(static_cast<std::size_t>(kPageLines + 1) * bytes, 0);
            for (int y = 0; y < kPageLines; ++y)
                std::memcpy(page.data() + static_cast<std::size_t>(y) * bytes, Line(p, y),
                            static_cast<std::size_t>(bytes));
            store_[p] = std::move(page);
            rows_[p].clear();
            for (int y = 0; y <= kPageLines; ++y)
                rows_[p].push_back(store_[p].data() + static_cast<std::size_t>(y) * bytes);
            for (int y = 0; y < kPageLines; ++y) lineIndex_[p][y] = static_cast<std::uint16_t>(y);
            pristine_[p] = store_[p];
        }
        zero_[p].resize(kPageLines);
        for (int y = 0; y < kPageLines; ++y) {
            const std::uint8_t* line = Line(p, y);
            zero_[p][y] = std::all_of(line, line + bytes, [](std::uint8_t b) { return b == 0; });
        }
    }

    std::array<long, 256> counts{};
    for (int p = 0; p < 4; ++p)
        for (int y = 0; y < kPageLines; ++y) {
            const std::uint8_t* line = Line(p, y);
            for (int i = 0; i < lineBytes_[p]; ++i) ++counts[line[i]];
        }
    rarest_ =
        static_cast<std::uint8_t>(std::min_element(counts.begin(), counts.end()) - counts.begin());
}

void Page::Restore() {
    for (int p = 0; p < 4; ++p)
        if (!pristine_[p].empty())
            std::memcpy(store_[p].data(), pristine_[p].data(), store_[p].size());
}

void Page::Evict() const {
#if defined(__x86_64__) || defined(__i386__)
    for (const auto* bytes : {&store_, &pristine_})
        for (const auto& v : *bytes)
            for (std::size_t i = 0; i < v.size(); i += kCacheLine) _mm_clflush(v.data() + i);
    _mm_mfence();
#else
    // Elsewhere the caches are filled with other bytes.
    static std::vector<std::uint8_t> sweep(std::size_t{512} << 20);
    for (std::size_t i = 0; i < sweep.size(); i += kCacheLine) ++sweep[i];
#endif
}

long Page::PageBytes() const {
    long n = 0;
    for (int p = 0; p < 4; ++p) n += static_cast<long>(lineBytes_[p]) * kPageLines;
    return n;
}

}  // namespace qxbench
