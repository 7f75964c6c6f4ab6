#include "driver.h"

#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "icons.h"
#include "model.h"
#include "pages.h"
#include "qxcore/print.h"
#include "qxcore/printer_store.h"

namespace qxprinter {
namespace {

constexpr const char* kMakeAndModel = "QX Inkjet";
constexpr const char* kDeviceId = "MFG:QX;MDL:Inkjet;CMD:QX;";
constexpr int kPagesPerMinute = 6, kPagesPerMinuteColour = 4;

pappl_pr_driver_t gDrivers[] = {
    {kDriverName, kMakeAndModel, kDeviceId, nullptr},
};

// Job bytes go to the printer's device; a failed write ends the job.
class DeviceSink : public qxprint::ByteSink {
  public:
    explicit DeviceSink(pappl_device_t* device) : device_(device) {}
    void Write(const std::uint8_t* data, std::size_t size) override {
        if (size && papplDeviceWrite(device_, data, size) != static_cast<ssize_t>(size)) {
            throw qxprint::Error("the printer's device did not take the job's bytes");
        }
    }

  private:
    pappl_device_t* device_;
};

struct Job {
    explicit Job(pappl_device_t* device) : sink(device) {}
    DeviceSink sink;
    std::unique_ptr<qxprint::JobWriter> writer;
    qxprint::PageFormat page;
    int rows = 0;         // of the page, given so far
    bool inPage = false;  // a page has begun and not ended
};

// A page whose raster stopped early (a damaged or cut-off document): PAPPL ends it, and the
// job, as if it were whole.
void CheckWhole(pappl_job_t* job, const Job& j) {
    if (j.inPage && j.rows < j.page.height && !papplJobIsCanceled(job)) {
        throw qxprint::Error("the page ends after " + std::to_string(j.rows) + " of its " +
                             std::to_string(j.page.height) +
                             " lines: the document is damaged or was cut off");
    }
}

// Ends a job's writing before the callback returns: PAPPL does not call the end-of-job
// callback after a failed page or line and closes the device, so no writer thread may
// outlive the failing callback. A cancelled job is ended cleanly first.
void Abandon(pappl_job_t* job, bool cancel) {
    std::unique_ptr<Job> j(static_cast<Job*>(papplJobGetData(job)));
    papplJobSetData(job, nullptr);
    if (!j || !j->writer) return;
    if (cancel) {
        try {
            j->writer->Cancel();
        } catch (const std::exception& e) {
            papplLogJob(job, PAPPL_LOGLEVEL_WARN, "Cancelling: %s", e.what());
        }
    }
    j->writer.reset();
}

// Every callback catches what qxprint throws: the job ends with the reasons as its message,
// and its writer takes nothing more. A job cancelled meanwhile needs no message: the device
// refuses its bytes on purpose.
template <typename F>
bool Guard(pappl_job_t* job, F&& f) {
    std::string text;
    try {
        return f();
    } catch (const qxprint::Error& e) {
        text = e.what();
        for (const auto& r : e.reasons()) text += "; " + r;
    } catch (const std::exception& e) {
        text = e.what();
    }
    Abandon(job, false);
    if (!papplJobIsCanceled(job)) {
        papplJobSetMessage(job, "%s", text.c_str());
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", text.c_str());
    }
    return false;
}

int PointsToHundredths(unsigned points) {
    constexpr unsigned kHundredthsPerInch = 2540, kPointsPerInch = 72;
    return static_cast<int>(points * kHundredthsPerInch / kPointsPerInch);
}

Job* JobOf(pappl_job_t* job) { return static_cast<Job*>(papplJobGetData(job)); }

// The plan for the job's options, for the printer's stored values.
qxprint::Settings SettingsFor(pappl_job_t* job, const pappl_pr_options_t* o) {
    qxprint::Settings s = SettingsForOptions(
        *o, papplJobGetAttribute(job, "media") || papplJobGetAttribute(job, "media-col"));
    s.printer = StoreName(papplJobGetPrinter(job));
    return s;
}

// printer-resolution, when the job asks for one: the quality of the media that prints at that
// resolution, nearest to the quality print-quality chose.
void ApplyResolution(pappl_job_t* job, const pappl_pr_options_t* o, qxprint::Settings& s) {
    if (!papplJobGetAttribute(job, "printer-resolution") || !s.media || !s.quality) return;
    const Media* media = FindMedia(TheModel(), *s.media);
    if (!media) return;
    const int quality =
        QualityAt(*media, *s.quality, o->printer_resolution[0], o->printer_resolution[1]);
    if (quality != *s.quality) {
        s.quality = quality;
    } else if (ResolutionOf(*media, quality) !=
               std::pair{o->printer_resolution[0], o->printer_resolution[1]}) {
        papplLogJob(job, PAPPL_LOGLEVEL_WARN,
                    "The media offers no quality at %dx%d dpi; printing at the quality's own.",
                    o->printer_resolution[0], o->printer_resolution[1]);
    }
}

// The plan is made at the first page, when the raster's page size is known.
// print-rendering-intent onto the colour conversion's intent ("auto": perceptual).
qxprint::JobOptions OptionsFor(pappl_job_t* job) {
    qxprint::JobOptions o;
    if (ipp_attribute_t* a = papplJobGetAttribute(job, "print-rendering-intent")) {
        const std::string v = ippGetString(a, 0, nullptr) ? ippGetString(a, 0, nullptr) : "";
        if (v == "relative") o.intent = qxprint::Intent::Relative;
        if (v == "saturation") o.intent = qxprint::Intent::Saturation;
        if (v == "absolute") o.intent = qxprint::Intent::Absolute;
    }
    return o;
}

// Which table file the job's tone curves come from and which output profile its colours go
// through, as its state message (a client reads it with the job's attributes) and in the log
// with their places.
void SayColour(pappl_job_t* job, const qxprint::JobOptions& o) {
    const auto name = [](const std::string& file) { return file.substr(file.rfind('/') + 1); };
    std::string text = o.toneTableFile.empty()
                           ? "Printing without tone curves (no tone-table file)"
                           : "Printing with the tone curves of " + name(o.toneTableFile);
    if (!o.outputProfile.empty()) text += "; colours through " + name(o.outputProfile);
    papplJobSetMessage(job, "%s.", text.c_str());
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Tone curves: %s; output profile: %s.",
                o.toneTableFile.empty() ? "none" : o.toneTableFile.c_str(),
                o.outputProfile.empty() ? "the built-in separation" : o.outputProfile.c_str());
}

}  // namespace

