// Pictures as viewers show them: a stored page turned and mirrored as its orientation says.
#include <algorithm>
#include <cstring>

#include "pictures.h"

namespace qxprint::detail {
namespace {

constexpr int kMirrored = 2;      // left and right swapped
constexpr int kHalfTurn = 3;      // turned 180 degrees
constexpr int kFlipped = 4;       // top and bottom swapped
constexpr int kFirstQuarter = 5;  // 5 to 8: rows and columns swapped

// Where the viewed pixel (x, y) of a page `width` x `height` as viewed lies in the stored one,
// whose width is `storedWidth` and height `storedHeight`.
std::pair<int, int> StoredPixel(int orientation, int x, int y, int storedWidth, int storedHeight) {
    switch (orientation) {
        case kMirrored:
            return {storedWidth - 1 - x, y};
        case kHalfTurn:
            return {storedWidth - 1 - x, storedHeight - 1 - y};
        case kFlipped:
            return {x, storedHeight - 1 - y};
        case 5:  // the first stored row is the left column, its first pixel at the top
            return {y, x};
        case 6:  // a quarter turn clockwise: the first stored row is the right column
            return {y, storedHeight - 1 - x};
        case 7:
            return {storedWidth - 1 - y, storedHeight - 1 - x};
        case 8:  // a quarter turn anticlockwise: the first stored row is the left column
            return {storedWidth - 1 - y, x};
        default:
            return {x, y};
    }
}

class ViewedReader : public PictureReader {
  public:
    ViewedReader(std::unique_ptr<StoredReader> stored, std::string path, PictureLimits limits)
        : stored_(std::move(stored)), path_(std::move(path)), limits_(limits) {}

    bool NextPage(PageFormat& page) override {
        if (!stored_->NextPage(page)) return false;
        stored_format_ = page;
        orientation_ = stored_->Orientation();
        if (orientation_ < kOrientationAsStored || orientation_ > kOrientationLast) {
            orientation_ = kOrientationAsStored;
        }
        row_ = 0;
        whole_.clear();
        pixelBytes_ = static_cast<std::size_t>(BytesPerPixel(page.format));
        if (orientation_ >= kFirstQuarter) {
            std::swap(page.width, page.height);
            std::swap(page.xdpi, page.ydpi);
        }
        viewedWidth_ = page.width;
        if (orientation_ > kMirrored) ReadWhole();
        return true;
    }

    void ReadRows(std::uint8_t* rows, int count, std::size_t stride) override {
        if (orientation_ == kOrientationAsStored) return stored_->ReadRows(rows, count, stride);
        if (orientation_ == kMirrored) {
            stored_->ReadRows(rows, count, stride);
            for (int i = 0; i < count; ++i) Mirror(rows + stride * i);
            return;
        }
        const int storedWidth = stored_format_.width, storedHeight = stored_format_.height;
        const std::size_t storedStride = pixelBytes_ * static_cast<std::size_t>(storedWidth);
        const int viewedHeight = orientation_ >= kFirstQuarter ? storedWidth : storedHeight;
        for (int i = 0; i < count && row_ < viewedHeight; ++i, ++row_) {
            std::uint8_t* out = rows + stride * i;
            for (int x = 0; x < viewedWidth_; ++x) {
                const auto [sx, sy] = StoredPixel(orientation_, x, row_, storedWidth, storedHeight);
                std::memcpy(out + pixelBytes_ * x,
                            whole_.data() + storedStride * sy + pixelBytes_ * sx, pixelBytes_);
            }
        }
    }

    std::vector<std::string> Warnings() override { return stored_->Warnings(); }

  private:
    void ReadWhole() {
        const std::size_t stride = pixelBytes_ * static_cast<std::size_t>(stored_format_.width);
        CheckHeldBytes(path_, static_cast<long long>(stride) * stored_format_.height, limits_);
        whole_.assign(stride * static_cast<std::size_t>(stored_format_.height), 0);
        stored_->ReadRows(whole_.data(), stored_format_.height, stride);
    }

    void Mirror(std::uint8_t* row) const {
        for (int a = 0, b = viewedWidth_ - 1; a < b; ++a, --b) {
            std::swap_ranges(row + pixelBytes_ * a, row + pixelBytes_ * (a + 1),
                             row + pixelBytes_ * b);
        }
    }

    std::unique_ptr<StoredReader> stored_;
    std::string path_;
    PictureLimits limits_;
    PageFormat stored_format_;
    int orientation_ = kOrientationAsStored, viewedWidth_ = 0, row_ = 0;
    std::size_t pixelBytes_ = 0;
    std::vector<std::uint8_t> whole_;
};

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;
constexpr std::size_t kTiffHeaderBytes = 8, kEntryBytes = 12, kCountBytes = 2;

}  // namespace

std::unique_ptr<PictureReader> AsViewed(std::unique_ptr<StoredReader> stored,
                                        const std::string& path, const PictureLimits& limits) {
    return std::make_unique<ViewedReader>(std::move(stored), path, limits);
}

int ExifOrientation(const std::uint8_t* data, std::size_t size) {
    if (size < kTiffHeaderBytes) return kOrientationAsStored;
    const bool little = data[0] == 'I' && data[1] == 'I';
    if (!little && !(data[0] == 'M' && data[1] == 'M')) return kOrientationAsStored;
    auto u16 = [&](std::size_t at) -> std::uint32_t {
        return little ? data[at] | data[at + 1] << 8 : data[at] << 8 | data[at + 1];
    };
    auto u32 = [&](std::size_t at) -> std::uint32_t {
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    const std::uint32_t first = u32(4);
    if (first > size - kCountBytes || first < kTiffHeaderBytes) return kOrientationAsStored;
    const std::uint32_t entries = u16(first);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t at = first + kCountBytes + kEntryBytes * std::size_t{i};
        if (at + kEntryBytes > size) break;
        if (u16(at) != kOrientationTag) continue;
        if (u16(at + 2) != kShortType || u32(at + 4) != 1) break;
        const std::uint32_t value = u16(at + 8);
        return value >= kOrientationAsStored && value <= kOrientationLast ? static_cast<int>(value)
                                                                          : kOrientationAsStored;
    }
    return kOrientationAsStored;
}

}  // namespace qxprint::detail
