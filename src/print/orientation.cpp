// Pictures as viewers show them: a stored page turned and mirrored as its orientation says.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "pictures.h"
#include "placement.h"

namespace qxprint::detail {
namespace {

constexpr int kMirrored = 2;      // left and right swapped
constexpr int kHalfTurn = 3;      // turned 180 degrees
constexpr int kFlipped = 4;       // top and bottom swapped
constexpr int kFirstQuarter = 5;  // 5 to 8: rows and columns swapped
constexpr int kQuarterAnticlockwise = 8;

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

// A stored page held whole for a viewer that takes it in another order: in memory while it
// fits half the memory limit, else in a temporary file in bands, one band in memory at a time.
// A page whose rows become columns is kept in bands of columns (each all the page's rows), one
// whose rows are only taken bottom up in bands of rows.
class HeldPage {
  public:
    HeldPage(PictureReader& stored, const PageFormat& format, bool turned, const std::string& path,
             const PictureLimits& limits)
        : width_(format.width),
          height_(format.height),
          pixelBytes_(static_cast<std::size_t>(BytesPerPixel(format.format))) {
        const long long rowBytes = static_cast<long long>(pixelBytes_) * width_;
        CheckHeldBytes(path, rowBytes * height_, limits);
        const long long half = limits.memoryBytes / 2;
        if (rowBytes * height_ <= half) {
            bandWidth_ = width_;
            bandRows_ = height_;
            band_.assign(static_cast<std::size_t>(rowBytes) * height_, 0);
            stored.ReadRows(band_.data(), height_, static_cast<std::size_t>(rowBytes));
            return;
        }
        const long long pixel = static_cast<long long>(pixelBytes_);
        bandWidth_ =
            turned ? static_cast<int>(std::clamp<long long>(half / (pixel * height_), 1, width_))
                   : width_;
        bandRows_ =
            turned ? height_ : static_cast<int>(std::clamp<long long>(half / rowBytes, 1, height_));
        file_ = TemporaryFile(path);
        Fill(stored, path,
             static_cast<int>(std::clamp<long long>(half / 2 / rowBytes, 1, height_)));
    }

    // The stored pixel (x, y); every pixel of a viewed row lies in the same band.
    const std::uint8_t* Pixel(int x, int y) const {
        const std::size_t across = static_cast<std::size_t>(x - bandLeft_);
        const std::size_t down = static_cast<std::size_t>(y - bandTop_);
        return band_.data() + (down * static_cast<std::size_t>(heldWidth_) + across) * pixelBytes_;
    }

    // Makes the band that holds the stored pixel (x, y) the one in memory.
    void Hold(int x, int y, const std::string& path) {
        if (!file_) return;
        const int left = x / bandWidth_ * bandWidth_, top = y / bandRows_ * bandRows_;
        if (!band_.empty() && left == bandLeft_ && top == bandTop_) return;
        bandLeft_ = left;
        bandTop_ = top;
        heldWidth_ = std::min(bandWidth_, width_ - left);
        const int rows = std::min(bandRows_, height_ - top);
        band_.resize(pixelBytes_ * static_cast<std::size_t>(heldWidth_) * rows);
        if (!ReadAt(file_.get(), band_.data(), band_.size(), Offset(left, top))) {
            throw Error(path + ": cannot read the turned picture back from its temporary file: " +
                        std::strerror(errno));
        }
    }

  private:
    // Where the rows of the band of columns from `left` begin at row `top`.
    long long Offset(int left, int top) const {
        const long long width = std::min(bandWidth_, width_ - left);
        return static_cast<long long>(pixelBytes_) *
               (static_cast<long long>(left) * height_ + width * top);
    }

    // The stored rows, read `batch` at a time, written into their bands.
    void Fill(PictureReader& stored, const std::string& path, int batch) {
        const std::size_t rowBytes = pixelBytes_ * static_cast<std::size_t>(width_);
        std::vector<std::uint8_t> rows(rowBytes * static_cast<std::size_t>(batch)), gathered;
        for (int top = 0; top < height_; top += batch) {
            const int count = std::min(batch, height_ - top);
            stored.ReadRows(rows.data(), count, rowBytes);
            for (int left = 0; left < width_; left += bandWidth_) {
                const std::size_t piece =
                    pixelBytes_ * static_cast<std::size_t>(std::min(bandWidth_, width_ - left));
                const std::uint8_t* from = rows.data();
                if (piece != rowBytes) {
                    gathered.resize(piece * static_cast<std::size_t>(count));
                    for (int r = 0; r < count; ++r) {
                        std::memcpy(gathered.data() + piece * r,
                                    rows.data() + rowBytes * r + pixelBytes_ * left, piece);
                    }
                    from = gathered.data();
                }
                if (!WriteAt(file_.get(), from, piece * static_cast<std::size_t>(count),
                             Offset(left, top))) {
                    throw Error(path +
                                ": cannot hold the picture to be turned in a temporary "
                                "file: " +
                                std::strerror(errno));
                }
            }
        }
    }