bool Monochrome(const pappl_pr_options_t* o) {
    return (o->print_color_mode &
            (PAPPL_COLOR_MODE_MONOCHROME | PAPPL_COLOR_MODE_BI_LEVEL |
             PAPPL_COLOR_MODE_AUTO_MONOCHROME | PAPPL_COLOR_MODE_PROCESS_MONOCHROME)) != 0;
}

qxprint::Settings SettingsForOptions(const pappl_pr_options_t& options, bool paperAsked) {
    const pappl_pr_options_t* o = &options;
    const Model& m = TheModel();
    qxprint::Settings s;
    const Paper* paper = nullptr;
    if (!paperAsked) {
        // No paper asked for: the paper the document's pages are made for, if the printer has it.
        paper = PaperFor(m, {}, PointsToHundredths(o->header.PageSize[0]),
                         PointsToHundredths(o->header.PageSize[1]));
    }
    if (!paper) paper = PaperFor(m, o->media.size_name, o->media.size_width, o->media.size_length);
    if (!paper) {
        throw qxprint::Error(std::string("the printer has no paper of the size ") +
                             o->media.size_name);
    }
    s.paper = paper->code;
    const Media* media = FindMedia(m, m.defaultMedia);
    if (o->media.type[0]) {
        auto code = qxprint::CodeFor(qxprint::ChoiceKind::Media, o->media.type);
        if (!code || !FindMedia(m, *code)) {
            throw qxprint::Error(std::string("the printer has no media type ") + o->media.type);
        }
        media = FindMedia(m, *code);
    }
    if (media) {
        s.media = media->code;
        s.quality = QualityFor(*media, o->print_quality);
    }
    s.borderless = o->media.left_margin == 0 && o->media.right_margin == 0 &&
                   o->media.top_margin == 0 && o->media.bottom_margin == 0;
    s.monochrome = Monochrome(o);
    return s;
}

