#include "planes.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <span>
#include <sstream>

#include "error.h"
#include "qxcore/decode.h"
#include "qxcore/print.h"

namespace qxtool {
namespace {

constexpr int kValues = 16;  // pixel values a plane may hold (4 bits at most)
constexpr int kMaxByte = 255;
constexpr int kChannels = 3;  // red, green, blue

// How far the light the paper takes in beside a dot travels in it before it leaves under the
// dot, in pixels either way: as far as the halftone's texture reaches, so that a flat tint's
// pixels together reflect what the ink model says of the tint.
constexpr int kScatterReach = 4;
// A pixel's light (to the power 1 / n) in steps of 1 / kLightSteps: whole numbers, so that the
// sums about a pixel are exact whatever strip of rows a thread starts with.
constexpr int kLightSteps = 65535;
// Entries of the tables of the scattered light's power and of the sRGB encoding.
constexpr int kPowerSteps = 4096;
constexpr int kEncodeSteps = 65536;

// Row `y` of a plane as a pixel a byte (blank where the plane has no such row).
void UnpackPlaneRow(const PlaneRows& rows, int bits, int y, std::span<std::uint8_t> pixels) {
    if (static_cast<std::size_t>(y) < rows.size() && !rows[y].empty()) {
        qxdecode::UnpackRowInto(rows[y], bits, pixels);
    } else {
        std::fill(pixels.begin(), pixels.end(), std::uint8_t{0});
    }
}

double LinearToSrgb(double v) {
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

// The soft proof of a sheet's planes in the ink model of its media, shared by the threads.
struct SoftProof {
    std::array<int, 4> shift{};         // of each plane's value in a pixel's index
    std::vector<std::uint16_t> light;   // by a pixel's index: its light^(1/n) per band
    std::vector<double> power;          // (mean light)^(n - 1) over 0 to 1 in kPowerSteps
    std::vector<std::uint8_t> encoded;  // linear light 0 to 1 in kEncodeSteps steps as sRGB

    SoftProof(const qxprint::PaperModel& model, const std::array<int, 4>& bits) {
        int total = 0;
        for (int p = 0; p < qxdecode::kPlanes; ++p) {
            shift[p] = total;
            total += bits[p];
        }
        light.resize((std::size_t{1} << total) * kChannels);
        for (std::size_t i = 0; i < light.size() / kChannels; ++i) {
            std::array<int, 4> value{};
            for (int p = 0; p < qxdecode::kPlanes; ++p)
                value[p] = static_cast<int>(i >> shift[p]) & ((1 << bits[p]) - 1);
            const std::array<double, 3> l = model.PixelLight(value);
            for (int b = 0; b < kChannels; ++b)
                light[i * kChannels + b] = static_cast<std::uint16_t>(
                    std::lround(std::clamp(l[b], 0.0, 1.0) * kLightSteps));
        }
        power.resize(kPowerSteps + 1);
        for (int i = 0; i <= kPowerSteps; ++i)
            power[i] = std::pow(double(i) / kPowerSteps, model.yuleNielsen - 1);
        encoded.resize(kEncodeSteps);
        for (int i = 0; i < kEncodeSteps; ++i)
            encoded[i] = static_cast<std::uint8_t>(
                std::lround(kMaxByte * LinearToSrgb(double(i) / (kEncodeSteps - 1))));
    }
    double Power(double mean) const {
        const double pos = std::clamp(mean, 0.0, 1.0) * kPowerSteps;
        const int i = std::min(kPowerSteps - 1, static_cast<int>(pos));
        return power[i] + (power[i + 1] - power[i]) * (pos - i);
    }
    std::uint8_t Encode(double linear) const {
        return encoded[static_cast<std::size_t>(
            std::lround(std::clamp(linear, 0.0, 1.0) * (kEncodeSteps - 1)))];
    }
};

// One thread's rows of what the paper reflects: the light of the sheet's rows about the row it
// is on, summed down each column, and of each pixel the light it reflects (linear, 0 to 1).
class ReflectedRows {
  public:
    ReflectedRows(const SoftProof& proof, const SheetPlanes& planes)
        : proof_(proof),
          planes_(planes),
          width_(static_cast<std::size_t>(planes.width)),
          window_(2 * kScatterReach + 1),
          columns_(width_ * kChannels),
          px_{Row(width_), Row(width_), Row(width_), Row(width_)} {
        for (auto& row : window_) row.resize(width_ * kChannels);
    }

    // Row y's reflected light into `out` (width x 3).
    void Reflect(int y, std::vector<double>& out) {
        MoveTo(y);
        const std::vector<std::uint16_t>& light = window_[Slot(y)];
        const int rows =
            std::min(planes_.height - 1, y + kScatterReach) - std::max(0, y - kScatterReach) + 1;
        const int width = planes_.width;
        // Across: the sum of the column sums within reach of each pixel.
        std::array<std::uint64_t, kChannels> sum{};
        int right = -1, left = 0;
        out.resize(width_ * kChannels);
        for (int x = 0; x < width; ++x) {
            while (right < std::min(width - 1, x + kScatterReach)) {
                ++right;
                for (int b = 0; b < kChannels; ++b) sum[b] += columns_[right * kChannels + b];
            }
            while (left < x - kScatterReach) {
                for (int b = 0; b < kChannels; ++b) sum[b] -= columns_[left * kChannels + b];
                ++left;
            }
            const double count = double(rows) * (right - left + 1) * kLightSteps;
            for (int b = 0; b < kChannels; ++b) {
                const double own = light[x * kChannels + b] / double(kLightSteps);
                out[x * kChannels + b] = own * proof_.Power(static_cast<double>(sum[b]) / count);
            }
        }
    }

  private:
    using Row = std::vector<std::uint8_t>;
    std::size_t Slot(int y) const { return static_cast<std::size_t>(y) % window_.size(); }

    void Light(int y, std::vector<std::uint16_t>& light) {
        for (int p = 0; p < qxdecode::kPlanes; ++p)
            UnpackPlaneRow(*planes_.rows[p], planes_.bits[p], y, px_[p]);
        for (std::size_t x = 0; x < width_; ++x) {
            std::size_t index = 0;
            for (int p = 0; p < qxdecode::kPlanes; ++p)
                index |= std::size_t{px_[p][x]} << proof_.shift[p];
            std::copy_n(&proof_.light[index * kChannels], kChannels, &light[x * kChannels]);
        }
    }
    void Add(int y, int sign) {
        const std::vector<std::uint16_t>& light = window_[Slot(y)];
        for (std::size_t i = 0; i < columns_.size(); ++i)
            columns_[i] = sign > 0 ? columns_[i] + light[i] : columns_[i] - light[i];
    }
    // The window about row y: slid down a row from the one before, else made afresh.
    void MoveTo(int y) {
        if (centre_ >= 0 && y == centre_ + 1) {
            if (centre_ - kScatterReach >= 0) Add(centre_ - kScatterReach, -1);
            if (y + kScatterReach < planes_.height) {
                Light(y + kScatterReach, window_[Slot(y + kScatterReach)]);
                Add(y + kScatterReach, +1);
            }
        } else if (y != centre_) {
            std::fill(columns_.begin(), columns_.end(), 0u);
            for (int r = std::max(0, y - kScatterReach);
                 r <= std::min(planes_.height - 1, y + kScatterReach); ++r) {
                Light(r, window_[Slot(r)]);
                Add(r, +1);
            }
        }
        centre_ = y;
    }

    const SoftProof& proof_;
    const SheetPlanes& planes_;
    std::size_t width_;
    std::vector<std::vector<std::uint16_t>> window_;  // the light of the rows within reach
    std::vector<std::uint32_t> columns_;              // their sum down each column, per band
    std::array<Row, 4> px_;
    int centre_ = -1;
};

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
    const SoftProof proof(qxprint::PaperModelFor(planes.media, planes.bits), planes.bits);
    const auto fillers = [&] {
        return RowFiller(
            [&, rows = std::make_shared<ReflectedRows>(proof, planes),
             reflected = std::vector<double>(),
             sums = std::vector<double>(static_cast<std::size_t>(outWidth) * kChannels)](
                int oy, std::uint8_t* row) mutable {
                const int y0 = oy * scale, y1 = std::min(height, y0 + scale);
                std::fill(sums.begin(), sums.end(), 0.0);
                for (int y = y0; y < y1; ++y) {
                    rows->Reflect(y, reflected);
                    for (int x = 0; x < width; ++x)
                        for (int b = 0; b < kChannels; ++b)
                            sums[(x / scale) * kChannels + b] += reflected[x * kChannels + b];
                }
                for (int ox = 0; ox < outWidth; ++ox) {
                    const int area = (std::min(width, (ox + 1) * scale) - ox * scale) * (y1 - y0);
                    for (int b = 0; b < kChannels; ++b)
                        row[ox * kChannels + b] = proof.Encode(sums[ox * kChannels + b] / area);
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
