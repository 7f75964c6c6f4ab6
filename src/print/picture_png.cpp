// PNG through libpng: rows streamed, every colour type and depth taken to 8- or 16-bit grey
// or RGB, palette expanded, transparency put over white. An interlaced picture is decoded in
// bands of rows within the memory limit: each band reads the whole file again and keeps only
// its own rows, so that it holds no more than a band however large the picture. The iCCP, sRGB,
// gAMA and cHRM chunks go with the page.
#include <png.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "pictures.h"

namespace qxprint::detail {
namespace {

// libpng reports through these: the text is kept for the exception thrown behind setjmp.
void OnError(png_structp png, png_const_charp message) {
    // The error pointer is the reader's message_. The text is copied because libpng may have built
    // it in a buffer that is gone after the jump.
    auto* text = static_cast<std::string*>(png_get_error_ptr(png));
    if (text) *text = message;
    // libpng does not allow an error handler to return.
    png_longjmp(png, 1);
}
// Without a handler of its own libpng would print warnings to stderr.
void OnWarning(png_structp, png_const_charp) {}

// libpng's read and info structures, destroyed with their holder (also when the reader's
// constructor throws).
struct PngHandles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngHandles() = default;
    PngHandles(const PngHandles&) = delete;
    PngHandles& operator=(const PngHandles&) = delete;
    ~PngHandles() { Reset(); }
    void Reset() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        png = nullptr;
        info = nullptr;
    }
};

class PngReader : public OnePageReader {
  public:
    PngReader(File file, std::string path, const PictureLimits& limits)
        : file_(std::move(file)), path_(std::move(path)), limits_(limits) {
        Open();
    }

    void ReadRows(std::uint8_t* rows, int count, std::size_t stride) override {
        if (passes_ > 1) {
            for (int i = 0; i < count && row_ < format_.height; ++i, ++row_) {
                if (row_ >= bandFirst_ + bandRows_) DecodeBand(bandFirst_ + bandRows_);
                std::memcpy(rows + stride * i, band_.data() + readBytes_ * (row_ - bandFirst_),
                            outBytes_);
            }
            return;
        }
        scratch_.resize(readBytes_);
        for (int i = 0; i < count && row_ < format_.height; ++i, ++row_) {
            if (!ReadOne(scratch_.data())) Fail("the PNG data is damaged");
            Finish(scratch_.data());
            std::memcpy(rows + stride * i, scratch_.data(), outBytes_);
        }
    }

  private:
    [[noreturn]] void Fail(const char* what) {
        throw Error(path_ + ": " + what + (message_.empty() ? "" : " (" + message_ + ")"));
    }

    // libpng's structures on the file from its start, the header read.
    void Open() {
        handles_.Reset();
        handles_.png = png_ =
            png_create_read_struct(PNG_LIBPNG_VER_STRING, &message_, OnError, OnWarning);
        info_ = nullptr;
        if (png_) handles_.info = info_ = png_create_info_struct(png_);
        if (!png_ || !info_) throw Error(path_ + ": out of memory for the PNG reader");
        // Large claimed sizes are refused below before any row is allocated; libpng's own
        // limit stays above them.
        png_set_user_limits(png_, kMaxPictureSide, kMaxPictureSide);
        // The image data's zlib check value is not computed: the CRC of each chunk, which
        // libpng checks, covers the compressed bytes already (a tenth of reading a text page).
        png_set_option(png_, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
        std::rewind(file_.get());
        if (!ReadHeader()) Fail("not a readable PNG");
    }

    bool ReadHeader() {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_init_io(png_, file_.get());
        png_read_info(png_, info_);
        const png_uint_32 width = png_get_image_width(png_, info_),
                          height = png_get_image_height(png_, info_);
        const int type = png_get_color_type(png_, info_), depth = png_get_bit_depth(png_, info_);
        sizeOk_ = false;
        if (width == 0 || height == 0 || width > kMaxPictureSide || height > kMaxPictureSide ||
            static_cast<long long>(width) * height > limits_.pixels) {
            claimed_ = {width, height};
            return true;
        }
        sizeOk_ = true;
        if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_);
        if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png_);
        const bool transparent = png_get_valid(png_, info_, PNG_INFO_tRNS) != 0;
        if (transparent) png_set_tRNS_to_alpha(png_);
        if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(png_);
        passes_ = png_set_interlace_handling(png_);
        png_read_update_info(png_, info_);

