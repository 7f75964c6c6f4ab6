// TIFF through libtiff, every page (directory) in turn. Strip pictures of 8- or 16-bit grey,
// RGB and CMYK and of 1- to 8-bit grey and palette are streamed a scan line at a time; other
// layouts (tiles, planes apart, YCbCr, odd depths) go through libtiff's RGBA reader in bands of
// whole tiles or strips, within half the memory limit (libtiff holds a strip or tile it decodes
// whole, within the held-bytes limit).
// 16-bit CMYK is taken to 8 bits; associated (premultiplied) alpha is put over white as such.
// The embedded ICC profile goes with the page, the Orientation with the stored picture.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pictures.h"

namespace qxprint::detail {
namespace {

// libtiff reports through process-wide handlers: the last error of this thread is kept.
thread_local std::string tiffError;

// Keeps libtiff's latest message for Fail to append to its own text. A later error replaces an
// earlier one, and vsnprintf cuts the message to 511 characters.
void OnError(const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    tiffError = (module ? std::string(module) + ": " : std::string()) + text;
}
// An empty handler keeps libtiff's warnings off stderr, where its default one would print them.
void OnWarning(const char*, const char*, va_list) {}

struct TiffCloser {
    void operator()(TIFF* t) const {
        if (t) TIFFClose(t);
    }
};

// libtiff reads the open file through these.
std::FILE* Stream(thandle_t handle) { return static_cast<std::FILE*>(handle); }
// A short count is passed on as it is; libtiff compares it with the size it asked for and treats a
// difference as a read error.
tmsize_t ReadProc(thandle_t h, void* data, tmsize_t size) {
    return static_cast<tmsize_t>(std::fread(data, 1, static_cast<std::size_t>(size), Stream(h)));
}
tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return 0; }
// libtiff expects the new absolute position back, not the zero that fseeko gives.
toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
    if (fseeko(Stream(h), static_cast<off_t>(offset), whence) != 0) return static_cast<toff_t>(-1);
    return static_cast<toff_t>(ftello(Stream(h)));
}
int CloseProc(thandle_t) { return 0; }  // the reader closes the file
// Measures by seeking to the end, then puts the position back so that the query does not disturb a
// read in progress.
toff_t SizeProc(thandle_t h) {
    std::FILE* f = Stream(h);
    const off_t at = ftello(f);
    fseeko(f, 0, SEEK_END);
    const off_t size = ftello(f);
    fseeko(f, at, SEEK_SET);
    return static_cast<toff_t>(size);
}
// Zero tells libtiff that the file is not mapped, so it reads through ReadProc.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// libtiff's RGBA reader of a page, ended with its holder.
struct RgbaImage {
    TIFFRGBAImage image{};
    bool begun = false;
    // Copying is ruled out because two holders would both end the same libtiff image and free its
    // buffers twice.
    RgbaImage() = default;
    RgbaImage(const RgbaImage&) = delete;
    RgbaImage& operator=(const RgbaImage&) = delete;
    ~RgbaImage() { End(); }
    // May be called repeatedly: begun is cleared, so SetUp can call it for each page and the
    // destructor again afterwards.
    void End() {
        if (begun) TIFFRGBAImageEnd(&image);
        begun = false;
    }
};

// Hands out the pages of one file. NextPage moves to a directory and SetUp picks a Layout for it;
// ReadRows then either reads scan lines and passes them to Convert, or takes rows from a band
// filled by libtiff's RGBA reader. NextPage must come before ReadRows, since SetUp fills the
// fields and buffers that ReadRows works from.
class TiffReader : public StoredReader {
  public:
    TiffReader(File file, std::string path, const PictureLimits& limits)
        : file_(std::move(file)), path_(std::move(path)), limits_(limits) {
        // The handlers have to be in place before TIFFClientOpen, so that a failure to open
        // already has its message in tiffError.
        TIFFSetErrorHandler(OnError);
        TIFFSetWarningHandler(OnWarning);
        tiffError.clear();
        // The "m" in the mode turns off memory mapping. Opening also reads the first directory.
        tiff_.reset(TIFFClientOpen(path_.c_str(), "rm", file_.get(), ReadProc, WriteProc, SeekProc,
                                   CloseProc, SizeProc, MapProc, UnmapProc));
        if (!tiff_) Fail("not a readable TIFF");
    }

