// JPEG through libjpeg-turbo: grey, RGB (from YCbCr) and CMYK (from YCCK too) rows streamed;
// an Adobe marker marks CMYK as stored inverted. The APP2 ICC profile goes with the page, the
// APP1 EXIF orientation with the stored picture. Damaged data (corrupt scan data, a file that
// ends early or without its final marker) is read as far as the decoder recovers it, with a
// warning. A progressive picture (or one in several scans) is read whole before its first row:
// its coefficients are held within the held-bytes limit, in memory up to the memory limit and
// beyond it in a temporary file, a window of rows of each component in memory.
#include <csetjmp>
#include <cstdio>
// jpeglib.h needs stdio.h before it.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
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

// The coefficient arrays libjpeg reads a picture of several scans into, in place of its own
// memory manager's (which in libjpeg-turbo keeps them in memory, however large): all in memory
// while they fit `memoryBytes`, else in a temporary file, each array with a window of rows in
// memory that follows libjpeg's accesses (it goes through every array top to bottom once a
// scan, then once for the output rows), as libjpeg's own backing store once did. Installed on
// a decompressor, whose client_data it becomes.
class CoefficientStore {
  public:
    CoefficientStore(std::string path, long long memoryBytes)
        : path_(std::move(path)), memoryBytes_(memoryBytes) {}

    void Install(jpeg_decompress_struct& info) {
        info.client_data = this;
        realizeOthers_ = info.mem->realize_virt_arrays;
        info.mem->request_virt_barray = Request;
        info.mem->realize_virt_arrays = Realize;
        info.mem->access_virt_barray = Access;
    }
    // What went wrong with the temporary file, for the reader's message ("" when nothing did).
    const std::string& failure() const { return failure_; }
    // The arrays are no longer wanted: the picture has been read.
    void Release() {
        arrays_.clear();
        file_.reset();
    }

  private:
    struct Array {
        JDIMENSION rows = 0, blocksPerRow = 0, maxAccess = 0;  // as libjpeg asked for it
        JDIMENSION windowRows = 0, first = 0;                  // the rows in memory, from `first`
        bool dirty = false;
        long long at = 0;                 // where its rows begin in the file
        std::vector<JCOEF> coefficients;  // the window's blocks, DCTSIZE2 each
        std::vector<JBLOCKROW> rowStarts;
        std::size_t RowBytes() const { return std::size_t{blocksPerRow} * sizeof(JBLOCK); }
    };

    static CoefficientStore& Of(j_common_ptr info) {
        return *static_cast<CoefficientStore*>(info->client_data);
    }

    // libjpeg's calls come through C: nothing is thrown back into it, errors leave by its
    // error_exit once every object of the frame is gone.
    static jvirt_barray_ptr Request(j_common_ptr info, int, boolean, JDIMENSION blocksPerRow,
                                    JDIMENSION rows, JDIMENSION maxAccess) {
        Array* made = Of(info).Add(rows, blocksPerRow, maxAccess);
        if (!made) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
        return reinterpret_cast<jvirt_barray_ptr>(made);
    }

    static void Realize(j_common_ptr info) {
        CoefficientStore& store = Of(info);
        store.realizeOthers_(info);
        if (!store.Lay()) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    }

    static JBLOCKARRAY Access(j_common_ptr info, jvirt_barray_ptr handle, JDIMENSION start,
                              JDIMENSION count, boolean writable) {
        CoefficientStore& store = Of(info);
        Array& a = *reinterpret_cast<Array*>(handle);
        if (start + count > a.rows || count > a.windowRows) ERREXIT(info, JERR_BAD_VIRTUAL_ACCESS);
        if ((start < a.first || start + count > a.first + a.windowRows) &&
            !store.Move(a, start, count)) {
            ERREXIT(info, JERR_TFILE_WRITE);
        }
        if (writable) a.dirty = true;
        return a.rowStarts.data() + (start - a.first);
    }

