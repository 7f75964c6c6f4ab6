// The job plan: the caller's settings checked against what the model database offers, asked
// the way the driver's own components ask it, then the command items around the raster part
// and the raster set-up (JobSettings) from the colour record set.
#include "plan.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "qxcore/modelbase_items.h"
#include "qxcore/printer_store.h"
#include "qxcore/rasterout_table.h"

namespace qxprint {
namespace {

using db::Answer;
using db::Ask;
using db::Database;
using db::ListEntry;
using db::QueryOptions;

// One more than the highest index in use: options 0 to 82 make 83 slots. DefaultOptions reserves
// them all at once, so a query built on it hands the database at least that many integers, unset
// ones being 0.
constexpr int kIntOptions = 83;  // item 4126 reads up to option 81, item 4158 option 82
constexpr int kColourWithoutRecords = 3, kColourSameMode = 1;
constexpr double kMmPerInch = 25.4;

// Item 4126 is the JobSettings record: its four colour records fall on these fields.
static_assert(sizeof(JobSettings) == 192);
// RasterSetUp copies the item's bytes straight over the struct, so a field that moved would
// silently take a neighbouring value. These checks stop the build instead.
static_assert(offsetof(JobSettings, mediaCode) == 2);        // table A, value 1: media number
static_assert(offsetof(JobSettings, depthFlag) == 14);       // table A, value 7: flag
static_assert(offsetof(JobSettings, delayOffFlag1) == 16);   // table A, value 8: option 9
static_assert(offsetof(JobSettings, resolution) == 18);      // table A, value 9: resolution
static_assert(offsetof(JobSettings, continuousFlag) == 26);  // table A, value 13: 2
static_assert(offsetof(JobSettings, qualityCode) == 94);     // table C (at 88), value 3
static_assert(offsetof(JobSettings, pageLength) == 100);     // table C, second 32-bit value
static_assert(offsetof(JobSettings, delayOffFlag2) == 106);  // table C, flag
static_assert(offsetof(JobSettings, moduleHandle) == 148);   // table D (at 124): zero

// For items the plan cannot do without: a failed answer becomes an Error that names the item and
// the return code, so callers use the bytes without testing. It does not check the size, which is
// left to the caller.
Answer Need(std::uint32_t item, const QueryOptions& options, const char* what) {
    Answer a = Ask(Database::Drv, item, options);
    if (!a.ok()) {
        throw Error(std::string("the database gives no ") + what + " (Drv item " +
                    std::to_string(item) + ": " + db::ReturnCodeName(a.code) + ")");
    }
    return a;
}

// Unlike Need, a failed query is not an error here: it gives an empty list, Offers then finds
// nothing in it, and the choice is refused with "none" as its alternatives.
std::vector<ListEntry> List(std::uint32_t item, const QueryOptions& options) {
    Answer a = Ask(Database::Drv, item, options);
    return a.ok() ? db::ReadList(a.bytes) : std::vector<ListEntry>{};
}

bool Offers(const std::vector<ListEntry>& list, int value) {
    return std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.value == value; });
}

// The first entry with a non-zero mark is the default. With no marked entry the caller leaves the
// option as the driver's defaults set it.
std::optional<int> DefaultOf(const std::vector<ListEntry>& list) {
    for (const auto& e : list) {
        if (e.mark() != 0) return e.value;
    }
    return std::nullopt;
}

// A code as a person reads it: its name when the names table has one.
std::string Named(ChoiceKind kind, int code) {
    const NamedChoice* c = ChoiceFor(kind, code);
    return c ? c->name + " (" + std::to_string(code) + ")" : std::to_string(code);
}

std::string Values(ChoiceKind kind, const std::vector<ListEntry>& list) {
    std::string out;
    for (const auto& e : list) out += (out.empty() ? "" : ", ") + Named(kind, e.value);
    return out.empty() ? "none" : out;
}

