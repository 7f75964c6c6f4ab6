// rastertoqx: the CUPS raster filter. Reads CUPS raster pages (RGB, gray, black or CMYK, 8 or
// 16 bits, chunked) and writes one printer job with every page through the print library.
//
//   rastertoqx job-id user title copies options [file]
//
// The job goes to standard output; PAGE:, INFO:, ERROR: and ATTR: messages to standard error.
// The settings are the PPD's choices ($PPD) marked with the job's options; paper, media,
// quality and colour not asked for by the job and refused together by the database fall back
// to the database's defaults for the rest. Copies: see CopiesOf. SIGTERM (the job is cancelled)
// ends the page being printed and the job, so the printer is never left in the middle of a band.
#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ppdnames.h"
#include "qxcore/modelbase_items.h"
#include "qxcore/print.h"

namespace {

constexpr int kExitOk = 0, kExitFailed = 1;
constexpr int kRowsPerCall = 32;
// Bytes of raster read from the input at a time: many lines a call.
constexpr std::size_t kInputBlock = 256 << 10;
// What a pipe from the filter before is asked to hold: the most that an unprivileged process
// may ask for by default (fs.pipe-max-size).
constexpr int kPipeBytes = 1 << 20;
constexpr unsigned kMaxCopies = 9999;
constexpr double kPointsPerInch = 72.0;
constexpr double kHundredthsPerPoint = 2540.0 / 72.0;
// IPP print-quality: draft, normal, high.
constexpr int kIppDraft = 3, kIppNormal = 4, kIppHigh = 5;
// The page header's sheet size is in whole points.
constexpr float kSamePoints = 1.0f;
// A raster this much narrower or shorter than its sheet covers only a part of it.
constexpr unsigned kEdgePixels = 2;

volatile std::sig_atomic_t gCancelled = 0;
extern "C" void OnTerm(int) { gCancelled = 1; }

// A failure the job cannot go on from: reported as one ERROR: line.
struct Failure {
    std::string what;
};

// Standard output, every byte or a failure.
class StdoutSink : public qxprint::ByteSink {
  public:
    void Write(const std::uint8_t* data, std::size_t size) override {
        while (size > 0) {
            ssize_t n = ::write(STDOUT_FILENO, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw Failure{std::string("cannot write the job: ") + std::strerror(errno)};
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }
};

// The raster input: reads from a descriptor a block at a time, stops when the job is
// cancelled, and keeps a copy of every byte in a spool file when asked (for the copies of a
// collated job).
struct Input {
    int fd = 0;
    bool eof = false;
    FILE* spool = nullptr;
    bool spoolFailed = false;
    // Bytes read since the last page's last line: a stream that ends with some is cut inside
    // a page header. (libcups reads uncompressed streams as asked; from a compressed one it
    // may have read ahead, and a header cut there is not seen.)
    std::size_t sincePage = 0;
    // Bytes read from the descriptor and not yet taken: [at, end) of block.
    std::vector<std::uint8_t> block;
    std::size_t at = 0, end = 0;
};

extern "C" ssize_t ReadInput(void* ctx, unsigned char* buffer, size_t size) {
    auto* in = static_cast<Input*>(ctx);
    if (gCancelled) return -1;
    if (in->at == in->end) {
        if (in->block.empty()) in->block.resize(kInputBlock);
        for (;;) {
            ssize_t n = ::read(in->fd, in->block.data(), in->block.size());
            if (n < 0 && errno == EINTR) {
                if (gCancelled) return -1;
                continue;
            }
            if (n < 0) return -1;
            if (n == 0) {
                in->eof = true;
                return 0;
            }
            in->at = 0;
            in->end = static_cast<std::size_t>(n);
            break;
        }
    }
    const std::size_t n = std::min(size, in->end - in->at);
    std::memcpy(buffer, in->block.data() + in->at, n);
    in->at += n;
    in->sincePage += n;
    if (in->spool && std::fwrite(buffer, 1, n, in->spool) != n) {
        in->spoolFailed = true;
        return -1;
    }
    return static_cast<ssize_t>(n);
}

// The job's choices: the marked PPD choices and the options the job named itself.
struct Choices {
    qxprint::Settings settings;
    bool monochrome = false;
    bool paperAsked = false, qualityAsked = false, colourAsked = false, mediaAsked = false;
    int ippQuality = 0;  // IPP's print-quality when the job names no PPD quality; 0: none
};

// The page's sheet along one axis (0 across, 1 down) in points: the exact size where the
// header has it, else the whole-point one.
double SheetPoints(const cups_page_header2_t& h, int axis) {
    return h.cupsPageSize[axis] > 0 ? static_cast<double>(h.cupsPageSize[axis])
                                    : static_cast<double>(h.PageSize[axis]);
}

// The colour space and order of a page header as numbers: a raster stream may hold any value
// there, which its enumerations need not have.
unsigned ColourSpaceOf(const cups_page_header2_t& h) {
    unsigned v;
    std::memcpy(&v, &h.cupsColorSpace, sizeof v);
    return v;
}
unsigned ColourOrderOf(const cups_page_header2_t& h) {
    unsigned v;
    std::memcpy(&v, &h.cupsColorOrder, sizeof v);
    return v;
}

// A text field of a page header, which a raster stream need not end with a zero byte.
template <std::size_t N>
std::string HeaderText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

const char* Marked(ppd_file_t* ppd, const char* keyword) {
    ppd_choice_t* c = ppd ? ppdFindMarkedChoice(ppd, keyword) : nullptr;
    return c ? c->choice : nullptr;
}

bool Named(int n, cups_option_t* options, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (cupsGetOption(name, n, options)) return true;
    }
    return false;
}

// IPP's print-quality (3 draft, 4 normal, 5 high), or the cupsPrintQuality that cupsd adds
// for it (libcups keeps only the later of the two); 0 when the job names neither.
int IppQuality(int n, cups_option_t* options) {
    if (const char* v = cupsGetOption("print-quality", n, options)) {
        const int q = std::atoi(v);
        if (q >= kIppDraft && q <= kIppHigh) return q;
    }
    if (const char* v = cupsGetOption("cupsPrintQuality", n, options)) {
        if (!strcasecmp(v, "Draft")) return kIppDraft;
        if (!strcasecmp(v, "Normal")) return kIppNormal;
        if (!strcasecmp(v, "High")) return kIppHigh;
    }
    return 0;
}

Choices ReadChoices(ppd_file_t* ppd, int n, cups_option_t* options,
                    const cups_page_header2_t& header) {
    Choices c;
    c.paperAsked = Named(n, options, {"PageSize", "media", "media-col", "PageRegion"});
    c.mediaAsked = Named(n, options, {qxcups::kMediaType, "media-type", "media", "media-col"});
    c.qualityAsked = Named(n, options, {qxcups::kQuality});
    c.colourAsked = Named(n, options, {qxcups::kColourSetting});

    // Paper: the marked PageSize when the page has its dimensions (the size name of the page
    // header does not tell the borderless variant apart), else the header's size name.
    std::optional<qxcups::PageSizeChoice> paper;
    ppd_choice_t* marked = ppd ? ppdFindMarkedChoice(ppd, qxcups::kPageSize) : nullptr;
    ppd_size_t* size = marked ? ppdPageSize(ppd, marked->choice) : nullptr;
    if (size && std::fabs(size->width - static_cast<float>(header.PageSize[0])) <= kSamePoints &&
        std::fabs(size->length - static_cast<float>(header.PageSize[1])) <= kSamePoints) {
        paper = qxcups::PaperForPageSize(marked->choice);
    }
    // A page rendered inside margins is not printed borderless, whatever the job names (a
    // borderless size by the name the PPD gave it before is one cupsd does not know: it has
    // the page rendered at the default size's margins).
    const bool withMargins = header.ImagingBoundingBox[0] > 0 || header.ImagingBoundingBox[1] > 0;
    if (paper && paper->borderless && withMargins) {
        std::fprintf(stderr,
                     "WARNING: the page was rendered with margins; printing %s with margins, "
                     "not borderless\n",
                     qxcups::PageSizeName(paper->paper, false).c_str());
        paper->borderless = false;
    }
    if (!paper && header.cupsPageSizeName[0])
        paper = qxcups::PaperForPageSize(HeaderText(header.cupsPageSizeName));
    if (!paper && marked) paper = qxcups::PaperForPageSize(marked->choice);
    if (paper && withMargins) paper->borderless = false;
    if (!paper && marked && std::strcmp(marked->choice, "Custom") == 0) {
        // The user-defined size: the page's sheet in 0.01 mm.
        const double w = SheetPoints(header, 0);
        const double l = SheetPoints(header, 1);
        const int width = static_cast<int>(std::lround(w * kHundredthsPerPoint));
        const int length = static_cast<int>(std::lround(l * kHundredthsPerPoint));
        if (width < qxprint::kMinCustomWidth || width > qxprint::kMaxCustomWidth ||
            length < qxprint::kMinCustomLength || length > qxprint::kMaxCustomLength) {
            throw Failure{"the custom page size " + std::to_string(width) + " x " +
                          std::to_string(length) + " (0.01 mm) is out of range"};
        }
        paper = qxcups::PageSizeChoice{QX_PAPER_USER_SIZE, false};
        c.settings.customSize = std::pair<int, int>{width, length};
    }
    if (paper) {
        c.settings.paper = paper->paper;
        c.settings.borderless = paper->borderless;
    }
    // Media: the job's MediaType, else IPP's media-type (the PPD's choices are its keywords),
    // else the page header's (the marked choice, or media-col's type that cupsd marks), else
    // the PPD's default.
    std::optional<int> media;
    const char* markedMedia = Marked(ppd, qxcups::kMediaType);
    if (Named(n, options, {qxcups::kMediaType}) && markedMedia)
        media = qxcups::MediaForChoice(markedMedia);
    if (const char* type = cupsGetOption("media-type", n, options); type && !media)
        media = qxcups::MediaForChoice(type);
    if (!media && header.MediaType[0]) media = qxcups::MediaForChoice(HeaderText(header.MediaType));
    if (!media && markedMedia) media = qxcups::MediaForChoice(markedMedia);
    c.settings.media = media;
    if (const char* s = Marked(ppd, qxcups::kQuality))
        c.settings.quality = qxcups::QualityForChoice(s);
    // "auto" (the media's own) names no quality: IPP's wish may then choose one.
    c.qualityAsked = c.qualityAsked && c.settings.quality;
    if (!c.qualityAsked) c.ippQuality = IppQuality(n, options);
    if (const char* s = Marked(ppd, qxcups::kColourSetting))
        c.settings.colour = qxcups::ColourForChoice(s);
    // Black ink only: gray raster pages (ColorModel=Gray, which cupsd also sets for IPP's
    // monochrome), or IPP's print-color-mode asking for it whatever the pages are.
    const char* mode = cupsGetOption("print-color-mode", n, options);
    c.monochrome =
        ColourSpaceOf(header) == CUPS_CSPACE_W || ColourSpaceOf(header) == CUPS_CSPACE_SW ||
        ColourSpaceOf(header) == CUPS_CSPACE_K ||
        (mode && (!std::strcmp(mode, "monochrome") || !std::strcmp(mode, "process-monochrome")));
    c.settings.monochrome = c.monochrome;
    return c;
}

// A refusal as one line: its reasons once each, else its text with the lines joined.
std::string OneLine(const qxprint::Error& e) {
    std::vector<std::string> seen;
    std::string text;
    for (const auto& r : e.reasons()) {
        if (std::find(seen.begin(), seen.end(), r) != seen.end()) continue;
        seen.push_back(r);
        text += (text.empty() ? "" : "; ") + r;
    }
    if (text.empty()) text = e.what();
    std::string out;
    for (char ch : text) {
        const bool space = ch == '\n' || ch == '\r' || ch == '\t' || ch == ' ';
        if (space && (out.empty() || out.back() == ' ')) continue;
        out += space ? ' ' : ch;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The text with its first letter, or all of it, in lower case.
std::string Lower(std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

// What a person calls a choice: the names table's label without what follows it in brackets.
std::string Called(qxprint::ChoiceKind kind, int code) {
    const qxprint::NamedChoice* c = qxprint::ChoiceFor(kind, code);
    if (!c) return std::to_string(code);
    const std::string label = c->label.substr(0, c->label.find(" ("));
    const bool words = kind == qxprint::ChoiceKind::Quality || kind == qxprint::ChoiceKind::Colour;
    return words ? Lower(label) : label;
}

// The qualities in the order they are tried for a wish: the nearest on the ladder first (the
// finer of two as near), or, for IPP's draft and high, from the coarsest or the finest.
std::vector<std::optional<int>> QualityOrder(const Choices& c) {
    std::vector<const qxprint::NamedChoice*> all;
    for (const auto& q : qxprint::Choices(qxprint::ChoiceKind::Quality)) all.push_back(&q);
    const qxprint::NamedChoice* asked =
        c.settings.quality ? qxprint::ChoiceFor(qxprint::ChoiceKind::Quality, *c.settings.quality)
                           : nullptr;
    int want = asked ? asked->rank : 0;
    if (c.ippQuality == kIppDraft) want = -1;
    if (c.ippQuality == kIppHigh) want = static_cast<int>(all.size());
    std::stable_sort(all.begin(), all.end(), [&](const auto* a, const auto* b) {
        const int da = std::abs(a->rank - want), db = std::abs(b->rank - want);
        return da != db ? da < db : a->rank > b->rank;
    });
    std::vector<std::optional<int>> order;
    const bool wish = c.ippQuality == kIppDraft || c.ippQuality == kIppHigh;
    if (!wish && c.settings.quality) order.push_back(c.settings.quality);
    // What the job did not name gives way to the database's own for the media first.
    if (!wish && !c.qualityAsked) order.push_back(std::nullopt);
    for (const auto* q : all) {
        if (!c.settings.quality || q->code != *c.settings.quality || wish) order.push_back(q->code);
    }
    return order;
}

// The colour settings in the order they are tried: the chosen one, the database's own, the
// others.
std::vector<std::optional<int>> ColourOrder(const Choices& c) {
    std::vector<std::optional<int>> order{c.settings.colour};
    if (c.settings.colour) order.push_back(std::nullopt);
    for (const auto& k : qxprint::Choices(qxprint::ChoiceKind::Colour)) {
        if (k.code != c.settings.colour) order.push_back(k.code);
    }
    return order;
}

// What was asked for and not printed, and what is printed instead, in words; empty when the
// plan prints every choice that was made.
std::string Changed(const qxprint::Settings& asked, const qxprint::PlanSummary& got) {
    using qxprint::ChoiceKind;
    std::string was, now;
    auto note = [&](const std::string& a, const std::string& b) {
        was += (was.empty() ? "" : ", ") + a;
        now += (now.empty() ? "" : ", ") + b;
    };
    if (asked.media && *asked.media != got.media)
        note("the media", "on " + Lower(Called(ChoiceKind::Media, got.media)));
    if (asked.borderless && !got.borderless) note("borderless", "with margins");
    if (asked.quality && *asked.quality != got.quality)
        note(Called(ChoiceKind::Quality, *asked.quality) + " quality",
             Called(ChoiceKind::Quality, got.quality) + " quality");
    if (asked.colour && *asked.colour != got.colour)
        note("colour setting " + Called(ChoiceKind::Colour, *asked.colour),
             "colour setting " + Called(ChoiceKind::Colour, got.colour));
    if (was.empty()) return "";
    return was + " is not offered for " + Called(ChoiceKind::Paper, got.paper) + " on " +
           Lower(Called(ChoiceKind::Media, asked.media.value_or(got.media))) + "; printing " + now +
           ", the nearest the printer offers";
}

// What a plan prints, in words: "A4 on plain paper, normal quality, colour setting
// automatic, 600 x 600 dpi".
std::string InWords(const qxprint::PlanSummary& s) {
    return Called(qxprint::ChoiceKind::Paper, s.paper) + (s.borderless ? " borderless" : "") +
           " on " + Lower(Called(qxprint::ChoiceKind::Media, s.media)) + ", " +
           Called(qxprint::ChoiceKind::Quality, s.quality) + " quality, colour setting " +
           Called(qxprint::ChoiceKind::Colour, s.colour) + ", " + std::to_string(s.xdpi) + " x " +
           std::to_string(s.ydpi) + " dpi" + (s.monochrome ? ", black ink only" : "");
}

// Threads for the pages' work (the job's bytes are the same for any number): one for each core
// this filter may run on that the machine's load leaves idle, at least one; the library's own
// choice where the load leaves that many. On a print server busy with other jobs the page's
// threads then wait neither for cores nor, at every batch, for each other (ten text pages on
// 15 cores at a load of 50: 0.65 s on one thread, 2.0 s on eight).
int PageThreads() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    double load = 0;
    if (getloadavg(&load, 1) != 1) return 0;
    const int idle = cores - static_cast<int>(std::ceil(load));
    return idle >= qxprint::kMostUsefulThreads ? 0 : std::max(1, idle);
}

// The plan of the job. Where the database refuses the choices, the nearest it offers for the
// paper and media: the quality nearest to the one chosen, then another colour setting, then
// margins for a borderless page; a media the job did not name gives way to the database's own
// last. `change` says what was changed, in words, or stays empty.
std::shared_ptr<const qxprint::Plan> PlanFor(const Choices& c, std::string& change) {
    const std::vector<std::optional<int>> qualities = QualityOrder(c), colours = ColourOrder(c);
    std::vector<std::optional<int>> media{c.settings.media};
    if (!c.mediaAsked && c.settings.media) media.push_back(std::nullopt);
    std::vector<bool> borderless{c.settings.borderless};
    if (c.settings.borderless) borderless.push_back(false);
    std::string first;
    for (const auto& m : media) {
        for (bool b : borderless) {
            for (const auto& colour : colours) {
                for (const auto& q : qualities) {
                    qxprint::Settings s = c.settings;
                    s.media = m;
                    s.borderless = b;
                    s.colour = colour;
                    s.quality = q;
                    try {
                        auto plan = qxprint::MakePlan(s);
                        // IPP's draft and high are wishes that the media's ladder answers.
                        qxprint::Settings asked = c.settings;
                        if (c.ippQuality == kIppDraft || c.ippQuality == kIppHigh)
                            asked.quality.reset();
                        change = Changed(asked, qxprint::Describe(*plan));
                        return plan;
                    } catch (const qxprint::Error& e) {
                        if (first.empty()) first = OneLine(e);
                    }
                }
            }
        }
    }
    throw Failure{"the printer cannot print these settings: " + first};
}

// A directory or file the PPD names with a main keyword; empty when it names none.
std::string PpdPath(ppd_file_t* ppd, const char* keyword) {
    ppd_attr_t* attr = ppd ? ppdFindAttr(ppd, keyword, nullptr) : nullptr;
    return attr && attr->value ? attr->value : "";
}

// The table file whose tone curves the job goes through: the copy that the queue's
// calibration (the directory of its name below the PPD's calibration directory) records for
// the plan's media, else the source file the plan's colour records name in the PPD's table
// directory; empty when neither is there. cupsd names the queue in $PRINTER.
std::string ToneTableFile(ppd_file_t* ppd, const qxprint::Plan& plan) {
    std::string calibration = PpdPath(ppd, qxcups::kCalibrationDirAttr);
    const char* queue = std::getenv("PRINTER");
    const bool named = queue && *queue && *queue != '.' && !std::strchr(queue, '/');
    calibration = named && !calibration.empty() ? calibration + "/" + queue : "";
    const std::string tables = PpdPath(ppd, qxcups::kToneTableDirAttr);
    const std::string file = qxprint::ToneTableFileInEffect(plan, tables, calibration);
    if (file.empty()) {
        std::fprintf(stderr,
                     "DEBUG: no tone-table file %s in %s or %s: the planes take no curves\n",
                     qxprint::ToneTableName(plan).c_str(), tables.c_str(), calibration.c_str());
    }
    return file;
}

struct Format {
    qxprint::PixelFormat format;
    bool invert = false;  // CUPS_CSPACE_K: 255 is black
};

Format FormatOf(const cups_page_header2_t& h) {
    if (ColourOrderOf(h) != CUPS_ORDER_CHUNKED)
        throw Failure{"only chunked raster pages are supported"};
    const unsigned bits = h.cupsBitsPerColor;
    auto need = [&](unsigned pixelBits) {
        if (h.cupsBitsPerPixel != pixelBits)
            throw Failure{"bits per pixel do not match the colour space"};
    };
    switch (ColourSpaceOf(h)) {
        case CUPS_CSPACE_RGB:
        case CUPS_CSPACE_SRGB:
        case CUPS_CSPACE_ADOBERGB:
            if (bits != 8 && bits != 16) break;
            need(3 * bits);
            return {bits == 8 ? qxprint::PixelFormat::Rgb8 : qxprint::PixelFormat::Rgb16};
        case CUPS_CSPACE_W:
        case CUPS_CSPACE_SW:
            if (bits != 8 && bits != 16) break;
            need(bits);
            return {bits == 8 ? qxprint::PixelFormat::Gray8 : qxprint::PixelFormat::Gray16};
        case CUPS_CSPACE_K:
            if (bits != 8) break;
            need(8);
            return {qxprint::PixelFormat::Gray8, true};
        case CUPS_CSPACE_CMYK:
            if (bits != 8) break;
            need(32);
            return {qxprint::PixelFormat::Cmyk8};
        default:
            break;
    }
    throw Failure{"raster colour space " + std::to_string(ColourSpaceOf(h)) + " at " +
                  std::to_string(bits) +
                  " bits is not supported (RGB, gray or CMYK, 8 or 16 bits)"};
}

void CheckHeader(const cups_page_header2_t& h) {
    // Raster pages larger than the print library takes are refused before anything is allocated.
    if (h.cupsWidth == 0 || h.cupsHeight == 0 || h.cupsWidth > qxprint::kMaxPictureSide ||
        h.cupsHeight > qxprint::kMaxPictureSide) {
        throw Failure{"the raster page is " + std::to_string(h.cupsWidth) + " x " +
                      std::to_string(h.cupsHeight) + " pixels; the printer takes pages of 1 to " +
                      std::to_string(qxprint::kMaxPictureSide) + " pixels each way"};
    }
    if (h.HWResolution[0] == 0 || h.HWResolution[1] == 0)
        throw Failure{"raster page has no resolution"};
    if (h.cupsBytesPerLine != (std::uint64_t{h.cupsWidth} * h.cupsBitsPerPixel + 7) / 8) {
        throw Failure{"raster line length does not match the page width"};
    }
}

// Where a raster page lies on its sheet, in pixels. Ghostscript's raster covers only the
// imageable area of the PPD's size; other renderers give the whole sheet.
struct Placement {
    unsigned width = 0, height = 0;  // the sheet
    unsigned left = 0, top = 0;      // the raster's first pixel on it
};

Placement PlacementOf(const cups_page_header2_t& h) {
    auto pixels = [](double points, unsigned dpi) {
        return static_cast<unsigned>(std::lround(std::max(0.0, points) * dpi / kPointsPerInch));
    };
    const double sheetW = SheetPoints(h, 0);
    const double sheetL = SheetPoints(h, 1);
    Placement p;
    p.width = std::max(h.cupsWidth, pixels(sheetW, h.HWResolution[0]));
    p.height = std::max(h.cupsHeight, pixels(sheetL, h.HWResolution[1]));
    const bool box = h.cupsImagingBBox[2] > h.cupsImagingBBox[0];
    const double left = box ? static_cast<double>(h.cupsImagingBBox[0])
                            : static_cast<double>(h.ImagingBoundingBox[0]);
    const double top = box ? static_cast<double>(h.cupsImagingBBox[3])
                           : static_cast<double>(h.ImagingBoundingBox[3]);
    if (p.width - h.cupsWidth > kEdgePixels && sheetW > 0)
        p.left = std::min(p.width - h.cupsWidth, pixels(left, h.HWResolution[0]));
    if (p.height - h.cupsHeight > kEdgePixels && top > 0) {
        p.top = std::min(p.height - h.cupsHeight, pixels(sheetL - top, h.HWResolution[1]));
    }
    if (p.width > qxprint::kMaxPictureSide || p.height > qxprint::kMaxPictureSide) {
        throw Failure{"the raster page's sheet is " + std::to_string(p.width) + " x " +
                      std::to_string(p.height) + " pixels; the printer takes at most " +
                      std::to_string(qxprint::kMaxPictureSide) + " each way"};
    }
    if (static_cast<long long>(p.width) * p.height > qxprint::kMaxPicturePixels) {
        throw Failure{"the raster page's sheet is " + std::to_string(p.width) + " x " +
                      std::to_string(p.height) + " pixels; the printer takes at most " +
                      std::to_string(qxprint::kMaxPicturePixels) + " pixels a page (" +
                      std::to_string(qxprint::kMaxPicturePixels / p.width) + " lines of " +
                      std::to_string(p.width) + ")"};
    }
    return p;
}

// Prints the pages of one raster stream. Each page is printed `pageCopies` times in a row
// (uncollated), the copies from a spool file of its rows; `pageCopies` 0: the times its page
// header asks for (NumCopies).
class Printer {
  public:
    Printer(ppd_file_t* ppd, int n, cups_option_t* options) : ppd_(ppd), n_(n), options_(options) {}
    ~Printer() {
        if (pageSpool_) std::fclose(pageSpool_);
    }
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    void Stream(cups_raster_t* raster, Input& input, unsigned pageCopies) {
        input_ = &input;
        cups_page_header2_t header;
        while (!gCancelled && cupsRasterReadHeader2(raster, &header)) {
            CheckHeader(header);
            Format format = FormatOf(header);
            if (!writer_) Start(header);
            const unsigned times =
                pageCopies ? pageCopies : std::clamp(header.NumCopies, 1u, kMaxCopies);
            for (unsigned copy = 0; copy < times && !gCancelled; ++copy) {
                Page(raster, header, format, copy == 0, times > 1);
            }
        }
        if (gCancelled) return;
        if (input.spoolFailed) throw Failure{"cannot spool the raster for the copies"};
        if (pages_ == 0) throw Failure{"the raster stream holds no page"};
        if (!input.eof || input.sincePage > 0) {
            throw Failure{"the raster stream is damaged: the header of page " +
                          std::to_string(pages_ + 1) + " cannot be read"};
        }
    }

    // Ends the job: whole, or (cancelled) where it stands.
    void Finish() {
        if (!writer_) return;
        if (gCancelled) {
            writer_->Cancel();
            std::fputs("INFO: job cancelled: the page being printed was ended\n", stderr);
        } else {
            writer_->EndJob();
        }
    }
    // Ends the job where it stands after a failure (its ERROR: line says why).
    void Abandon() {
        if (writer_) writer_->Cancel();
    }
    int pages() const { return pages_; }
    const std::string& change() const { return change_; }

  private:
    void Start(const cups_page_header2_t& header) {
        Choices c = ReadChoices(ppd_, n_, options_, header);
        plan_ = PlanFor(c, change_);
        qxprint::PlanSummary s = qxprint::Describe(*plan_);
        borderless_ = s.borderless;
        for (const auto& note : s.notes) std::fprintf(stderr, "DEBUG: %s\n", note.c_str());
        qxprint::JobOptions options;
        options.toneTableFile = ToneTableFile(ppd_, *plan_);
        if (!options.toneTableFile.empty()) {
            std::fprintf(stderr, "INFO: tone curves of %s\n", options.toneTableFile.c_str());
        }
        // The PPD's printer profile in place of the media's own, where its administrator
        // named one.
        options.outputProfile =
            qxprint::OutputProfileInEffect(*plan_, PpdPath(ppd_, qxcups::kOutputProfileAttr));
        if (!options.outputProfile.empty()) {
            std::fprintf(stderr, "INFO: colours through %s\n", options.outputProfile.c_str());
        }
        // The job's state message: what it prints, or what it prints in place of what was
        // asked for.
        if (change_.empty()) {
            std::fprintf(stderr, "INFO: printing %s\n", InWords(s).c_str());
        } else {
            std::fprintf(stderr, "DEBUG: printing %s\n", InWords(s).c_str());
            std::fprintf(stderr, "INFO: %s\n", change_.c_str());
        }
        options.threads = PageThreads();
        writer_ = std::make_unique<qxprint::JobWriter>(plan_, sink_, options);
    }

    // One page: the rows from the raster (the first time, kept in the page spool when the
    // page is printed again) or from the page spool.
    void Page(cups_raster_t* raster, const cups_page_header2_t& h, const Format& format,
              bool fromRaster, bool keep) {
        ++pages_;
        std::fprintf(stderr, "PAGE: %d 1\n", pages_);
        std::fprintf(stderr, "DEBUG: printing page %d\n", pages_);
        const Placement at = PlacementOf(h);
        std::fprintf(
            stderr,
            "DEBUG: page %d: %u x %u pixels at %u x %u dpi, colour space %u, %u bits, placed at "
            "%u, %u on a sheet of %u x %u\n",
            pages_, h.cupsWidth, h.cupsHeight, h.HWResolution[0], h.HWResolution[1],
            ColourSpaceOf(h), h.cupsBitsPerColor, at.left, at.top, at.width, at.height);
        qxprint::PageFormat page;
        page.width = static_cast<int>(at.width);
        page.height = static_cast<int>(at.height);
        page.format = format.format;
        page.xdpi = h.HWResolution[0];
        page.ydpi = h.HWResolution[1];
        // A borderless plan prints a little beyond the paper's edges: the sheet is enlarged
        // to cover all of it, so that paper cut a little off still has ink to its edges.
        page.scaling = borderless_ ? qxprint::Scaling::Fill : qxprint::Scaling::Sheet;
        writer_->BeginPage(page);

        // Rows of the whole sheet: white where the raster does not reach.
        const std::size_t pixel = h.cupsBitsPerPixel / 8, stride = at.width * pixel;
        const std::uint8_t white = format.format == qxprint::PixelFormat::Cmyk8 ? 0 : 0xFF;
        std::vector<std::uint8_t> rows(stride * kRowsPerCall, white);
        for (unsigned y = 0; y < at.top && !gCancelled;) {
            const int count = static_cast<int>(std::min<unsigned>(kRowsPerCall, at.top - y));
            writer_->WriteRows(rows.data(), count, stride);
            y += static_cast<unsigned>(count);
        }

        // Each raster line is read straight into its place on the sheet's row (the raster
        // lies inside the sheet: PlacementOf).
        const std::size_t line = h.cupsBytesPerLine, offset = at.left * pixel;
        if (fromRaster && keep) {
            if (pageSpool_) std::fclose(pageSpool_);
            pageSpool_ = std::tmpfile();
            if (!pageSpool_) throw Failure{"cannot spool the page for its copies"};
        } else if (!fromRaster) {
            std::rewind(pageSpool_);
        }
        const unsigned last = std::min(h.cupsHeight, at.height - at.top);
        for (unsigned y = 0; y < h.cupsHeight && !gCancelled;) {
            const int count = static_cast<int>(std::min<unsigned>(kRowsPerCall, h.cupsHeight - y));
            for (int r = 0; r < count; ++r) {
                std::uint8_t* row = rows.data() + r * stride + offset;
                if (fromRaster) {
                    if (cupsRasterReadPixels(raster, row, h.cupsBytesPerLine) !=
                        h.cupsBytesPerLine) {
                        if (gCancelled) return;
                        throw Failure{"the raster stream ends inside page " +
                                      std::to_string(pages_) + " at line " + std::to_string(y + r)};
                    }
                    if (keep && std::fwrite(row, 1, line, pageSpool_) != line) {
                        throw Failure{"cannot spool the page for its copies"};
                    }
                } else if (std::fread(row, 1, line, pageSpool_) != line) {
                    throw Failure{"cannot read the spooled page back"};
                }
                if (format.invert) {
                    for (std::size_t i = 0; i < line; ++i)
                        row[i] = static_cast<std::uint8_t>(~row[i]);
                }
            }
            // Rows below the sheet are read but not printed.
            if (y < last)
                writer_->WriteRows(rows.data(),
                                   static_cast<int>(std::min<unsigned>(count, last - y)), stride);
            y += static_cast<unsigned>(count);
        }
        if (fromRaster) input_->sincePage = 0;
        if (!gCancelled) writer_->EndPage();
    }

    ppd_file_t* ppd_;
    int n_;
    cups_option_t* options_;
    StdoutSink sink_;
    std::shared_ptr<const qxprint::Plan> plan_;
    std::unique_ptr<qxprint::JobWriter> writer_;
    FILE* pageSpool_ = nullptr;
    Input* input_ = nullptr;
    int pages_ = 0;
    bool borderless_ = false;
    std::string change_;
};

using Raster = std::unique_ptr<cups_raster_t, decltype(&cupsRasterClose)>;

// A user-defined size as CUPS writes it: Custom.WIDTHxLENGTH with an optional unit.
bool IsCustomSize(const char* value) {
    if (std::strncmp(value, "Custom.", 7) != 0) return false;
    char* end = nullptr;
    const double w = std::strtod(value + 7, &end);
    if (end == value + 7 || *end != 'x' || !(w > 0)) return false;
    const char* at = end + 1;
    const double l = std::strtod(at, &end);
    if (end == at || !(l > 0)) return false;
    for (const char* unit : {"", "pt", "in", "cm", "mm", "m", "ft"}) {
        if (std::strcmp(end, unit) == 0) return true;
    }
    return false;
}

// Options of the PPD that name none of its choices: one WARNING: line each, and the PPD's
// default stays marked.
void WarnUnknownChoices(ppd_file_t* ppd, int n, cups_option_t* options) {
    for (int i = 0; i < n; ++i) {
        ppd_option_t* option = ppdFindOption(ppd, options[i].name);
        if (!option) continue;
        const bool size =
            !strcasecmp(option->keyword, "PageSize") || !strcasecmp(option->keyword, "PageRegion");
        // libcups takes any Custom. value for the user-defined size.
        if (size && std::strncmp(options[i].value, "Custom.", 7) == 0) {
            if (IsCustomSize(options[i].value)) continue;
        } else if (ppdFindChoice(option, options[i].value)) {
            continue;
        }
        // A borderless size by the name the PPD gave it before.
        if (size) {
            auto paper = qxcups::PaperForPageSize(options[i].value);
            const std::string now =
                paper ? qxcups::PageSizeName(paper->paper, paper->borderless) : "";
            if (paper && ppdFindChoice(option, now.c_str())) {
                ppdMarkOption(ppd, option->keyword, now.c_str());
                continue;
            }
        }
        std::fprintf(stderr, "WARNING: %s=%s is not a choice of this printer; using %s\n",
                     options[i].name, options[i].value, option->defchoice);
        ppdMarkOption(ppd, option->keyword, option->defchoice);
    }
}

// The four inks as the queue's markers (the printer reports no levels).
constexpr char kMarkerColours[] = "#000000,#FFFF00,#FF00FF,#00FFFF";
constexpr char kMarkerNames[] = "Black,Yellow,Magenta,Cyan";
constexpr char kMarkerTypes[] = "ink,ink,ink,ink";

// Whether cupsd already shows the inks as the queue's markers: it adds another
// printer-supply-description each time a filter reports marker-names, the same ones too, so
// the queue is told only when it does not have them (or cannot be asked: no cupsd, as under
// cupsfilter).
bool QueueHasMarkers() {
    const char* queue = std::getenv("PRINTER");
    if (!queue || !*queue) return false;
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue, nullptr);
    if (!dest) return false;
    auto same = [&](const char* name, const char* value) {
        const char* v = cupsGetOption(name, dest->num_options, dest->options);
        return v && std::strcmp(v, value) == 0;
    };
    const bool has = same("marker-names", kMarkerNames) && same("marker-colors", kMarkerColours) &&
                     same("marker-types", kMarkerTypes);
    cupsFreeDests(1, dest);
    return has;
}

// Who makes a job's copies, and how many are left to this filter.
struct Copies {
    unsigned job = 1;   // times the whole stream is printed (collated copies)
    unsigned page = 1;  // times each page is printed in a row; 0: as its page header asks
};

// A raster that an earlier filter made from the job's document (CONTENT_TYPE names the
// document's type, not CUPS raster) says in each page header how many copies of the page are
// still to be made: pdftopdf makes collated copies itself (the PPD offers the printer no
// collation) and leaves the uncollated ones to the printer. A CUPS raster sent as the document
// is printed argv[4] times, collated when the job asks for it (Collate, or
// multiple-document-handling), else page by page as CUPS's default is.
Copies CopiesOf(unsigned long copies, int n, cups_option_t* options) {
    const char* type = std::getenv("CONTENT_TYPE");
    if (type && *type && std::strcmp(type, "application/vnd.cups-raster") != 0) return {1, 0};
    bool collated = false;
    if (const char* handling = cupsGetOption("multiple-document-handling", n, options))
        collated = std::strcmp(handling, "separate-documents-collated-copies") == 0;
    if (const char* collate = cupsGetOption("Collate", n, options)) {
        collated = !strcasecmp(collate, "true") || !strcasecmp(collate, "yes") ||
                   !strcasecmp(collate, "on");
    }
    const auto times = static_cast<unsigned>(copies);
    return collated ? Copies{times, 1} : Copies{1, times};
}

int Run(int argc, char** argv) {
    if (argc < 6 || argc > 7) {
        std::fputs("Usage: rastertoqx job-id user title copies options [file]\n", stderr);
        return kExitFailed;
    }
    char* end = nullptr;
    const unsigned long count = std::strtoul(argv[4], &end, 10);
    if (*argv[4] == '\0' || *end != '\0' || count == 0 || count > kMaxCopies) {
        std::fprintf(stderr, "ERROR: bad number of copies \"%s\"\n", argv[4]);
        return kExitFailed;
    }

    Input input;
    if (argc == 7) {
        input.fd = ::open(argv[6], O_RDONLY);
        if (input.fd < 0) {
            std::fprintf(stderr, "ERROR: cannot open the raster file: %s\n", std::strerror(errno));
            return kExitFailed;
        }
    }

    // The filter before (Ghostscript writes the raster a line at a time) goes on writing while
    // this one works on a batch of rows, and each read takes many lines; where the pipe cannot
    // be enlarged it is read as it is.
    struct stat in {};
    if (fstat(input.fd, &in) == 0 && S_ISFIFO(in.st_mode))
        fcntl(input.fd, F_SETPIPE_SZ, kPipeBytes);

    struct sigaction action {};
    action.sa_handler = OnTerm;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);

    cups_option_t* options = nullptr;
    int n = cupsParseOptions(argv[5], 0, &options);
    ppd_file_t* ppd = nullptr;
    if (const char* path = std::getenv("PPD")) {
        ppd = ppdOpenFile(path);
        if (!ppd)
            std::fprintf(stderr, "INFO: the PPD %s cannot be read; using the page headers\n", path);
    }
    if (ppd) {
        ppdMarkDefaults(ppd);
        cupsMarkOptions(ppd, n, options);
        WarnUnknownChoices(ppd, n, options);
    }
    if (!QueueHasMarkers()) {
        std::fprintf(stderr, "ATTR: marker-colors=%s marker-names=%s marker-types=%s\n",
                     kMarkerColours, kMarkerNames, kMarkerTypes);
    }

    const Copies copies = CopiesOf(count, n, options);
    Printer printer(ppd, n, options);
    int status = kExitOk;
    FILE* jobSpool = nullptr;
    try {
        if (copies.job > 1) {
            jobSpool = std::tmpfile();
            if (!jobSpool) throw Failure{"cannot spool the raster for the copies"};
            input.spool = jobSpool;
        }
        Raster raster(cupsRasterOpenIO(ReadInput, &input, CUPS_RASTER_READ), cupsRasterClose);
        if (!raster) throw Failure{"cannot read the raster stream"};
        printer.Stream(raster.get(), input, copies.page);
        for (unsigned copy = 1; jobSpool && copy < copies.job && !gCancelled; ++copy) {
            std::fflush(jobSpool);
            Input again;
            again.fd = fileno(jobSpool);
            ::lseek(again.fd, 0, SEEK_SET);
            Raster r(cupsRasterOpenIO(ReadInput, &again, CUPS_RASTER_READ), cupsRasterClose);
            if (!r) throw Failure{"cannot read the spooled raster"};
            printer.Stream(r.get(), again, 1);
        }
        printer.Finish();
    } catch (const Failure& f) {
        std::fprintf(stderr, "ERROR: %s\n", f.what.c_str());
        status = kExitFailed;
    } catch (const qxprint::Error& e) {
        std::fprintf(stderr, "ERROR: %s\n", OneLine(e).c_str());
        status = kExitFailed;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERROR: %s\n", e.what());
        status = kExitFailed;
    }
    if (status != kExitOk) {
        // The job so far is ended where it stands, so the printer does not wait inside a band.
        try {
            gCancelled = 1;
            printer.Abandon();
        } catch (...) {
        }
    } else if (!gCancelled) {
        std::fprintf(stderr, "INFO: %d %s printed%s%s\n", printer.pages(),
                     printer.pages() == 1 ? "page" : "pages", printer.change().empty() ? "" : "; ",
                     printer.change().c_str());
    }
    if (jobSpool) std::fclose(jobSpool);
    if (ppd) ppdClose(ppd);
    cupsFreeOptions(n, options);
    if (input.fd > 0) ::close(input.fd);
    return status;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
