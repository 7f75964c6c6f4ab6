// PNM (P1 to P6) by hand: a few header fields, then rows of samples as text or bytes. Grey and
// bitmaps become 8-bit grey, colour 8-bit RGB; a maximum above 255 gives 16-bit samples.
#include <bit>
#include <cctype>
#include <cstring>
#include <vector>

#include "pictures.h"

namespace qxprint::detail {
namespace {

// Reads one picture by taking the stream strictly in order: the constructor consumes the whole
// header and fixes the output format, and ReadRows carries on from the first sample, so a row can
// be had once and only in sequence. Number and SkipSpace serve the header and text samples alike.
// Put stretches grey and colour samples so that the file's maximum becomes full 8- or 16-bit
// scale, while bitmap rows take their own way through ReadBitmapRow. Bad input ends in Fail, which
// throws Error.
constexpr long kMaxHeaderNumber = 1000000;
// Both the highest maximum a header may give and the full scale of 16-bit output.
constexpr long kMaxSample = 65535;

class PnmReader : public OnePageReader {
  public:
    PnmReader(File file, std::string path, const PictureLimits& limits)
        : file_(std::move(file)), path_(std::move(path)) {
        std::fgetc(file_.get());  // 'P'
        kind_ = std::fgetc(file_.get()) - '0';
        const long width = Number(), height = Number();
        // Checked before the numbers are narrowed to int or size any buffer.
        CheckPictureSize(path_, width, height, limits);
        bitmap_ = kind_ == 1 || kind_ == 4;
        maxval_ = bitmap_ ? 1 : Number();
        if (maxval_ < 1 || maxval_ > kMaxSample) Fail("maximum value out of range");
        raw_ = kind_ >= 4;
        if (raw_) {
            // Exactly one byte is taken here. SkipSpace would go too far, since the first pixel
            // bytes may themselves have the value of a space or '#'.
            const int c = std::fgetc(file_.get());
            if (c == EOF || !std::isspace(c)) Fail("header not ended by white space");
        }
        channels_ = (kind_ == 3 || kind_ == 6) ? 3 : 1;
        wide_ = maxval_ > 255;
        format_.width = static_cast<int>(width);
        format_.height = static_cast<int>(height);
        format_.format = channels_ == 3 ? (wide_ ? PixelFormat::Rgb16 : PixelFormat::Rgb8)
                                        : (wide_ ? PixelFormat::Gray16 : PixelFormat::Gray8);
    }

    void ReadRows(std::uint8_t* rows, int count, std::size_t stride) override {
        const int w = format_.width;
        const std::size_t samples = static_cast<std::size_t>(w) * channels_;
        for (int i = 0; i < count && row_ < format_.height; ++i, ++row_) {
            std::uint8_t* out = rows + stride * i;
            if (bitmap_) {
                ReadBitmapRow(out);
                continue;
            }
            if (raw_) {
                const std::size_t bytes = samples * (maxval_ > 255 ? 2 : 1);
                line_.resize(bytes);
                if (std::fread(line_.data(), 1, bytes, file_.get()) != bytes) {
                    Fail("pixel data cut short");
                }
            }
            for (std::size_t s = 0; s < samples; ++s) {
                long v;
                if (!raw_) {
                    v = Number();
                } else if (maxval_ > 255) {
                    // Two-byte samples are stored high byte first; Put writes them in the
                    // machine's own order.
                    v = (line_[2 * s] << 8) | line_[2 * s + 1];
                } else {
                    v = line_[s];
                }
                // Number takes no sign, so v cannot be negative and the upper bound is enough.
                if (v > maxval_) Fail("sample above the maximum value");
                Put(out, s, v);
            }
        }
    }

  private:
    [[noreturn]] void Fail(const std::string& what) {
        throw Error(path_ + ": not a readable PNM (" + what + ")");
    }

    void Put(std::uint8_t* out, std::size_t s, long v) {
        if (wide_) {
            // Adding half the divisor rounds to nearest: with a maximum of 1023, 512 gives
            // (33553920 + 511) / 1023 = 32800.
            const auto w = static_cast<std::uint16_t>((v * kMaxSample + maxval_ / 2) / maxval_);
            std::memcpy(out + 2 * s, &w, 2);
        } else {
            out[s] = static_cast<std::uint8_t>((v * 255 + maxval_ / 2) / maxval_);
        }
    }

    void ReadBitmapRow(std::uint8_t* out) {
        const int w = format_.width;
        if (raw_) {
            // Each raw row starts on a fresh byte: 10 pixels take (10 + 7) / 8 = 2 bytes, and
            // pixel 9 is bit 6 of the second.
            const std::size_t bytes = (static_cast<std::size_t>(w) + 7) / 8;
            line_.resize(bytes);
            if (std::fread(line_.data(), 1, bytes, file_.get()) != bytes) {
                Fail("pixel data cut short");
            }
            for (int x = 0; x < w; ++x) {
                out[x] = ((line_[x / 8] >> (7 - x % 8)) & 1) ? 0 : 255;  // 1 is black
            }
            return;
        }
        for (int x = 0; x < w; ++x) {
            SkipSpace();
            // One character is one pixel, because text bitmaps may run their digits together;
            // Number would read "0110" as a single value.
            const int c = std::fgetc(file_.get());
            if (c != '0' && c != '1') Fail(c == EOF ? "pixel data cut short" : "bad bitmap sample");
            out[x] = c == '1' ? 0 : 255;
        }
    }

    void SkipSpace() {
        for (;;) {
            int c = std::fgetc(file_.get());
            if (c == '#') {
                while (c != EOF && c != '\n') c = std::fgetc(file_.get());
            } else if (c == EOF || !std::isspace(c)) {
                if (c != EOF) std::ungetc(c, file_.get());
                return;
            }
        }
    }

    // A decimal number behind white space and '#' comments.
    long Number() {
        SkipSpace();
        int c = std::fgetc(file_.get());
        if (c == EOF || !std::isdigit(c)) Fail(c == EOF ? "cut short" : "number missing");
        long v = 0;
        while (c != EOF && std::isdigit(c)) {
            v = v * 10 + (c - '0');
            // Tested after each digit, so v never passes 10000009 and a long run of digits cannot
            // overflow it.
            if (v > kMaxHeaderNumber) Fail("number out of range");
            c = std::fgetc(file_.get());
        }
        // The character that ended the number goes back, as the constructor must still see the
        // white space that closes a raw header.
        if (c != EOF) std::ungetc(c, file_.get());
        return v;
    }

    File file_;
    std::string path_;
    int kind_ = 0, channels_ = 1, row_ = 0;
    long maxval_ = 255;
    bool bitmap_ = false, raw_ = false, wide_ = false;
    std::vector<std::uint8_t> line_;
};

}  // namespace

std::unique_ptr<StoredReader> OpenPnm(File file, const std::string& path,
                                      const PictureLimits& limits) {
    return std::make_unique<PnmReader>(std::move(file), path, limits);
}

}  // namespace qxprint::detail
