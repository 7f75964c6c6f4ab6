// qxprint: the print pipeline shared by qxtool, the CUPS filter and the printer application.
//
// A job is planned from the model database (settings by name or code, checked against what the
// database offers), then written page by page: rows of any resolution and pixel format go in,
// are placed on the printable area, colour-converted, separated into K, C, M, Y, halftoned
// for the planes the raster library will send, and streamed with the job's command items
// around them to a byte sink. Memory does not grow with the page length.
//
// Calling order:  MakePlan -> JobWriter(plan, sink, options)
//                 { BeginPage -> WriteRows ... -> EndPage } ... -> EndJob
// Cancel() may be called at any point after construction (from the writer's own thread): it
// ends the page being written cleanly (the lines made from the rows given so far are sent, the
// band in progress is finished, the page's end commands follow) and ends the job, so that the
// printer is never left in the middle of a band.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qxprint {

// A refusal: every reason at once (one line each), for the user.
class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& what, std::vector<std::string> reasons = {})
        : std::runtime_error(what), reasons_(std::move(reasons)) {}
    const std::vector<std::string>& reasons() const { return reasons_; }

  private:
    std::vector<std::string> reasons_;
};

// ---- names -----------------------------------------------------------------------------------
// One table of human names and IPP keywords for every paper, media, quality and colour code
// of the database, shared by every front end.
enum class ChoiceKind { Paper, Media, Quality, Colour };

struct NamedChoice {
    ChoiceKind kind;
    int code;             // the database's code (option 28, 5, 8 or 6)
    std::string name;     // short name a person types: "a4", "plain", "high", "colour"
    std::string label;    // human text: "A4 (210 x 297 mm)", "Plain paper"
    std::string keyword;  // IPP / PWG keyword: "iso_a4_210x297mm", "stationery", ...
    int rank = 0;         // qualities: the place on their ladder, 0 the coarsest
};

// Every named choice of one kind, in the database's order.
const std::vector<NamedChoice>& Choices(ChoiceKind kind);
// A code by name, keyword or decimal number; std::nullopt when none fits.
std::optional<int> CodeFor(ChoiceKind kind, const std::string& text);
// The entry for a code, or nullptr.
const NamedChoice* ChoiceFor(ChoiceKind kind, int code);

// ---- job plan --------------------------------------------------------------------------------
// The user-defined paper size (paper 256) a front end offers, in 0.01 mm: at least a card (the
// page-format command is not built for smaller), at most a sheet 655 mm wide (the widest 16-bit
// width) and a banner 10 m long.
inline constexpr int kMinCustomWidth = 680, kMinCustomLength = 800;
inline constexpr int kMaxCustomWidth = 65535, kMaxCustomLength = 1000000;

// What the caller chose; unset fields take the database's defaults.
struct Settings {
    std::optional<int> paper;                       // integer option 28
    std::optional<int> media;                       // 5
    std::optional<int> quality;                     // 8
    std::optional<int> colour;                      // 6
    bool borderless = false;                        // 81
    std::optional<std::pair<int, int>> customSize;  // 29, 30 in 0.01 mm, with paper 256
    std::string printer;                            // printer-data store name (item 4120)
    bool monochrome = false;                        // black ink only
};

struct PlaneSetup {
    int bits = 1;         // bits per pixel the raster library sends
    int patternMode = 0;  // its dot-pattern mode
};

struct Plan;  // opaque to front ends; see Describe()

// Asks the database; throws Error listing every choice it does not offer.
std::shared_ptr<const Plan> MakePlan(const Settings& settings);

// What a plan chose, for front ends that report or advertise it.
struct PlanSummary {
    int paper = 0, media = 0, quality = 0, colour = 0;
    bool borderless = false;
    bool monochrome = false;    // black ink alone
    int xdpi = 0, ydpi = 0;     // the raster resolution
    int width = 0, height = 0;  // printable area in pixels
    double sheetWidthMm = 0, sheetLengthMm = 0;
    double marginLeftMm = 0, marginTopMm = 0;  // printable area's offset on the sheet
    std::array<PlaneSetup, 4> planes;          // K, Y, M, C: the raster library's plane order
    int ringSize = 1, bandHeight = 1;
    std::vector<std::pair<int, int>> settings;  // option index and value of item 4107
    std::vector<std::string> notes;             // what the plan chose on its own
};
PlanSummary Describe(const Plan& plan);
// The bytes a job of the plan starts with, before the raster part of its first page: the job
// start and the page set-up (what a reader of a job matches its set-up against).
std::vector<std::uint8_t> JobStartBytes(const Plan& plan);