void Append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Why a printer name names no printer of the printer-data store, if it does not.
std::optional<std::string> PrinterNameProblem(const std::string& name) {
    const std::string quoted = "printer \"" + name + "\"";
    // The name must not be empty, since front() needs a character; Refusals calls this only for a
    // named printer.
    if (name.front() == '.') return quoted + ": a printer name may not start with '.'";
    // Read as unsigned, so the bytes of a multi-byte UTF-8 character (0x80 and up) do not turn
    // negative and fall below 0x20.
    for (unsigned char c : name) {
        if (c == '/' || c == '\\') return quoted + ": a printer name may not hold '/' or '\\'";
        if (c < 0x20 || c == 0x7F)
            return quoted + ": a printer name may not hold control characters";
    }
    char path[qxstore::kMaxPath];
    if (!qxstore::PrinterPathUtf8(name.c_str(), path, sizeof path)) {
        return quoted + ": the name is not UTF-8 or too long for a printer file";
    }
    if (!qxstore::PrinterExists(path)) {
        return quoted + " is not in the printer-data store (" + qxstore::StoreDirectory() + ")";
    }
    return std::nullopt;
}

// Step 1: the caller's paper, media and borderless choice over the driver's defaults.
void ApplyChoices(const Settings& s, QueryOptions& o) {
    o.SetInt(QX_OPT_PAPER,
             s.paper.value_or(QX_PAPER_A4));  // option 28 has no default in the database
    // The size is written whatever the paper is; Refusals afterwards rejects a size without the
    // user-defined paper, and that paper without a size.
    if (s.customSize) {
        o.SetInt(QX_OPT_USER_WIDTH, s.customSize->first);
        o.SetInt(QX_OPT_USER_LENGTH, s.customSize->second);
    }
    // An unset media keeps the driver's default, whereas borderless is written either way, so the
    // caller's false overrides a default of 1.
    if (s.media) o.SetInt(QX_OPT_MEDIA, *s.media);
    o.SetInt(QX_OPT_BORDERLESS, s.borderless ? 1 : 0);
}

// Step 2: every choice the database does not offer, together. Quality and colour lists
// depend on the media, so they are checked whenever the media is offered.
std::vector<std::string> Refusals(const Settings& s, QueryOptions& o) {
    // The options are changed here, not just read: the quality and colour, given or default, are
    // stored in them as they are settled. The order media, quality, colour matters, because each
    // list is asked with the options chosen before it.
    std::vector<std::string> refused;
    const int paper = o.Int(QX_OPT_PAPER), media = o.Int(QX_OPT_MEDIA);
    auto papers = List(QX_DRV_PAPER_LIST, o);
    // Two lists tell two failures apart: a paper found only in the full list is known but not
    // printable, one in neither is unknown.
    if (!Offers(papers, paper)) {
        refused.push_back("paper " + Named(ChoiceKind::Paper, paper) +
                          (Offers(List(QX_DRV_ALL_PAPERS, o), paper)
                               ? " can be named but not printed"
                               : " is not known") +
                          " (printable: " + Values(ChoiceKind::Paper, papers) + ")");
    }
    if (paper == QX_PAPER_USER_SIZE && !s.customSize) {
        refused.push_back("paper " + std::to_string(QX_PAPER_USER_SIZE) +
                          " (user-defined) needs a custom size WIDTH,LENGTH");
    }
    if (paper != QX_PAPER_USER_SIZE && s.customSize) {
        refused.push_back("a custom size goes with the user-defined paper size (" +
                          std::to_string(QX_PAPER_USER_SIZE) + ")");
    }
    if (!s.printer.empty()) {
        if (auto why = PrinterNameProblem(s.printer)) refused.push_back(*why);
    }
    auto medias = List(QX_DRV_MEDIA_LIST, o);
    const bool mediaOffered = Offers(medias, media);
    if (!mediaOffered) {
        refused.push_back("media " + Named(ChoiceKind::Media, media) + " is not offered (" +
                          Values(ChoiceKind::Media, medias) + ")");
    }
    // The choices list is asked with the media in force, so it is consulted only for an offered
    // media; otherwise one bad media would be reported twice. The paper check stands on its own
    // and can add a second refusal.
    if (s.borderless) {
        if (mediaOffered && !Offers(List(QX_DRV_BORDERLESS_CHOICES, o), 1)) {
            refused.push_back("media " + Named(ChoiceKind::Media, media) +
                              " does not allow borderless printing");
        }
        auto borderlessPapers = List(QX_DRV_BORDERLESS_PAPERS, o);
        if (!Offers(borderlessPapers, paper)) {
            refused.push_back("paper " + Named(ChoiceKind::Paper, paper) +
                              " does not allow borderless printing (" +
                              Values(ChoiceKind::Paper, borderlessPapers) + ")");
        }
    }
    // Quality and colour stay unsettled on this path, which does no harm: the list already holds
    // the media's refusal, and MakePlan throws on it.
    if (!mediaOffered) return refused;
    auto qualities = List(QX_DRV_QUALITY_LIST, o);
    // The wanted quality is stored before it is checked, so the test and the message below both
    // read it from the options, whether it came from the caller, the marked default or the
    // driver's defaults.
    if (s.quality) {
        o.SetInt(QX_OPT_QUALITY, *s.quality);
    } else if (auto d = DefaultOf(qualities)) {
        o.SetInt(QX_OPT_QUALITY, *d);
    }
    if (!Offers(qualities, o.Int(QX_OPT_QUALITY))) {
        refused.push_back("quality " + Named(ChoiceKind::Quality, o.Int(QX_OPT_QUALITY)) +
                          " is not offered for media " + Named(ChoiceKind::Media, media) +
                          (s.borderless ? " borderless" : "") + " (" +
                          Values(ChoiceKind::Quality, qualities) + ")");
        return refused;  // the colour settings depend on the quality
    }
    // Asked only now that the quality is in the options, as the list answers for the media and
    // quality together.
    auto colours = List(QX_DRV_COLOUR_LIST, o);
    if (s.colour) {
        o.SetInt(QX_OPT_COLOUR, *s.colour);
    } else if (auto d = DefaultOf(colours)) {
        o.SetInt(QX_OPT_COLOUR, *d);
    }
    if (!Offers(colours, o.Int(QX_OPT_COLOUR))) {
        refused.push_back("colour setting " + Named(ChoiceKind::Colour, o.Int(QX_OPT_COLOUR)) +
                          " is not offered here (" + Values(ChoiceKind::Colour, colours) + ")");
    }
    return refused;
}