    Array* Add(JDIMENSION rows, JDIMENSION blocksPerRow, JDIMENSION maxAccess) noexcept {
        try {
            auto array = std::make_unique<Array>();
            array->rows = rows;
            array->blocksPerRow = blocksPerRow;
            array->maxAccess = maxAccess;
            arrays_.push_back(std::move(array));
            return arrays_.back().get();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

    // Each array's rows in memory: all of them when every array fits, else an equal share of
    // the memory limit (at least the rows libjpeg asks for at once), the rest in the file.
    bool Lay() noexcept {
        long long total = 0;
        for (const auto& a : arrays_) total += static_cast<long long>(a->RowBytes()) * a->rows;
        const bool inMemory = total <= memoryBytes_;
        const long long share =
            memoryBytes_ / static_cast<long long>(std::max<std::size_t>(1, arrays_.size()));
        try {
            if (!inMemory) file_ = TemporaryFile(path_);
            long long at = 0;
            for (auto& a : arrays_) {
                const long long rowBytes = static_cast<long long>(a->RowBytes());
                a->windowRows = inMemory ? a->rows
                                         : static_cast<JDIMENSION>(std::clamp<long long>(
                                               share / rowBytes, a->maxAccess, a->rows));
                a->at = at;
                at += rowBytes * a->rows;
                const std::size_t perRow = std::size_t{a->blocksPerRow} * DCTSIZE2;
                a->coefficients.assign(perRow * a->windowRows, 0);
                a->rowStarts.resize(a->windowRows);
                for (JDIMENSION r = 0; r < a->windowRows; ++r) {
                    a->rowStarts[r] =
                        reinterpret_cast<JBLOCKROW>(a->coefficients.data() + perRow * r);
                }
            }
        } catch (const Error& e) {
            failure_ = e.what();
            return false;
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    // Puts the window's rows back into the file when they were written, then takes those from
    // `start` going down, or those up to `start + count` going back up.
    bool Move(Array& a, JDIMENSION start, JDIMENSION count) noexcept {
        const std::size_t bytes = a.RowBytes() * a.windowRows;
        const long long rowBytes = static_cast<long long>(a.RowBytes());
        if (a.dirty &&
            !WriteAt(file_.get(), a.coefficients.data(), bytes, a.at + rowBytes * a.first)) {
            return Failed("write");
        }
        a.dirty = false;
        const JDIMENSION end = start + count;
        a.first = std::min(start > a.first ? start : (end > a.windowRows ? end - a.windowRows : 0),
                           a.rows - a.windowRows);
        if (!ReadAt(file_.get(), a.coefficients.data(), bytes, a.at + rowBytes * a.first)) {
            return Failed("read");
        }
        return true;
    }

    bool Failed(const char* what) noexcept {
        const int error = errno;
        try {
            failure_ = path_ + ": cannot " + what +
                       " the picture's coefficients in a temporary file: " + std::strerror(error);
        } catch (const std::bad_alloc&) {
        }
        return false;
    }

    std::string path_;
    long long memoryBytes_;
    void (*realizeOthers_)(j_common_ptr) = nullptr;
    std::vector<std::unique_ptr<Array>> arrays_;
    File file_;
    std::string failure_;
};

class JpegReader : public OnePageReader {
  public:
    JpegReader(File file, std::string path, const PictureLimits& limits)
        : file_(std::move(file)), path_(std::move(path)), store_(path_, limits.memoryBytes / 2) {
        info_.err = jpeg_std_error(&errors_.base);
        errors_.base.error_exit = OnError;
        errors_.base.emit_message = OnMessage;
        errors_.message[0] = 0;
        jpeg_create_decompress(&info_);
        state_.created = true;
        store_.Install(info_);
        if (!ReadHeader()) Fail("not a readable JPEG");
        CheckPictureSize(path_, info_.image_width, info_.image_height, limits);
        if (multipleScans_) {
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
        if (!store_.failure().empty()) throw Error(store_.failure());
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
        multipleScans_ = jpeg_has_multiple_scans(&info_) != 0;
        return true;
    }

    bool Start() {
        // The jump point set in ReadHeader became invalid when that function returned, so a new
        // one is set here.
        if (setjmp(errors_.jump)) return false;
        switch (info_.jpeg_color_space) {
            case JCS_GRAYSCALE:
                info_.out_color_space = JCS_GRAYSCALE;
                format_.format = PixelFormat::Gray8;
                break;
            case JCS_CMYK:
            case JCS_YCCK:
                // libjpeg turns YCCK into CMYK but has no conversion from either to RGB.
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
        // Joins a profile split over several markers into one malloc block, which the caller must
        // free.
        if (jpeg_read_icc_profile(&info_, &profile, &length) && profile) {
            format_.icc.assign(profile, profile + length);
            std::free(profile);
        }
        // With any other unit the two densities give only a pixel aspect ratio, so the resolution
        // stays unset. 118 dots per cm become 118 * 2.54 = 299.72 dpi.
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
            store_.Release();
        }
        return true;
    }

    File file_;
    std::string path_;
    bool finished_ = false, multipleScans_ = false;
    CoefficientStore store_;
    // Declared after file_, so libjpeg's state is destroyed before the file is closed.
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