// ---- tone tables and calibration -------------------------------------------------------------
// Every plane of a job goes through the 256-entry tone curve of its ink (colour slots 0 to 3:
// K, Y, M, C) in the table file in effect, read from the tone-table chunk that the file's first
// record names. The colour records of the database name the installed source file; a
// calibration (`QXCalibration` of qxcore/calibrate.h) makes a calibrated copy of it in a
// calibration directory, per media, and records it in the directory's calibration list.

// The table file name a plan's colour records give ("qxtone40.tbl"); empty when none.
std::string ToneTableName(const Plan& plan);

// The calibration request of a media's tone tables: its keys and the calibration list's name
// prefix (the list is PREFIX + key1 + ".ini").
struct CalibrationKeys {
    std::int16_t key1 = 0;  // the media code
    std::int32_t key2 = 0;  // the media's default quality
    std::int32_t key3 = 0;  // the default colour setting
    std::int32_t key4 = 0;
};
CalibrationKeys CalibrationKeysFor(int media);
inline constexpr char kCalibrationListPrefix[] = "QXCAL";

// The calibrated copy that the calibration list in `calibrationDir` records for a media, when
// it is there: its path; else empty. A calibration with the media's keys reuses that copy
// whatever adjustments it was made with: one that is to take new adjustments removes it first.
std::string CalibratedCopy(const std::string& calibrationDir, int media);

// The table file in effect for a plan: the calibrated copy that the calibration list in
// `calibrationDir` records for the plan's media, when it is there, else the source file in
// `tableDir`; empty when neither is there (the planes are then sent as separated). Either
// directory may be empty (not looked in).
std::string ToneTableFileInEffect(const Plan& plan, const std::string& tableDir,
                                  const std::string& calibrationDir);

// ---- page writer -----------------------------------------------------------------------------
// Where the job's bytes go. Write either takes all or throws.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    virtual void Write(const std::uint8_t* data, std::size_t size) = 0;
};

enum class PixelFormat { Rgb8, Rgb16, Gray8, Gray16, Cmyk8 };

// How a picture is put on the page (IPP print-scaling), or Sheet: the rows already cover the
// whole sheet at their resolution (a CUPS or PWG raster page), and only the printable area is
// taken from them.
enum class Scaling { Auto, Fit, Fill, None, Sheet };

enum class Intent { Perceptual, Relative, Saturation, Absolute };

struct PageFormat {
    int width = 0, height = 0;  // pixels
    PixelFormat format = PixelFormat::Rgb8;
    double xdpi = 0, ydpi = 0;  // 0: unknown (Auto/Fit/Fill ignore it)
    Scaling scaling = Scaling::Auto;
    std::vector<std::uint8_t> icc;  // embedded input profile; empty: sRGB (or gray gamma 2.2)
    // Without an embedded profile, what a PNG's gAMA and cHRM say: the file's gamma (gAMA /
    // 100000, about 0.4545 for a picture made for a 2.2 display; 0: not given), and the x, y
    // chromaticities of the white point, red, green and blue (all 0: not given, sRGB's).
    double gamma = 0;
    std::array<double, 8> chromaticities{};
    bool invertedCmyk = false;  // Adobe JPEG CMYK
};

// Bytes of one pixel of a format.
int BytesPerPixel(PixelFormat format);

// The ink a plane's pixel value of `bits` bits (1, 2 or 4) puts down as dots, 0 to 1, as a
// preview of the planes shows it: the value itself at 1 bit, value / 3 at 2 bits (small,
// medium, large dot), and at 4 bits the share of the four dots set.
double PreviewDotInk(int value, int bits);