// Step 3: the command items around the raster part.
void CommandItems(const Settings& s, Plan& plan) {
    const QueryOptions& o = plan.options;
    // The bytes are kept in sending order: the reset comes first, then the job start commands, and
    // JobStartBytes puts the page set-up after both.
    Append(plan.jobStart, Need(QX_DRV_RESET, o, "reset command").bytes);
    if (!s.printer.empty()) {
        // Ask rather than Need, so that the message can name the printer and its store. The query
        // relies on MakePlan having put the printer's name into the options already.
        Answer start = Ask(Database::Drv, QX_DRV_JOB_START, o);
        if (!start.ok()) {
            throw Error("the job start commands (Drv item 4120) need the printer \"" + s.printer +
                        "\" in the printer-data store: " + db::ReturnCodeName(start.code));
        }
        Append(plan.jobStart, start.bytes);
    } else {
        plan.summary.notes.push_back(
            "no printer named: the clock and port-mode blocks (Drv item 4120) are left out");
    }
    plan.pageSetup = Need(QX_DRV_PAGE_SETUP, o, "page set-up commands").bytes;
    plan.pageEnd = Need(QX_DRV_PAGE_END, o, "page end commands").bytes;
    // The end of the job is three items in this order: job end, print off, then the same reset
    // that opened the job.
    Append(plan.jobEnd, Need(QX_DRV_JOB_END, o, "job end command").bytes);
    Append(plan.jobEnd, Need(QX_DRV_PRINT_OFF, o, "job end command").bytes);
    Append(plan.jobEnd, Need(QX_DRV_RESET, o, "reset command").bytes);
}

