// JPEG through libjpeg-turbo: grey, RGB (from YCbCr) and CMYK (from YCCK too) rows streamed;
// an Adobe marker marks CMYK as stored inverted. The APP2 ICC profile goes with the page, the
// APP1 EXIF orientation with the stored picture. Damaged data (corrupt scan data, a file that
// ends early or without its final marker) is read as far as the decoder recovers it, with a
// warning; a progressive picture holds its coefficients whole, within the held-bytes limit.
#include <csetjmp>
#include <cstdio>
// jpeglib.h needs stdio.h before it.
#include <jerror.h>
#include <jpeglib.h>

#include <cstring>
#include <vector>

#include "pictures.h"

namespace qxprint::detail {
namespace {

constexpr int kExifMarker = JPEG_APP0 + 1;
constexpr int kIccMarker = JPEG_APP0 + 2;
constexpr char kExifHeader[] = "Exif\0";  // with its terminating zero: "Exif" and two zeros
constexpr std::size_t kExifHeaderBytes = sizeof kExifHeader;
constexpr long long kCoefficientBytes = DCTSIZE2 * sizeof(JCOEF);  // a block's coefficients
constexpr unsigned kMarkerLimit = 0xFFFF;
constexpr int kDotsPerInch = 1, kDotsPerCm = 2;
constexpr double kCmPerInch = 2.54;

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    std::vector<std::string> warnings;  // the decoder's, in the order they came
};

void OnError(j_common_ptr info) {
    auto* err = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, err->message);
    std::longjmp(err->jump, 1);
}
// Warnings (level -1) are kept for the reader to hand on; trace messages pass.
void OnMessage(j_common_ptr info, int level) {
    if (level >= 0) return;
    auto* err = reinterpret_cast<ErrorManager*>(info->err);
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    err->warnings.emplace_back(text);
}

// The decompressor and its error manager, destroyed with their holder (also when the
// reader's constructor throws).
struct JpegState {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    bool created = false;
    ~JpegState() {
        if (created) jpeg_destroy_decompress(&info);
    }
};

class JpegReader : public OnePageReader {
  public:
    JpegReader(File file, std::string path, const PictureLimits& limits)
        : file_(std::move(file)), path_(std::move(path)) {
        info_.err = jpeg_std_error(&errors_.base);
        errors_.base.error_exit = OnError;
        errors_.base.emit_message = OnMessage;
        errors_.message[0] = 0;
        jpeg_create_decompress(&info_);
        state_.created = true;
        if (!ReadHeader()) Fail("not a readable JPEG");
        CheckPictureSize(path_, info_.image_width, info_.image_height, limits);
        if (info_.progressive_mode) {
            // All its scans are read before the first row: the coefficients of every block.
            long long blocks = 0;
            for (int c = 0; c < info_.num_components; ++c) {
                const jpeg_component_info& comp = info_.comp_info[c];
                blocks += static_cast<long long>(comp.width_in_blocks) * comp.height_in_blocks;
            }
            CheckHeldBytes(path_, blocks * kCoefficientBytes, limits);
        }
        orientation_ = MarkedOrientation();
        if (!Start()) Fail("not a readable JPEG");
        TakeWarnings();
    }

    void ReadRows(std::uint8_t* rows, int count, std::size_t stride) override {
        if (!Read(rows, count, stride)) Fail("the JPEG data is damaged");
        TakeWarnings();
    }

  private:
    [[noreturn]] void Fail(const char* what) {
        throw Error(path_ + ": " + what +
                    (errors_.message[0] ? std::string(" (") + errors_.message + ")" : ""));
    }

    // The decoder's warnings as the reader's, once each.
    void TakeWarnings() {
        for (const auto& w : errors_.warnings) {
            Warn(path_ + ": the JPEG data is damaged (" + w + "); printed as far as it was read");
        }
        errors_.warnings.clear();
    }

    // The orientation of the EXIF block, if the picture has one.
    int MarkedOrientation() const {
        for (jpeg_saved_marker_ptr m = info_.marker_list; m; m = m->next) {
            if (m->marker == kExifMarker && m->data_length > kExifHeaderBytes &&
                std::memcmp(m->data, kExifHeader, kExifHeaderBytes) == 0) {
                return ExifOrientation(m->data + kExifHeaderBytes,
                                       m->data_length - kExifHeaderBytes);
            }
        }
        return kOrientationAsStored;
    }

    bool ReadHeader() {
        if (setjmp(errors_.jump)) return false;
        jpeg_stdio_src(&info_, file_.get());
        jpeg_save_markers(&info_, kExifMarker, kMarkerLimit);
        jpeg_save_markers(&info_, kIccMarker, kMarkerLimit);
        jpeg_read_header(&info_, TRUE);
        return true;
    }

    bool Start() {
        if (setjmp(errors_.jump)) return false;
        switch (info_.jpeg_color_space) {
            case JCS_GRAYSCALE:
                info_.out_color_space = JCS_GRAYSCALE;
                format_.format = PixelFormat::Gray8;
                break;
            case JCS_CMYK:
            case JCS_YCCK:
                info_.out_color_space = JCS_CMYK;
                format_.format = PixelFormat::Cmyk8;
                format_.invertedCmyk = info_.saw_Adobe_marker != 0;
                break;
            default:
                info_.out_color_space = JCS_RGB;
                format_.format = PixelFormat::Rgb8;
                break;
        }
        JOCTET* profile = nullptr;
        unsigned int length = 0;
        if (jpeg_read_icc_profile(&info_, &profile, &length) && profile) {
            format_.icc.assign(profile, profile + length);
            std::free(profile);
        }
        if (info_.saw_JFIF_marker && info_.X_density > 0 && info_.Y_density > 0) {
            if (info_.density_unit == kDotsPerInch) {
                format_.xdpi = info_.X_density;
                format_.ydpi = info_.Y_density;
            } else if (info_.density_unit == kDotsPerCm) {
                format_.xdpi = info_.X_density * kCmPerInch;
                format_.ydpi = info_.Y_density * kCmPerInch;
            }
        }
        jpeg_start_decompress(&info_);
        format_.width = static_cast<int>(info_.output_width);
        format_.height = static_cast<int>(info_.output_height);
        return true;
    }

    bool Read(std::uint8_t* rows, int count, std::size_t stride) {
        if (setjmp(errors_.jump)) return false;
        for (int i = 0; i < count && info_.output_scanline < info_.output_height; ++i) {
            JSAMPROW row = rows + stride * i;
            jpeg_read_scanlines(&info_, &row, 1);
        }
        // After the last row the rest of the file is read to its end marker.
        if (info_.output_scanline == info_.output_height && !finished_) {
            finished_ = true;
            jpeg_finish_decompress(&info_);
        }
        return true;
    }

    File file_;
    std::string path_;
    bool finished_ = false;
    JpegState state_;
    jpeg_decompress_struct& info_ = state_.info;
    ErrorManager& errors_ = state_.errors;
};

}  // namespace

std::unique_ptr<StoredReader> OpenJpeg(File file, const std::string& path,
                                       const PictureLimits& limits) {
    return std::make_unique<JpegReader>(std::move(file), path, limits);
}

}  // namespace qxprint::detail