    int width_, height_;
    std::size_t pixelBytes_;
    int bandWidth_ = 0, bandRows_ = 0;  // the bands' size (the last ones smaller)
    int bandLeft_ = 0, bandTop_ = 0, heldWidth_ = width_;  // the band in memory
    std::vector<std::uint8_t> band_;
    File file_;
};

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
        held_.reset();
        pixelBytes_ = static_cast<std::size_t>(BytesPerPixel(page.format));
        if (orientation_ >= kFirstQuarter) {
            std::swap(page.width, page.height);
            std::swap(page.xdpi, page.ydpi);
        }
        viewedWidth_ = page.width;
        if (orientation_ > kMirrored) {
            held_ = std::make_unique<HeldPage>(*stored_, stored_format_,
                                               orientation_ >= kFirstQuarter, path_, limits_);
        }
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
        const int viewedHeight = orientation_ >= kFirstQuarter ? storedWidth : storedHeight;
        for (int i = 0; i < count && row_ < viewedHeight; ++i, ++row_) {
            std::uint8_t* out = rows + stride * i;
            const auto [firstX, firstY] =
                StoredPixel(orientation_, 0, row_, storedWidth, storedHeight);
            held_->Hold(firstX, firstY, path_);
            for (int x = 0; x < viewedWidth_; ++x) {
                const auto [sx, sy] = StoredPixel(orientation_, x, row_, storedWidth, storedHeight);
                std::memcpy(out + pixelBytes_ * x, held_->Pixel(sx, sy), pixelBytes_);
            }
        }
    }

    std::vector<std::string> Warnings() override { return stored_->Warnings(); }

  private:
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
    std::unique_ptr<HeldPage> held_;
};

// A page given a quarter turn anticlockwise, as the placer would turn it to fit.
class TurnedReader : public PictureReader {
  public:
    TurnedReader(PictureReader& picture, const PageFormat& page, const std::string& name)
        : held_(picture, page, true, name, PictureLimits{}),
          name_(name),
          storedWidth_(page.width),
          storedHeight_(page.height),
          pixelBytes_(static_cast<std::size_t>(BytesPerPixel(page.format))) {}

    bool NextPage(PageFormat&) override { return false; }

    void ReadRows(std::uint8_t* rows, int count, std::size_t stride) override {
        for (int i = 0; i < count && row_ < storedWidth_; ++i, ++row_) {
            std::uint8_t* out = rows + stride * i;
            const auto [firstX, firstY] =
                StoredPixel(kQuarterAnticlockwise, 0, row_, storedWidth_, storedHeight_);
            held_.Hold(firstX, firstY, name_);
            for (int x = 0; x < storedHeight_; ++x) {
                const auto [sx, sy] =
                    StoredPixel(kQuarterAnticlockwise, x, row_, storedWidth_, storedHeight_);
                std::memcpy(out + pixelBytes_ * x, held_.Pixel(sx, sy), pixelBytes_);
            }
        }
    }

  private:
    HeldPage held_;
    std::string name_;
    int storedWidth_, storedHeight_, row_ = 0;
    std::size_t pixelBytes_;
};

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;
constexpr std::size_t kTiffHeaderBytes = 8, kEntryBytes = 12, kCountBytes = 2;

}  // namespace

std::unique_ptr<PictureReader> TurnedToFit(PictureReader& picture, PageFormat& page,
                                           const PlanSummary& plan) {
    const Geometry g = PlaceOnPage(page, plan);
    if (!g.turned) return nullptr;
    const std::string name = "a picture of " + std::to_string(page.width) + " x " +
                             std::to_string(page.height) + " pixels";
    auto turned = std::make_unique<TurnedReader>(picture, page, name);
    std::swap(page.width, page.height);
    std::swap(page.xdpi, page.ydpi);
    page.scaling = g.scaling;
    return turned;
}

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