// A grey document makes the job's plan a black-ink one, as a grey document is meant to print.
std::shared_ptr<const qxprint::Plan> PlanFor(pappl_job_t* job, const pappl_pr_options_t* options,
                                             bool grey) {
    qxprint::Settings s = SettingsFor(job, options);
    ApplyResolution(job, options, s);
    s.monochrome = s.monochrome || grey;
    return qxprint::MakePlan(s);
}

namespace {

// The job's writer, made for the job's options when its first page begins.
qxprint::JobWriter& WriterFor(pappl_job_t* job, const pappl_pr_options_t* options, Job& j,
                              bool grey) {
    if (!j.writer) {
        const auto plan = PlanFor(job, options, grey);
        qxprint::JobOptions o = OptionsFor(job);
        o.toneTableFile = ToneTableFileFor(papplJobGetPrinter(job), *plan);
        o.outputProfile = OutputProfileFor(papplJobGetPrinter(job), *plan);
        SayColour(job, o);
        j.writer = std::make_unique<qxprint::JobWriter>(plan, j.sink, o);
    }
    return *j.writer;
}

}  // namespace

bool StartJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device) {
    return Guard(job, [&] {
        papplJobSetData(job, new Job(device));
        return true;
    });
}

bool WriteDocument(pappl_job_t* job, pappl_pr_options_t* options,
                   const std::function<void(const WriterSource& writer)>& write) {
    return Guard(job, [&] {
        Job* j = JobOf(job);
        if (!j) return false;
        write([&](bool grey) -> qxprint::JobWriter& { return WriterFor(job, options, *j, grey); });
        return true;
    });
}

namespace {

bool StartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned) {
    return Guard(job, [&] {
        Job* j = JobOf(job);
        if (!j) return false;
        const auto& h = options->header;
        const bool grey = h.cupsBitsPerPixel == 8 && h.cupsNumColors == 1;
        WriterFor(job, options, *j, grey);
        j->rows = 0;
        qxprint::PageFormat& f = j->page;
        f = {};
        f.width = static_cast<int>(h.cupsWidth);
        f.height = static_cast<int>(h.cupsHeight);
        f.xdpi = h.HWResolution[0];
        f.ydpi = h.HWResolution[1];
        f.scaling = qxprint::Scaling::Sheet;
        // PAPPL hands every page over in the raster type it chose from those advertised.
        if (grey) {
            f.format = qxprint::PixelFormat::Gray8;
        } else if (h.cupsBitsPerPixel == 24 && h.cupsNumColors == 3) {
            f.format = qxprint::PixelFormat::Rgb8;
        } else {
            throw qxprint::Error("the page's raster format (" + std::to_string(h.cupsBitsPerPixel) +
                                 " bits per pixel) is not one the printer takes");
        }
        papplLogJob(job, PAPPL_LOGLEVEL_DEBUG,
                    "Page raster %ux%u, %u bits per pixel, %u bytes per line, colour space %d",
                    h.cupsWidth, h.cupsHeight, h.cupsBitsPerPixel, h.cupsBytesPerLine,
                    static_cast<int>(h.cupsColorSpace));
        j->writer->BeginPage(f);
        j->inPage = true;
        return true;
    });
}

bool WriteLine(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned,
               const unsigned char* line) {
    return Guard(job, [&] {
        Job* j = JobOf(job);
        if (!j || !j->writer) return false;
        if (papplJobIsCanceled(job)) {
            Abandon(job, true);
            return false;
        }
        j->writer->WriteRows(line, 1, options->header.cupsBytesPerLine);
        ++j->rows;
        return true;
    });
}