// Step 4: the printable area, as the page-format command of the set-up tells the printer
// (item 4181 holds that command's figures).
void PrintableArea(Plan& plan) {
    const QueryOptions& o = plan.options;
    PlanSummary& sum = plan.summary;
    std::vector<std::int32_t> format =
        db::ReadNumbers(Need(QX_DRV_PAGE_FORMAT_DOTS, o, "page format").bytes);
    // The figures are taken by position below, so a reply of another length is refused rather than
    // read past its end or out of step.
    if (format.size() != 6) throw Error("Drv item 4181 is not the six figures of a page format");
    const std::int32_t left = format[0], top = format[1], printableWidth = format[2],
                       printableLength = format[3], paperWidth = format[4], paperLength = format[5];
    std::vector<std::int32_t> res = db::ReadNumbers(Need(QX_DRV_RESOLUTION, o, "resolution").bytes);
    if (res.size() != 2 || res[0] <= 0 || res[1] <= 0) {
        throw Error("Drv item 4104 is not a resolution pair");
    }
    sum.xdpi = res[0];
    sum.ydpi = res[1];
    // Page-format dots become printer pixels, multiplied before dividing so that only the final
    // result is rounded down. A printable width of exactly QX_PAGE_FORMAT_DPI dots, for example,
    // gives xdpi pixels.
    sum.width = static_cast<int>(long{printableWidth} * res[0] / QX_PAGE_FORMAT_DPI);
    sum.height = static_cast<int>(long{printableLength} * res[1] / QX_PAGE_FORMAT_DPI);
    // Tested after scaling, so an area so narrow that it rounds down to no pixels is refused as
    // well.
    if (sum.width <= 0 || sum.height <= 0 || sum.width > 32767) {
        throw Error("the printable area of this paper is out of range");
    }
    // The sheet and margins are measured in page-format dots, not printer pixels, so the
    // resolution plays no part: QX_PAGE_FORMAT_DPI dots are 25.4 mm at every quality.
    const double mmPerDot = kMmPerInch / static_cast<double>(QX_PAGE_FORMAT_DPI);
    sum.sheetWidthMm = paperWidth * mmPerDot;
    sum.sheetLengthMm = paperLength * mmPerDot;
    sum.marginLeftMm = left * mmPerDot;
    sum.marginTopMm = top * mmPerDot;
}

// Step 5: the raster set-up. Item 4126 is the JobSettings record. Colour setting 3 prints in
// the same print mode as 1 (the print-mode table) but has no colour records of its own.
void RasterSetUp(const Settings& s, Plan& plan) {
    const QueryOptions& o = plan.options;
    // The fallback below changes the colour setting in this copy only. The plan's own options keep
    // setting 3, which the summary reports and the later queries use.
    QueryOptions recordOptions = o;
    Answer records = Ask(Database::Drv, QX_DRV_COLOUR_RECORDS, recordOptions);
    // Only "no value" leads to the fallback; another return code goes on to the error below, so a
    // real failure is not hidden behind the records of setting 1.
    if (records.code == DB_NO_VALUE && o.Int(QX_OPT_COLOUR) == kColourWithoutRecords) {
        recordOptions.SetInt(QX_OPT_COLOUR, kColourSameMode);
        records = Ask(Database::Drv, QX_DRV_COLOUR_RECORDS, recordOptions);
        plan.summary.notes.push_back(
            "colour setting 3 has no colour record set; the raster set-up uses "
            "that of colour setting 1 (the same print mode)");
    }
    // The size must match exactly, since the copy below takes sizeof(JobSettings), 192 bytes, from
    // the answer whatever its length.
    if (!records.ok() || records.bytes.size() != sizeof(JobSettings)) {
        throw Error("the database gives no colour record set (Drv item 4126: " +
                    db::ReturnCodeName(records.code) + ")");
    }
    std::memcpy(&plan.settings, records.bytes.data(), sizeof(JobSettings));
    // A cross-check on the layout: the record's resolution must agree with the one asked for
    // separately. The summary's ydpi comes from PrintableArea, which therefore has to run first.
    if (plan.settings.resolution != plan.summary.ydpi) {
        throw Error("item 4126 does not read as the job settings: its resolution " +
                    std::to_string(plan.settings.resolution) + " differs from item 4104's " +
                    std::to_string(plan.summary.ydpi));
    }
    // What only the caller knows: the module (the library's own table) and the page length.
    plan.settings.moduleHandle = 1;
    // A custom size gives its second figure, the length; otherwise the second of the paper's two
    // numbers is used. If the reply is not a pair, the length from the colour records stays.
    if (s.customSize) {
        plan.settings.pageLength = s.customSize->second;
    } else {
        std::vector<std::int32_t> size =
            db::ReadNumbers(Need(QX_DRV_PAPER_SIZE, o, "paper size").bytes);
        if (size.size() == 2) plan.settings.pageLength = size[1];
    }
    std::vector<std::int32_t> model = db::ReadNumbers(Need(QX_DRV_MODEL_ID, o, "model id").bytes);
    if (model.size() != 1) throw Error("Drv item 4157 is not one model id");
    plan.modelId = static_cast<std::int16_t>(model[0]);
    // Left until last because it reads the settings that were copied in above; it also fills the
    // summary's ring size and band height.
    plan.summary.planes =
        detail::PlaneSetupFor(plan.settings, &plan.summary.ringSize, &plan.summary.bandHeight);
}

}  // namespace