    int Orientation() const override { return orientation_; }

    bool NextPage(PageFormat& page) override {
        // The first call must not advance, as the open already stands on page one. Later,
        // TIFFReadDirectory returns 0 both after the last page and on an error; a recorded message
        // tells the two apart.
        if (started_ && !TIFFReadDirectory(tiff_.get())) {
            if (!tiffError.empty()) Fail("a page directory is damaged");
            return false;
        }
        started_ = true;
        SetUp();
        page = format_;
        return true;
    }

    void ReadRows(std::uint8_t* rows, int count, std::size_t stride) override {
        for (int i = 0; i < count && row_ < format_.height; ++i, ++row_) {
            std::uint8_t* out = rows + stride * i;
            if (layout_ == Layout::Rgba) {
                // row_ only grows, so a band is left behind once its last row is used and is not
                // needed again.
                if (row_ >= bandTop_ + bandRows_) ReadBand();
                FromRgba(&band_[static_cast<std::size_t>(row_ - bandTop_) * format_.width], out);
                continue;
            }
            // Rows are asked for in rising order, which compressed strips need: libtiff would have
            // to decode a strip from its start to go back. 16-bit samples arrive in the machine's
            // byte order.
            if (TIFFReadScanline(tiff_.get(), line_.data(), static_cast<std::uint32_t>(row_), 0) <
                0) {
                Fail("the TIFF data is damaged");
            }
            Convert(line_.data(), out);
        }
    }

  private:
    enum class Layout { Samples, Bits, Palette, Rgba };

    [[noreturn]] void Fail(const char* what) {
        throw Error(path_ + ": " + what + (tiffError.empty() ? "" : " (" + tiffError + ")"));
    }