bool EndPage(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device, unsigned) {
    return Guard(job, [&] {
        Job* j = JobOf(job);
        if (!j || !j->writer) return false;
        CheckWhole(job, *j);
        j->inPage = false;
        j->writer->EndPage();
        papplDeviceFlush(device);
        return true;
    });
}

}  // namespace

bool EndJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device) {
    std::unique_ptr<Job> j(JobOf(job));
    papplJobSetData(job, nullptr);
    if (!j) return false;
    if (!j->writer) return true;  // no page
    return Guard(job, [&] {
        CheckWhole(job, *j);
        if (papplJobIsCanceled(job)) {
            j->writer->Cancel();
        } else {
            j->writer->EndJob();
        }
        papplDeviceFlush(device);
        return true;
    });
}

namespace {

bool RefuseFile(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*) {
    papplJobSetMessage(job, "The document's format is not one the printer knows.");
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The document's format (%s) is not one it prints.",
                papplJobGetFormat(job));
    return false;
}

void Identify(pappl_printer_t* printer, pappl_identify_actions_t, const char* message) {
    const std::string text = message && *message ? message : "Identify-Printer";
    papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify: %s", text.c_str());
    SetIdentifyMessage(printer, text);
}

void FillMedia(pappl_media_col_t& col, const Paper& p, const Media* media) {
    col = {};
    col.left_margin = col.right_margin = TheModel().marginLeftRight;
    col.top_margin = col.bottom_margin = TheModel().marginBottomTop;
    col.size_width = p.width;
    col.size_length = p.length;
    std::snprintf(col.size_name, sizeof col.size_name, "%s", p.keyword.c_str());
    std::snprintf(col.source, sizeof col.source, "%s", kMediaSource);
    if (media) std::snprintf(col.type, sizeof col.type, "%s", media->keyword.c_str());
}

std::string gStringsUri;

// The printer attributes PAPPL does not make from the driver data.
void AddAttributes(ipp_t* attrs) {
    if (!gStringsUri.empty()) {
        ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_LANGUAGE,
                     "printer-strings-languages-supported", nullptr, "en");
        ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_URI, "printer-strings-uri", nullptr,
                     gStringsUri.c_str());
    }
    ippAddBoolean(attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back", nullptr,
                 "normal");
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr,
                 "auto");
    static const char* const kIntents[] = {"auto", "perceptual", "relative", "saturation",
                                           "absolute"};
    ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported",
                  static_cast<int>(std::size(kIntents)), nullptr, kIntents);
    // Page overrides: only the members that say which documents and pages an override is for,
    // and no Job Template attribute, so a client learns that no attribute can be overridden.
    static const char* const kOverrides[] = {"document-number", "pages"};
    ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "overrides-supported",
                  static_cast<int>(std::size(kOverrides)), nullptr, kOverrides);
}

}  // namespace

int DriverCount() { return static_cast<int>(std::size(gDrivers)); }
pappl_pr_driver_t* Drivers() { return gDrivers; }

std::string StoreName(pappl_printer_t* printer) {
    std::string name = printer ? papplPrinterGetName(printer) : "";
    for (char& c : name) {
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
    }
    if (name.empty() || name.front() == '.') name = "qx-" + name;
    return name;
}