        const int channels = png_get_channels(png_, info_);
        const int outDepth = png_get_bit_depth(png_, info_);
        alpha_ = (png_get_color_type(png_, info_) & PNG_COLOR_MASK_ALPHA) != 0;
        colours_ = alpha_ ? channels - 1 : channels;
        sampleBytes_ = outDepth == 16 ? 2 : 1;
        format_.width = static_cast<int>(width);
        format_.height = static_cast<int>(height);
        format_.format = colours_ == 1
                             ? (sampleBytes_ == 2 ? PixelFormat::Gray16 : PixelFormat::Gray8)
                             : (sampleBytes_ == 2 ? PixelFormat::Rgb16 : PixelFormat::Rgb8);
        readBytes_ = png_get_rowbytes(png_, info_);
        outBytes_ = static_cast<std::size_t>(width) * colours_ * sampleBytes_;

        png_uint_32 xppm = 0, yppm = 0;
        int unit = 0;
        if (png_get_pHYs(png_, info_, &xppm, &yppm, &unit) && unit == PNG_RESOLUTION_METER &&
            xppm > 0 && yppm > 0) {
            constexpr double kMetresPerInch = 0.0254;
            format_.xdpi = xppm * kMetresPerInch;
            format_.ydpi = yppm * kMetresPerInch;
        }
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 length = 0;
        if (png_get_iCCP(png_, info_, &name, &compression, &profile, &length) && profile) {
            format_.icc.assign(profile, profile + length);
        }
        // An sRGB chunk says sRGB, whatever gAMA and cHRM say beside it (they are its fallback).
        int intent = 0;
        if (format_.icc.empty() && !png_get_sRGB(png_, info_, &intent)) {
            double gamma = 0;
            if (png_get_gAMA(png_, info_, &gamma)) format_.gamma = gamma;
            double* c = format_.chromaticities.data();
            if (!png_get_cHRM(png_, info_, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6],
                              &c[7])) {
                format_.chromaticities = {};
            }
        }
        return true;
    }

    bool ReadOne(std::uint8_t* row) {
        // Set again for every row, since a jump point is dead once the function that set it has
        // returned.
        if (setjmp(png_jmpbuf(png_))) return false;
        png_read_row(png_, row, nullptr);
        return true;
    }

    // Every pass over the whole picture, the rows of the band kept.
    bool ReadBand() {
        if (setjmp(png_jmpbuf(png_))) return false;
        for (int pass = 0; pass < passes_; ++pass) {
            for (int y = 0; y < format_.height; ++y) {
                const bool kept = y >= bandFirst_ && y < bandFirst_ + bandRows_;
                png_read_row(png_,
                             kept ? band_.data() + readBytes_ * (y - bandFirst_) : scratch_.data(),
                             nullptr);
            }
        }
        return true;
    }

    // Decodes the rows from `first` of an interlaced picture (the file read again from its
    // start for every band but the first).
    void DecodeBand(int first) {
        if (bandFirst_ >= 0) Open();
        bandFirst_ = first;
        if (!ReadBand()) Fail("the PNG data is damaged");
        const int end = std::min(format_.height, bandFirst_ + bandRows_);
        for (int y = bandFirst_; y < end; ++y) Finish(band_.data() + readBytes_ * (y - bandFirst_));
    }

    void Finish(std::uint8_t* row) {
        // The callers copy only outBytes_ afterwards, so the colour samples must end up packed at
        // the start of the row.
        if (alpha_) CompositeOnWhite(row, format_.width, colours_, sampleBytes_);
    }

  public:
    // Refuses a claimed size; decodes the first band of an interlaced picture, which reads
    // all of its data.
    void Prepare() {
        if (!sizeOk_) CheckPictureSize(path_, claimed_.first, claimed_.second, limits_);
        if (passes_ > 1) {
            // A band within the memory limit.
            bandRows_ = static_cast<int>(std::clamp<long long>(
                limits_.memoryBytes / static_cast<long long>(readBytes_), 1, format_.height));
            band_.assign(readBytes_ * static_cast<std::size_t>(bandRows_), 0);
            scratch_.assign(readBytes_, 0);
            DecodeBand(0);
        }
    }

  private:
    File file_;
    std::string path_;
    PictureLimits limits_;
    std::string message_;
    PngHandles handles_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    bool sizeOk_ = false, alpha_ = false;
    std::pair<long long, long long> claimed_;
    int colours_ = 3, sampleBytes_ = 1, passes_ = 1, row_ = 0;
    int bandFirst_ = -1, bandRows_ = 0;  // the interlaced rows held
    std::size_t readBytes_ = 0, outBytes_ = 0;
    std::vector<std::uint8_t> scratch_, band_;
};

}  // namespace

std::unique_ptr<StoredReader> OpenPng(File file, const std::string& path,
                                      const PictureLimits& limits) {
    auto reader = std::make_unique<PngReader>(std::move(file), path, limits);
    reader->Prepare();
    return reader;
}

}  // namespace qxprint::detail