// What the paper reflects where the planes' dots lie, in the ink model of a media (see the
// output profiles below), for a preview of the planes that is a soft proof. Light is taken in
// three bands, linear sRGB red, green and blue, relative to the paper's white. A pixel's light
// (to the power 1 / yuleNielsen) is that of the overprints its dots make, each weighted by the
// share of the pixel it covers. Light the paper takes in beside a dot leaves it under the dot
// too: a patch reflects (the mean of its pixels' light)^yuleNielsen, which a preview shows by
// rendering each pixel as its light x (the mean light about it)^(yuleNielsen - 1).
struct PaperModel {
    std::string name;  // of the media's model ("coated-paper")
    double yuleNielsen = 1;
    // K, Y, M, C: the share of a pixel that each value of the plane's bits covers.
    std::array<std::array<double, 16>, 4> area{};
    // By the planes inked together (K the lowest bit): the overprint's light^(1 / yuleNielsen).
    std::array<std::array<double, 3>, 16> overprint{};

    // A pixel's light^(1 / yuleNielsen), per band, for its planes' values.
    std::array<double, 3> PixelLight(const std::array<int, 4>& values) const;
};
// The model of a media code (any code: the database's coated papers stand for codes it does not
// know) for planes of these bits, K, Y, M, C.
PaperModel PaperModelFor(int mediaCode, const std::array<int, 4>& bits);

// The largest picture a page takes, checked before anything is allocated for it.
inline constexpr int kMaxPictureSide = 65535;
inline constexpr long long kMaxPicturePixels = 1LL << 28;
// The most bytes of a picture held whole (a progressive JPEG's coefficients, a picture turned
// by its orientation or to fit the page); a picture reader keeps them in memory up to
// kMaxPictureMemory and beyond it in a temporary file.
inline constexpr long long kMaxHeldBytes = 1LL << 30;
// The most bytes a reader keeps in memory for a picture it cannot stream row by row (an
// interlaced PNG's band of rows, a progressive JPEG's coefficients, a turned or tiled picture):
// with the pipeline's own, a page of any picture stays within 64 MB.
inline constexpr long long kMaxPictureMemory = 16LL << 20;

// The most threads a job's pages are spread over by default (JobOptions::threads 0): a page's
// batches are placed and converted in bands on them and sent beside them (its planes halftoned
// on threads of their own); more find little to do, and each one more is one more that a busy
// machine may hold up at every batch.
inline constexpr int kMostUsefulThreads = 8;

struct JobOptions {
    Intent intent = Intent::Perceptual;
    // The output profile in effect (OutputProfileInEffect); empty: the built-in separation. The
    // ink model's own profile of the plan's media is applied exactly, by that separation.
    std::string outputProfile;
    // The table file whose tone curves the planes go through (ToneTableFileInEffect); empty:
    // none. JobWriter throws Error naming it when it cannot be read as one.
    std::string toneTableFile;
    // Threads the pages are spread over; 0: one per core, up to kMostUsefulThreads. The bytes are
    // the same for any number.
    int threads = 0;
    // Called for every raster line once the raster library has taken it: the packed rows of
    // K, Y, M, C as sent (the library rewrites dot patterns in place), for previews and tests.
    std::function<void(int line, const std::array<const std::uint8_t*, 4>& planes)> onLine;
    // Called with what a page's colour management decided on its own (an embedded profile
    // it could not use), for the user.
    std::function<void(const std::string& note)> onNote;
};

// ---- output profiles -------------------------------------------------------------------------
// The ink model of each media (what the paper reflects where the inks lie: each ink's colour at
// full cover, how a dot spreads, how inks mix; every figure of it an assumption, nothing
// measured) is an ICC output profile, one per model, installed with the print library. Its
// CMYK are the shares of the paper each ink covers: at every quality the library sends the ink
// that covers them, so one profile serves every quality of a media, and a user's own printer
// profile made through this library is read the same way. A job goes through the output
// profile in effect: its media's, or a user's in its place.

// The directory the print library's own output profiles are installed in.
std::string InstalledProfileDir();

// The file name of the ink model's profile of a plan's media ("qxcore-plain-paper.icc").
std::string InkModelProfileName(const Plan& plan);

// The output profile a job of the plan goes through, to give to JobOptions::outputProfile:
// `replacement` when it is not empty (a user's printer profile, checked as CheckPrinterProfile
// does: Error naming it when it is none), else the ink model's profile of the plan's media in
// `profileDir` (empty: InstalledProfileDir()), else empty when that is not there (the job then
// takes the same colours from the library's built-in separation, which that profile tabulates).
std::string OutputProfileInEffect(const Plan& plan, const std::string& replacement = {},
                                  const std::string& profileDir = {});

