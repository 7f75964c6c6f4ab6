#include "planes.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <sstream>

#include "error.h"
#include "qxcore/decode.h"

namespace qxtool {
namespace {

constexpr int kValues = 16;  // pixel values a plane may hold (4 bits at most)
constexpr int kBlack = 0;    // the planes K, Y, M, C
constexpr int kMaxByte = 255;

// The paper a pixel value leaves white, in twelfths: the inks of 2-bit values are thirds and
// those of 4-bit values quarters. A colour channel of the preview is the white its own ink
// leaves times the white black leaves, so in steps of 1/144 it is a whole number.
constexpr int kWhiteSteps = 12;
constexpr int kShareSteps = kWhiteSteps * kWhiteSteps;

// The RGB channels of the preview and the plane each shows: red the cyan, green the magenta,
// blue the yellow.
constexpr int kChannels = 3;
constexpr std::array<int, kChannels> kPlaneOfChannel = {3, 2, 1};

// Row `y` of a plane as a pixel a byte (blank where the plane has no such row).
void UnpackPlaneRow(const PlaneRows& rows, int bits, int y, std::span<std::uint8_t> pixels) {
    if (static_cast<std::size_t>(y) < rows.size() && !rows[y].empty()) {
        qxdecode::UnpackRowInto(rows[y], bits, pixels);
    } else {
        std::fill(pixels.begin(), pixels.end(), std::uint8_t{0});
    }
}

// A channel's white share for a pixel of its plane and of black, indexed by
// colour value * kValues + black value, in steps of 1 / kShareSteps.
using ShareTable = std::array<std::uint16_t, kValues * kValues>;

int WhiteOf(int value, int bits) {
    return static_cast<int>(
        std::lround(kWhiteSteps * (1 - InkOf(static_cast<std::uint8_t>(value), bits))));
}

ShareTable Shares(int colourBits, int blackBits) {
    ShareTable shares{};
    for (int c = 0; c < (1 << colourBits); ++c) {
        for (int k = 0; k < (1 << blackBits); ++k) {
            shares[c * kValues + k] =
                static_cast<std::uint16_t>(WhiteOf(c, colourBits) * WhiteOf(k, blackBits));
        }
    }
    return shares;
}

// The channel byte of the white shares of `area` pixels together: their mean, 0 to 255, to
// the nearest (halves up).
std::uint8_t ChannelByte(std::uint64_t shares, int area) {
    const std::uint64_t whole = std::uint64_t{kShareSteps} * static_cast<std::uint64_t>(area);
    return static_cast<std::uint8_t>((2 * kMaxByte * shares + whole) / (2 * whole));
}

// The colour of each combination of the planes' values as its place in a palette: `index`
// takes the values' bits side by side (K's lowest, each plane's `shift` up).
struct ColourIndex {
    std::array<int, 4> shift{};
    std::vector<std::uint8_t> index;
};

// The colours a pixel may take at full size, into `palette`; nothing where the combinations of
// values make more colours than a palette holds.
std::optional<ColourIndex> Colours(
    const std::array<int, 4>& bits,
    const std::array<std::array<std::uint8_t, kValues * kValues>, kChannels>& bytes,
    Palette& palette) {
    constexpr std::size_t kPaletteSize = 256;
    ColourIndex colours;
    int total = 0;
    for (int p = 0; p < qxdecode::kPlanes; ++p) {
        colours.shift[p] = total;
        total += bits[p];
    }
    colours.index.resize(std::size_t{1} << total);
    std::map<std::array<std::uint8_t, kChannels>, std::uint8_t> known;
    for (std::size_t i = 0; i < colours.index.size(); ++i) {
        std::array<int, 4> value{};
        for (int p = 0; p < qxdecode::kPlanes; ++p)
            value[p] = static_cast<int>(i >> colours.shift[p]) & ((1 << bits[p]) - 1);
        std::array<std::uint8_t, kChannels> rgb{};
        for (int ch = 0; ch < kChannels; ++ch)
            rgb[ch] = bytes[ch][value[kPlaneOfChannel[ch]] * kValues + value[kBlack]];
        auto [at, added] = known.try_emplace(rgb, static_cast<std::uint8_t>(known.size()));
        if (added) {
            if (known.size() > kPaletteSize) return std::nullopt;
            palette.insert(palette.end(), rgb.begin(), rgb.end());
        }
        colours.index[i] = at->second;
    }
    return colours;
}

}  // namespace

void WritePlaneSet(const std::string& dir, int sheet, const SheetPlanes& planes) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) throw ToolError(dir + ": cannot create the directory: " + ec.message());
    for (int p = 0; p < qxdecode::kPlanes; ++p) {
        const int bits = planes.bits[p];
        const int maxValue = (1 << bits) - 1;
        std::array<std::uint8_t, kValues> grey{};
        for (int v = 0; v <= maxValue; ++v) {
            grey[v] = static_cast<std::uint8_t>(kMaxByte - v * kMaxByte / maxValue);
        }
        const PlaneRows& rows = *planes.rows[p];
        const auto width = static_cast<std::size_t>(planes.width);
        WritePng(dir + "/sheet-" + std::to_string(sheet) + "-" + qxdecode::PlaneName(p) + ".png",
                 planes.width, planes.height, 1, [&] {
                     return RowFiller([&](int y, std::uint8_t* row) {
                         UnpackPlaneRow(rows, bits, y, {row, width});
                         for (std::size_t x = 0; x < width; ++x) row[x] = grey[row[x]];
                     });
                 });
    }
}