namespace detail {

// Seven fields of the settings select the set-up, and the result is split into bits and pattern
// mode for each plane. Either pointer may be null when the caller wants only the planes.
std::array<PlaneSetup, 4> PlaneSetupFor(const JobSettings& s, int* ringSize, int* bandHeight) {
    const qxro::resource::SetUpChoice choice = qxro::resource::ChooseSetUp(
        qxro::resource::kQxTable.data(), {s.qualityCode, s.mediaCode, s.depthFlag, s.delayOffFlag1,
                                          s.delayOffFlag2, s.continuousFlag, s.resolution});
    std::array<PlaneSetup, 4> planes;
    for (int p = 0; p < 4; ++p) planes[p] = {choice.bits[p], choice.patternMode[p]};
    if (ringSize) *ringSize = choice.ringSize;
    if (bandHeight) *bandHeight = choice.bandHeight;
    return planes;
}

db::QueryOptions DefaultOptions() {
    QueryOptions o;
    // Room is made before the first query, so even the question for the defaults goes out with all
    // 83 options, each still 0.
    o.ReserveInts(kIntOptions);
    // The driver's defaults: pairs of an option index and its value.
    std::vector<std::int32_t> defaults =
        db::ReadNumbers(Need(QX_DRV_OPTION_DEFAULTS, o, "option defaults").bytes);
    // Numbers are taken two at a time and an odd last one is ignored. Pairs with an index outside
    // 0 to 82 are skipped: 5, 2, 90, 1 sets option 5 to 2 and drops the pair for 90.
    for (std::size_t i = 0; i + 1 < defaults.size(); i += 2) {
        if (defaults[i] >= 0 && defaults[i] < kIntOptions) o.SetInt(defaults[i], defaults[i + 1]);
    }
    o.SetInt(QX_OPT_PAPER, QX_PAPER_A4);
    return o;
}

}  // namespace detail

// The steps depend on each other: defaults, then choices, then refusals, which settle quality and
// colour, and only then the items built from those options. An Error from one of them leaves no
// half-made plan, as the plan is returned only at the end.
std::shared_ptr<const Plan> MakePlan(const Settings& settings) {
    auto plan = std::make_shared<Plan>();
    plan->monochrome = settings.monochrome;
    // A reference into the plan, so each step that changes the options changes the ones the plan
    // keeps.
    QueryOptions& o = plan->options;
    o = detail::DefaultOptions();
    for (std::int32_t v :
         db::ReadNumbers(Need(QX_DRV_SETTING_OPTIONS, o, "print setting list").bytes)) {
        plan->settingIndices.push_back(v);
    }
    ApplyChoices(settings, o);
    std::vector<std::string> refused = Refusals(settings, o);
    // All refusals are reported in one Error, as text and as a list, so a caller can correct
    // several settings at once.
    if (!refused.empty()) {
        std::string text = "the database does not offer these settings:";
        for (const auto& r : refused) text += "\n  " + r;
        throw Error(text, refused);
    }
    // Set only after Refusals has checked the name, so the list queries above run without a
    // printer.
    if (!settings.printer.empty()) o.SetPrinter(settings.printer);
    CommandItems(settings, *plan);
    PrintableArea(*plan);
    RasterSetUp(settings, *plan);

    PlanSummary& sum = plan->summary;
    // Read back from the options rather than from the caller's settings, so the summary shows the
    // defaults that filled the gaps.
    sum.paper = o.Int(QX_OPT_PAPER);
    sum.media = o.Int(QX_OPT_MEDIA);
    sum.quality = o.Int(QX_OPT_QUALITY);
    sum.colour = o.Int(QX_OPT_COLOUR);
    sum.borderless = o.Int(QX_OPT_BORDERLESS) != 0;
    sum.monochrome = settings.monochrome;
    // The indices were collected before the choices were applied; their values are looked up only
    // now, when they are final.
    for (int index : plan->settingIndices) sum.settings.emplace_back(index, o.Int(index));
    return plan;
}

PlanSummary Describe(const Plan& plan) { return plan.summary; }

std::vector<std::uint8_t> JobStartBytes(const Plan& plan) {
    std::vector<std::uint8_t> bytes = plan.jobStart;
    bytes.insert(bytes.end(), plan.pageSetup.begin(), plan.pageSetup.end());
    return bytes;
}

}  // namespace qxprint