bool DriverCallback(pappl_system_t* system, const char* driverName, const char*, const char*,
                    pappl_pr_driver_data_t* d, ipp_t** attrs, void*) {
    if (!driverName || std::strcmp(driverName, kDriverName) != 0) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "No driver named \"%s\".",
                 driverName ? driverName : "");
        return false;
    }
    const Model* model = nullptr;
    try {
        model = &TheModel();
    } catch (const std::exception& e) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "The model database: %s", e.what());
        return false;
    }
    const Model& m = *model;

    d->rstartjob_cb = StartJob;
    d->rstartpage_cb = StartPage;
    d->rwriteline_cb = WriteLine;
    d->rendpage_cb = EndPage;
    d->rendjob_cb = EndJob;
    d->printfile_cb = RefuseFile;
    d->format = kDriverFormat;

    std::snprintf(d->make_and_model, sizeof d->make_and_model, "%s", kMakeAndModel);
    d->ppm = kPagesPerMinute;
    d->ppm_color = kPagesPerMinuteColour;
    d->kind = PAPPL_KIND_DOCUMENT | PAPPL_KIND_PHOTO | PAPPL_KIND_ENVELOPE;
    d->input_face_up = false;
    d->output_face_up = true;
    d->orient_default = IPP_ORIENT_PORTRAIT;
    d->color_supported =
        PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_COLOR | PAPPL_COLOR_MODE_MONOCHROME;
    d->color_default = PAPPL_COLOR_MODE_COLOR;
    d->content_default = PAPPL_CONTENT_AUTO;
    d->quality_default = IPP_QUALITY_NORMAL;
    d->scaling_default = PAPPL_SCALING_AUTO;
    // Not black_1: PAPPL 1.3 scales 1-bit pages to the printer's resolution wrongly (eight
    // pixels taken for one byte, the page squeezed into an eighth of its width).
    d->raster_types = PAPPL_PWG_RASTER_TYPE_SGRAY_8 | PAPPL_PWG_RASTER_TYPE_SRGB_8;
    d->force_raster_type = PAPPL_PWG_RASTER_TYPE_NONE;
    d->duplex = PAPPL_DUPLEX_NONE;
    d->sides_supported = PAPPL_SIDES_ONE_SIDED;
    d->sides_default = PAPPL_SIDES_ONE_SIDED;
    d->finishings = PAPPL_FINISHINGS_NONE;

    d->num_resolution = static_cast<int>(m.resolutions.size());
    for (int i = 0; i < d->num_resolution; ++i) {
        d->x_resolution[i] = m.resolutions[i].first;
        d->y_resolution[i] = m.resolutions[i].second;
    }
    d->x_default = m.defaultResolution.first;
    d->y_default = m.defaultResolution.second;

    d->borderless = m.borderless;
    d->left_right = m.marginLeftRight;
    d->bottom_top = m.marginBottomTop;
    d->num_media = 0;
    for (const auto& p : m.papers) {
        if (d->num_media < PAPPL_MAX_MEDIA) d->media[d->num_media++] = p.keyword.c_str();
    }
    d->num_source = 1;
    d->source[0] = kMediaSource;
    d->num_type = 0;
    for (const auto& x : m.media) {
        if (d->num_type < PAPPL_MAX_TYPE) d->type[d->num_type++] = x.keyword.c_str();
    }
    const Paper* paper = FindPaper(m, m.defaultPaper);
    if (!paper) paper = &m.papers.front();
    FillMedia(d->media_default, *paper, FindMedia(m, m.defaultMedia));
    d->media_ready[0] = d->media_default;
    // The printer has no panel or light: Identify-Printer shows its message on the status page.
    d->identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
    d->identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
    d->identify_cb = Identify;
    // Icons of the application's own at the sizes PAPPL gives (small, medium, large).
    constexpr int kIconSizes[] = {48, 128, 512};
    for (std::size_t i = 0; i < std::size(kIconSizes) && i < std::size(d->icons); ++i) {
        const auto& png = Icon(kIconSizes[i]);
        d->icons[i].data = png.data();
        d->icons[i].datalen = png.size();
    }
    // The ink: four cartridges whose levels the printer does not report.
    d->has_supplies = true;
    if (attrs) {
        if (!*attrs) *attrs = ippNew();
        AddAttributes(*attrs);
    }
    return true;
}

void SetStringsUri(const std::string& uri) { gStringsUri = uri; }

void RefreshDriverAttributes(pappl_printer_t* printer) {
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(printer, &data);
    ipp_t* attrs = ippNew();
    AddAttributes(attrs);
    papplPrinterSetDriverData(printer, &data, attrs);
    ippDelete(attrs);
}

const char* AutoAddCallback(const char*, const char*, const char* deviceId, void*) {
    if (!deviceId) return nullptr;
    // The printer's IEEE 1284 id names its command set.
    return std::strstr(deviceId, "CMD:QX") ? kDriverName : nullptr;
}

}  // namespace qxprinter