    // Reads the current directory's tags, resets what the previous page left, and chooses the
    // layout. Rgba is the fallback; a streamed layout replaces it only when its conditions hold.
    void SetUp() {
        TIFF* t = tiff_.get();
        std::uint32_t width = 0, height = 0;
        std::uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISBLACK,
                      planar = PLANARCONFIG_CONTIG, inkset = INKSET_CMYK, extraCount = 0;
        std::uint16_t* extra = nullptr;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
        // A missing tag leaves its size at 0, which is refused here. The check also comes before
        // the 32-bit sizes are narrowed to int.
        CheckPictureSize(path_, width, height, limits_);
        TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
        // Without the tag the sample count decides: three or more are taken as RGB, fewer as grey
        // with 0 as black.
        if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) {
            photometric = samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
        }
        TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &inkset);
        std::uint16_t orientation = ORIENTATION_TOPLEFT;
        TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
        orientation_ = orientation;

        format_ = PageFormat{};
        format_.width = static_cast<int>(width);
        format_.height = static_cast<int>(height);
        row_ = 0;
        // Ends the previous page's RGBA reader before BeginRgba may start another in the same
        // holder.
        rgba_.End();
        band_.clear();
        std::uint32_t iccLength = 0;
        void* icc = nullptr;
        // The profile's bytes belong to libtiff and go with the directory, so they are copied into
        // the page.
        if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc) {
            const auto* p = static_cast<const std::uint8_t*>(icc);
            format_.icc.assign(p, p + iccLength);
        }
        float xres = 0, yres = 0;
        std::uint16_t unit = RESUNIT_INCH;
        TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
        // Both resolutions must be present and positive. Without a unit they give only the pixel's
        // shape, so no dpi is set. 100 per centimetre becomes 254 dpi.
        if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres) &&
            TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres) && xres > 0 && yres > 0 &&
            unit != RESUNIT_NONE) {
            constexpr double kCmPerInch = 2.54;
            const double perInch = unit == RESUNIT_CENTIMETER ? kCmPerInch : 1.0;
            format_.xdpi = xres * perInch;
            format_.ydpi = yres * perInch;
        }

        // Samples left once the extra ones are taken off: RGB with alpha has 4 - 1 = 3.
        const int colours = samples - extraCount;
        alpha_ = extraCount > 0 &&
                 (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
        premultiplied_ = alpha_ && extra[0] == EXTRASAMPLE_ASSOCALPHA;
        samples_ = samples;
        bits_ = bits;
        photometric_ = photometric;
        // TIFFReadScanline cannot read tiles, and with separate planes one scan line holds a
        // single colour, so both kinds go to the RGBA reader.
        const bool contiguous = planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(t);
        const bool grey =
            (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
            colours == 1;
        const bool rgb = photometric == PHOTOMETRIC_RGB && colours == 3;
        const bool cmyk = photometric == PHOTOMETRIC_SEPARATED && inkset == INKSET_CMYK &&
                          colours == 4 && (bits == 8 || bits == 16) && extraCount == 0;
        layout_ = Layout::Rgba;
        if (contiguous && (grey || rgb) && (bits == 8 || bits == 16) && extraCount <= 1) {
            layout_ = Layout::Samples;
            colours_ = colours;
            format_.format = grey ? (bits == 16 ? PixelFormat::Gray16 : PixelFormat::Gray8)
                                  : (bits == 16 ? PixelFormat::Rgb16 : PixelFormat::Rgb8);
        } else if (contiguous && cmyk) {
            layout_ = Layout::Samples;
            colours_ = 4;
            alpha_ = false;
            format_.format = PixelFormat::Cmyk8;
        } else if (contiguous && grey && samples == 1 && (bits == 1 || bits == 2 || bits == 4)) {
            layout_ = Layout::Bits;
            format_.format = PixelFormat::Gray8;
        } else if (contiguous && photometric == PHOTOMETRIC_PALETTE && samples == 1 && bits <= 8 &&
                   TIFFGetField(t, TIFFTAG_COLORMAP, &red_, &green_, &blue_)) {
            layout_ = Layout::Palette;
            format_.format = PixelFormat::Rgb16;
        }
        if (layout_ == Layout::Rgba) {
            BeginRgba();
            return;
        }
        // Sized for the line as stored, extra samples included, since Convert drops or blends
        // those in place.
        const tmsize_t size = TIFFScanlineSize(t);
        if (size <= 0) Fail("the TIFF has no scan lines");
        line_.assign(static_cast<std::size_t>(size) + 16, 0);
    }

    // Turns one stored line into one output row. It may rewrite in as it goes, so the line must be
    // read afresh for each row.
    void Convert(std::uint8_t* in, std::uint8_t* out) {
        const int w = format_.width;
        switch (layout_) {
            case Layout::Samples: {
                const int sampleBytes = bits_ / 8;
                if (format_.format == PixelFormat::Cmyk8 && bits_ == 16) {
                    // 16-bit ink amounts to 8 bits, rounded.
                    for (int i = 0; i < w * colours_; ++i) {
                        std::uint16_t v;
                        std::memcpy(&v, in + 2 * i, 2);
                        // 65535 is 257 times 255, so dividing by 257 maps full scale to full
                        // scale: 129 gives 257 / 257 = 1, 128 gives 256 / 257 = 0.
                        out[i] = static_cast<std::uint8_t>((v + (1u << 7)) / 257u);
                    }
                    return;
                }
                if (alpha_ && samples_ == colours_ + 1) {
                    CompositeOnWhite(in, w, colours_, sampleBytes, premultiplied_);
                } else if (samples_ != colours_) {
                    // Extra samples that are not alpha: keep the colour samples only.
                    for (int x = 0; x < w; ++x) {
                        // Packs the pixels leftwards in place. Source and target may overlap,
                        // hence memmove, and the target never runs ahead of the source: with RGB
                        // and one extra byte, pixel 1 moves from bytes 4 to 6 to bytes 3 to 5.
                        std::memmove(in + x * colours_ * sampleBytes,
                                     in + x * samples_ * sampleBytes, colours_ * sampleBytes);
                    }
                }
                const std::size_t bytes = static_cast<std::size_t>(w) * colours_ * sampleBytes;
                std::memcpy(out, in, bytes);
                // Inverting the bits of a sample equals full scale minus the sample. It holds byte
                // by byte for 16 bits too, so one loop does for both depths.
                if (photometric_ == PHOTOMETRIC_MINISWHITE) {
                    for (std::size_t i = 0; i < bytes; ++i)
                        out[i] = static_cast<std::uint8_t>(~out[i]);
                }
                return;
            }
            case Layout::Bits: {
                const int max = (1 << bits_) - 1;
                for (int x = 0; x < w; ++x) {
                    const int bit = x * bits_;
                    // Pixels fill a byte from its high end, and at 1, 2 or 4 bits none crosses
                    // into the next. At 2 bits, pixel 5 starts at bit 10: byte 1, shifted right by
                    // 8 - 2 - 2 = 4.
                    int v = (in[bit / 8] >> (8 - bits_ - bit % 8)) & max;
                    if (photometric_ == PHOTOMETRIC_MINISWHITE) v = max - v;
                    // max is 1, 3 or 15, each a divisor of 255, so the scaling is exact: 7 of 15
                    // becomes 119.
                    out[x] = static_cast<std::uint8_t>(v * 255 / max);
                }
                return;
            }
            case Layout::Palette: {
                for (int x = 0; x < w; ++x) {
                    const int bit = x * bits_;
                    const int i = bits_ == 8
                                      ? in[x]
                                      : (in[bit / 8] >> (8 - bits_ - bit % 8)) & ((1 << bits_) - 1);
                    // Colour map entries are 16 bits wide already, which is why palette pages are
                    // given out as Rgb16 and not cut to 8 bits.
                    const std::uint16_t rgb[3] = {red_[i], green_[i], blue_[i]};
                    std::memcpy(out + x * 6, rgb, 6);
                }
                return;
            }
            // ReadRows sends this layout through FromRgba, so nothing is left to do here.
            case Layout::Rgba:
                return;
        }
    }

    // libtiff's RGBA reader on the page, its rows taken in bands of whole strips or tiles.
    void BeginRgba() {
        TIFF* t = tiff_.get();
        // libtiff decodes a whole strip or tile, however many samples it claims.
        CheckHeldBytes(
            path_, static_cast<long long>(TIFFIsTiled(t) ? TIFFTileSize64(t) : TIFFStripSize64(t)),
            limits_);
        char message[1024] = "";
        if (!TIFFRGBAImageBegin(&rgba_.image, t, 0, message)) {
            // Begin may explain a refusal only in its message buffer; a message already caught by
            // OnError is kept in preference.
            if (tiffError.empty()) tiffError = message;
            Fail("the TIFF data is damaged or of a kind not read");
        }
        rgba_.begun = true;
        // Asked for in its own orientation, libtiff gives the rows as stored; they are turned
        // as viewed with those of every other layout.
        rgba_.image.req_orientation =
            orientation_ >= ORIENTATION_TOPLEFT && orientation_ <= ORIENTATION_LEFTBOT
                ? static_cast<std::uint16_t>(orientation_)
                : ORIENTATION_TOPLEFT;
        // Rows in one tile or strip. With no rows-per-strip tag the default is a huge number
        // meaning one strip, which the clamp below brings down to the picture's height.
        std::uint32_t piece = 0;
        if (TIFFIsTiled(t)) {
            TIFFGetField(t, TIFFTAG_TILELENGTH, &piece);
        } else {
            TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &piece);
        }
        const long long h = format_.height, rowBytes = 4LL * format_.width;
        const long long pieceRows = std::clamp<long long>(piece, 1, h);
        const long long fit = limits_.memoryBytes / 2 / rowBytes;
        // A band is rounded down to whole pieces so that a piece is not decoded for two bands:
        // room for 1000 rows and strips of 64 give 15 * 64 = 960. If not even one piece fits, the
        // band is as many rows as do fit, at least one, and pieces are decoded again for later
        // bands.
        bandRows_ = static_cast<int>(
            std::clamp<long long>(fit >= pieceRows ? fit / pieceRows * pieceRows : fit, 1, h));
        // Makes bandTop_ + bandRows_ equal 0, so that row 0 already counts as past the band and
        // the first ReadRows loads one.
        bandTop_ = -bandRows_;
        format_.format = PixelFormat::Rgb8;
    }

    // The band of rows from row_.
    void ReadBand() {
        // The last band may be shorter; asking for rows past the picture's end is avoided.
        const int rows = std::min(bandRows_, format_.height - row_);
        // A pixel that libtiff leaves unwritten stays 0, fully transparent, and comes out of
        // FromRgba as white.
        band_.assign(static_cast<std::size_t>(format_.width) * rows, 0);
        rgba_.image.row_offset = row_;
        rgba_.image.col_offset = 0;
        if (!TIFFRGBAImageGet(&rgba_.image, band_.data(), static_cast<std::uint32_t>(format_.width),
                              static_cast<std::uint32_t>(rows))) {
            Fail("the TIFF data is damaged or of a kind not read");
        }
        // Set only after the read has succeeded, since ReadRows finds its place in the band from
        // it.
        bandTop_ = row_;
    }

    // A row of libtiff's RGBA, which is premultiplied, over white.
    void FromRgba(const std::uint32_t* in, std::uint8_t* out) const {
        for (int x = 0; x < format_.width; ++x) {
            const std::uint32_t p = in[x];
            const unsigned a = TIFFGetA(p);
            const unsigned c[3] = {TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)};
            for (int k = 0; k < 3; ++k) {
                // White shows through by 255 - a: colour 64 at alpha 128 gives 64 + 127 = 191. The
                // minimum catches a colour larger than its alpha, which would wrap round in a
                // byte.
                out[x * 3 + k] = static_cast<std::uint8_t>(std::min(255u, c[k] + 255u - a));
            }
        }
    }

    File file_;
    std::string path_;
    PictureLimits limits_;
    // Declared after file_ and before rgba_, because members are destroyed in reverse: the RGBA
    // reader ends first, then the TIFF closes, and the stream it reads from goes last.
    std::unique_ptr<TIFF, TiffCloser> tiff_;
    bool started_ = false, alpha_ = false, premultiplied_ = false;
    int orientation_ = ORIENTATION_TOPLEFT;
    Layout layout_ = Layout::Samples;
    int samples_ = 1, colours_ = 1, bits_ = 8, row_ = 0;
    std::uint16_t photometric_ = 0;
    std::uint16_t *red_ = nullptr, *green_ = nullptr, *blue_ = nullptr;
    std::vector<std::uint8_t> line_;
    RgbaImage rgba_;
    std::vector<std::uint32_t> band_;  // RGBA rows from bandTop_
    int bandTop_ = 0, bandRows_ = 0;
    PageFormat format_;
};

}  // namespace

std::unique_ptr<StoredReader> OpenTiff(File file, const std::string& path,
                                       const PictureLimits& limits) {
    // Opening checks no picture size; that happens page by page in NextPage, so a later page can
    // still be refused after earlier ones were read.
    return std::make_unique<TiffReader>(std::move(file), path, limits);
}

}  // namespace qxprint::detail