void WritePreview(const std::string& path, const SheetPlanes& planes, int scale) {
    scale = std::max(scale, 1);
    const int width = planes.width, height = planes.height;
    const int outWidth = (width + scale - 1) / scale, outHeight = (height + scale - 1) / scale;
    std::array<ShareTable, kChannels> shares;
    // At full size a pixel's shares are its channel bytes.
    std::array<std::array<std::uint8_t, kValues * kValues>, kChannels> bytes;
    for (int ch = 0; ch < kChannels; ++ch) {
        shares[ch] = Shares(planes.bits[kPlaneOfChannel[ch]], planes.bits[kBlack]);
        for (std::size_t i = 0; i < shares[ch].size(); ++i)
            bytes[ch][i] = ChannelByte(shares[ch][i], 1);
    }
    using Row = std::vector<std::uint8_t>;
    const auto rowWidth = static_cast<std::size_t>(width);
    // Row y of the four planes, a pixel a byte.
    const auto unpack = [&planes](int y, std::array<Row, 4>& px) {
        for (int p = 0; p < qxdecode::kPlanes; ++p)
            UnpackPlaneRow(*planes.rows[p], planes.bits[p], y, px[p]);
    };
    const std::array<Row, 4> blank{Row(rowWidth), Row(rowWidth), Row(rowWidth), Row(rowWidth)};
    // At full size every pixel is one of the colours the planes' values make together: where
    // those are few, the preview is a palette picture, a third of the bytes of RGB to deflate.
    Palette palette;
    const auto colours = scale == 1 ? Colours(planes.bits, bytes, palette) : std::nullopt;
    if (colours) {
        const auto fillers = [&] {
            return RowFiller([&, px = blank](int y, std::uint8_t* row) mutable {
                unpack(y, px);
                for (int x = 0; x < width; ++x) {
                    unsigned values = 0;
                    for (int p = 0; p < qxdecode::kPlanes; ++p)
                        values |= unsigned{px[p][x]} << colours->shift[p];
                    row[x] = colours->index[values];
                }
            });
        };
        WritePalettePng(path, width, height, palette, fillers);
        return;
    }
    const auto fillers = [&] {
        std::vector<std::uint32_t> sums(static_cast<std::size_t>(outWidth) * kChannels);
        return RowFiller([&, px = blank, sums](int oy, std::uint8_t* row) mutable {
            const int y0 = oy * scale, y1 = std::min(height, y0 + scale);
            const std::uint8_t* k = px[kBlack].data();
            const std::array<const std::uint8_t*, kChannels> colour = {
                px[kPlaneOfChannel[0]].data(), px[kPlaneOfChannel[1]].data(),
                px[kPlaneOfChannel[2]].data()};
            if (scale == 1) {
                unpack(y0, px);
                for (int x = 0; x < width; ++x) {
                    for (int ch = 0; ch < kChannels; ++ch)
                        row[x * kChannels + ch] = bytes[ch][colour[ch][x] * kValues + k[x]];
                }
                return;
            }
            std::fill(sums.begin(), sums.end(), 0u);
            for (int y = y0; y < y1; ++y) {
                unpack(y, px);
                for (int ox = 0; ox < outWidth; ++ox) {
                    const int x1 = std::min(width, (ox + 1) * scale);
                    for (int x = ox * scale; x < x1; ++x) {
                        for (int ch = 0; ch < kChannels; ++ch)
                            sums[ox * kChannels + ch] += shares[ch][colour[ch][x] * kValues + k[x]];
                    }
                }
            }
            for (int ox = 0; ox < outWidth; ++ox) {
                const int area = (std::min(width, (ox + 1) * scale) - ox * scale) * (y1 - y0);
                for (int ch = 0; ch < kChannels; ++ch)
                    row[ox * kChannels + ch] = ChannelByte(sums[ox * kChannels + ch], area);
            }
        });
    };
    WritePng(path, outWidth, outHeight, kChannels, fillers);
}

std::array<int, 4> ParseBits(const std::string& text) {
    std::array<int, 4> bits{};
    std::istringstream in(text);
    std::string item;
    int n = 0;
    while (std::getline(in, item, ',')) {
        if (n == 4 || (item != "1" && item != "2" && item != "4")) n = 5;
        if (n >= 4) break;
        bits[n++] = item[0] - '0';
    }
    if (n != 4) {
        throw ToolError(
            "--bits wants four bit depths K,Y,M,C, each 1, 2 or 4 (got \"" + text + "\")",
            kExitUsage);
    }
    return bits;
}

}  // namespace qxtool