// Writes the ink model of a plan's media as an ICC output profile: CMYK (the paper's share each
// ink covers) to CIELAB as the model shows it relative to the paper's white, CIELAB to CMYK by
// the separation that aims at the paper. Other programs can soft-proof with it, and
// `JobOptions::outputProfile` takes it. Throws Error naming the file when it cannot be written.
void WriteInkModelProfile(const Plan& plan, const std::string& path);

// Checks that a file is an ICC profile of a CMYK printer (output class, CMYK data) that
// can stand in for the built-in colour table; throws Error naming the file and what it is.
void CheckPrinterProfile(const std::string& path);

class JobWriter {
  public:
    JobWriter(std::shared_ptr<const Plan> plan, ByteSink& sink, const JobOptions& options = {});
    ~JobWriter();
    JobWriter(const JobWriter&) = delete;
    JobWriter& operator=(const JobWriter&) = delete;

    void BeginPage(const PageFormat& page);
    // `count` rows of the page, top to bottom, `stride` bytes apart (16-bit samples in host order).
    void WriteRows(const std::uint8_t* rows, int count, std::size_t stride);
    void EndPage();  // rows not given are white
    void EndJob();
    void Cancel();  // see the calling order above
    int pages() const;
    int threads() const;                 // the threads the page's work is spread over
    const PlanSummary& summary() const;  // the plan's, as Describe gives it

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---- pictures --------------------------------------------------------------------------------
// A picture file read page by page, rows streamed: PNG (every colour type and depth, palette,
// alpha on white, interlaced), JPEG (grey, RGB, CMYK and inverted CMYK), TIFF (every page),
// PNM (P1 to P6). The embedded profile and colour chunks come with the page's format. Pages
// come as viewers show them: turned and mirrored as a JPEG's EXIF orientation or a TIFF's
// Orientation says (such a page is held whole, within the held-bytes limit: in memory up to the
// memory limit, beyond it in a temporary file in $TMPDIR, else /tmp).
class PictureReader {
  public:
    virtual ~PictureReader() = default;
    // The next page's format; false when there is none left.
    virtual bool NextPage(PageFormat& page) = 0;
    // The page's next `count` rows, top to bottom, `stride` bytes apart.
    virtual void ReadRows(std::uint8_t* rows, int count, std::size_t stride) = 0;
    // What the reader recovered from since it was last asked (damaged data it read as well as
    // it could, the rest of the page as the decoder filled it), one line each.
    virtual std::vector<std::string> Warnings() { return {}; }
};

// The limits a picture is read within: those above, or lower ones of a caller that holds less.
struct PictureLimits {
    long long pixels = kMaxPicturePixels;  // width x height (a side at most kMaxPictureSide)
    long long heldBytes = kMaxHeldBytes;   // bytes a reader holds for a picture it cannot stream
    long long memoryBytes = kMaxPictureMemory;  // of those, the bytes kept in memory
};

// Opens a picture by its content. Throws Error naming the file when it cannot be read, is a
// directory, is no known format, or claims a size beyond the limits.
std::unique_ptr<PictureReader> OpenPicture(const std::string& path,
                                           const PictureLimits& limits = {});
// The same from an open file at its start, which the reader takes over (and closes); `name`
// names it in messages. A file that cannot seek (a pipe, a terminal) is first copied to a
// temporary file.
std::unique_ptr<PictureReader> OpenPicture(std::FILE* file, const std::string& name,
                                           const PictureLimits& limits = {});

// Where a page of a picture lands on the plan's printable area, as the writer places it with
// `scaling`, in printer pixels.
struct PagePlacement {
    bool turned = false;            // a quarter turn counter-clockwise: the top edge goes left
    double scaleX = 1, scaleY = 1;  // printer pixels per picture pixel (of the picture as turned)
    int left = 0, top = 0;          // the placed picture's top-left corner (negative: cut off)
    int width = 0, height = 0;      // the placed picture
    bool cut = false;               // part of the picture lies off the printable area
};
PagePlacement PlacementOf(const PlanSummary& plan, const PageFormat& page, Scaling scaling);

// Every page of a picture into the job, one job page each; returns the pages written.
// `cancelled` is asked between batches of rows; when it says so, the writer is cancelled.
int PrintPicture(JobWriter& writer, PictureReader& picture, Scaling scaling = Scaling::Auto,
                 const std::function<bool()>& cancelled = {});

}  // namespace qxprint
