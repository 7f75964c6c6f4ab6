/*
 * Turns the user's print choices into a JobPlan: the command bytes around the raster data, the
 * printable size in pixels and the set-up of the four planes. MakeJobPlan does this by asking
 * numbered items of the Drv database, passing a set of options that it fills in as it goes. The
 * order matters, because each answer is asked for with the options set so far: defaults first,
 * then the user's choices, then the checks, and only then the commands. Settings that are not
 * offered are gathered into one error, while a missing required item ends the work at once.
 */
#include "jobplan.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>

#include "error.h"
#include "resource/qxtable.h"

namespace qxtool {
namespace {

// Drv items the plan reads.
constexpr std::uint32_t kPaperSize = 4099, kResolution = 4104;
constexpr std::uint32_t kSettingIndices = 4107, kMediaList = 4110, kPaperList = 4112;
constexpr std::uint32_t kAllPapers = 4113, kColourList = 4116, kQualityList = 4118;
constexpr std::uint32_t kJobStart = 4120, kPageSetup = 4121, kJobEndQ = 4122, kReset = 4123;
constexpr std::uint32_t kJobEndB = 4124, kPageEnd = 4125, kColourRecords = 4126;
constexpr std::uint32_t kOptionDefaults = 4131, kModelId = 4157, kBorderlessChoices = 4173;
constexpr std::uint32_t kBorderlessPapers = 4180;

// Integer options.
constexpr int kOptPaper = 28, kOptMedia = 5, kOptQuality = 8, kOptColour = 6, kOptBorderless = 81;
constexpr int kOptCustomWidth = 29, kOptCustomLength = 30;
constexpr int kIntOptions = 83;  // item 4126 reads up to option 81, item 4158 option 82

// Item 4126 is the JobSettings record: its four colour records fall on these fields.
static_assert(sizeof(JobSettings) == 192);
// MakeJobPlan copies the database's bytes straight over the record, so a field that moved would
// silently read the wrong value; these checks stop the build instead.
static_assert(offsetof(JobSettings, mediaCode) == 2);        // table A, value 1: media number
static_assert(offsetof(JobSettings, depthFlag) == 14);       // table A, value 7: flag
static_assert(offsetof(JobSettings, delayOffFlag1) == 16);   // table A, value 8: option 9
static_assert(offsetof(JobSettings, resolution) == 18);      // table A, value 9: resolution
static_assert(offsetof(JobSettings, continuousFlag) == 26);  // table A, value 13: 2
static_assert(offsetof(JobSettings, qualityCode) == 94);     // table C (at 88), value 3
static_assert(offsetof(JobSettings, pageLength) == 100);     // table C, second 32-bit value
static_assert(offsetof(JobSettings, delayOffFlag2) == 106);  // table C, flag
static_assert(offsetof(JobSettings, moduleHandle) == 148);   // table D (at 124): zero

// For items the plan cannot do without: a failed answer becomes a ToolError that names the item
// and the return code.
Answer Need(std::uint32_t item, const QueryOptions& options, const char* what) {
    Answer a = Ask(Database::Drv, item, options);
    if (!a.ok()) {
        throw ToolError(std::string("the database gives no ") + what + " (Drv item " +
                        std::to_string(item) + ": " + ReturnCodeName(a.code) + ")");
    }
    return a;
}

// A failed answer counts as an empty list, so the setting checked against it is reported as not
// offered instead of ending the run here.
std::vector<ListEntry> List(std::uint32_t item, const QueryOptions& options) {
    Answer a = Ask(Database::Drv, item, options);
    return a.ok() ? ReadList(a.bytes) : std::vector<ListEntry>{};
}

bool Offers(const std::vector<ListEntry>& list, int value) {
    return std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.value == value; });
}

// The first entry with a non-zero mark is the default; without one the caller leaves the option as
// it was.
std::optional<int> DefaultOf(const std::vector<ListEntry>& list) {
    for (const auto& e : list) {
        if (e.mark() != 0) return e.value;
    }
    return std::nullopt;
}

std::string Values(const std::vector<ListEntry>& list) {
    std::string out;
    for (const auto& e : list) out += (out.empty() ? "" : ", ") + std::to_string(e.value);
    return out.empty() ? "none" : out;
}

void Append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Names are tried before numbers, so "4x6" is found although it starts with a digit. Only the text
// is lowered, so the names in a table must be in lower case.
int CodeByName(const std::string& text, const std::pair<const char*, int>* names, std::size_t n,
               const char* what) {
    std::string lower = Lower(text);
    for (std::size_t i = 0; i < n; ++i) {
        if (lower == names[i].first) return names[i].second;
    }
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // The whole text must be a number from 0 to 65535: "12x" stops at the x and is refused. Empty
    // text needs its own test, since strtol then ends on the terminator just as after a good
    // number.
    if (text.empty() || *end != '\0' || v < 0 || v > 65535) {
        std::string known;
        for (std::size_t i = 0; i < n; ++i) known += std::string(i ? ", " : "") + names[i].first;
        throw ToolError(std::string("unknown ") + what + " \"" + text +
                            "\" (give a code or one of " + known + ")",
                        kExitUsage);
    }
    return static_cast<int>(v);
}

}  // namespace

int PaperCode(const std::string& text) {
    static const std::pair<const char*, int> kNames[] = {
        {"a4", 9},          {"a5", 11}, {"b5", 13},   {"letter", 1},  {"legal", 5},
        {"envelope10", 20}, {"dl", 27}, {"4x6", 280}, {"custom", 256}};
    return CodeByName(text, kNames, std::size(kNames), "paper");
}

int MediaCode(const std::string& text) {
    static const std::pair<const char*, int> kNames[] = {{"plain", 1}, {"transparency", 2}};
    return CodeByName(text, kNames, std::size(kNames), "media");
}

// Looks up one table cell by quality row and media column, with nine columns to a row and four
// bytes to a cell, one per plane. Row 1, column 2 starts at byte (9 + 2) * 4 = 44. Either output
// pointer may be null.
std::array<PlaneSetup, 4> PlaneSetupFor(const JobSettings& s, int* ringSize, int* bandHeight) {
    const int row = qxro::resource::TableRow(s.qualityCode),
              column = qxro::resource::TableColumn(s.mediaCode);
    // This case overrides the cell's depth and pattern for all four planes; the delay bit of the
    // cell still counts below.
    const bool oneBit = s.depthFlag == 0 && row == 1 && column <= 2;
    std::array<PlaneSetup, 4> planes;
    const std::uint8_t* cell = &qxro::resource::kQxTable[(row * 9 + column) * 4];
    for (int p = 0; p < 4; ++p) {
        // The low four bits are the depth and the next three select the pattern mode, the lowest
        // one set winning. A byte of 0x24 reads as 4 bits per pixel in mode 2.
        planes[p].bits = oneBit ? 1 : (cell[p] & 0x0F);
        int mode = (cell[p] & 0x10) ? 1 : (cell[p] & 0x20) ? 2 : (cell[p] & 0x40) ? 3 : 0;
        planes[p].patternMode = oneBit ? 0 : mode;
    }
    // The top bit of the first plane's byte asks for the delay. Either flag set to 1 turns it off,
    // except for media code 1, where the flags are not looked at.
    const bool delay =
        (cell[0] & 0x80) && (s.mediaCode == 1 || (s.delayOffFlag1 != 1 && s.delayOffFlag2 != 1));
    // A ring size of 1 means no delay.
    if (ringSize) *ringSize = delay ? (s.continuousFlag == 1 ? 19 : 10) : 1;
    // The continuous flag is tested before the resolution, so 600 with the flag set gives 8, not
    // 16.
    if (bandHeight) {
        *bandHeight = (s.resolution == 300 || s.continuousFlag == 1) ? 8
                      : s.resolution == 600                          ? 16
                                                                     : 1;
    }
    return planes;
}

std::vector<std::pair<std::string, long>> JobSettingsFields(const JobSettings& s) {
    // The list is kept by hand; a field added to JobSettings does not appear here by itself.
    return {{"modelId", s.modelId},
            {"mediaCode", s.mediaCode},
            {"depthFlag", s.depthFlag},
            {"delayOffFlag1", s.delayOffFlag1},
            {"resolution", s.resolution},
            {"continuousFlag", s.continuousFlag},
            {"qualityCode", s.qualityCode},
            {"pageLength", s.pageLength},
            {"delayOffFlag2", s.delayOffFlag2},
            {"moduleHandle", static_cast<long>(s.moduleHandle)}};
}

// Returns a complete plan or throws a ToolError, so a caller never sees one half filled.
JobPlan MakeJobPlan(const PrintChoices& choices) {
    JobPlan plan;
    // A reference into the plan, so the options as finally set are returned with it.
    QueryOptions& o = plan.options;
    o.ReserveInts(kIntOptions);

    // The driver's defaults: pairs of an option index and its value.
    std::vector<std::int32_t> defaults =
        ReadNumbers(Need(kOptionDefaults, o, "option defaults").bytes);
    // The numbers 5, 1, 8, 2 would set option 5 to 1 and option 8 to 2. An odd number left at the
    // end is ignored, as is an index outside the reserved range.
    for (std::size_t i = 0; i + 1 < defaults.size(); i += 2) {
        if (defaults[i] >= 0 && defaults[i] < kIntOptions) o.SetInt(defaults[i], defaults[i + 1]);
    }
    for (std::int32_t v : ReadNumbers(Need(kSettingIndices, o, "print setting list").bytes)) {
        plan.settingIndices.push_back(v);
    }
    // Option 28 has no default in the database; the tool prints on A4 unless told otherwise.
    o.SetInt(kOptPaper, choices.paper.value_or(9));
    if (choices.customSize) {
        o.SetInt(kOptCustomWidth, choices.customSize->first);
        o.SetInt(kOptCustomLength, choices.customSize->second);
    }
    // Without a choice the media stays at the database's default, while borderless is written
    // either way, so a default cannot turn it on.
    if (choices.media) o.SetInt(kOptMedia, *choices.media);
    o.SetInt(kOptBorderless, choices.borderless ? 1 : 0);

    // Everything the database does not offer, reported together before any work.
    std::vector<std::string> refused;
    const int paper = o.Int(kOptPaper), media = o.Int(kOptMedia);
    auto papers = List(kPaperList, o);
    if (!Offers(papers, paper)) {
        // The second list only picks the wording: it tells a paper the database knows but does not
        // print on from one it does not know.
        refused.push_back("paper " + std::to_string(paper) +
                          (Offers(List(kAllPapers, o), paper) ? " can be named but not printed"
                                                              : " is not known") +
                          " (printable: " + Values(papers) + ")");
    }
    if (paper == 256 && !choices.customSize) {
        refused.push_back("paper 256 (user-defined) needs --custom-size WIDTH,LENGTH");
    }
    auto medias = List(kMediaList, o);
    if (!Offers(medias, media)) {
        refused.push_back("media " + std::to_string(media) + " is not offered (" + Values(medias) +
                          ")");
    }
    if (choices.borderless) {
        auto allowed = List(kBorderlessChoices, o);
        // The list holds values of the borderless option, so 1 must be in it for borderless
        // printing to be allowed.
        if (!Offers(allowed, 1)) {
            refused.push_back("media " + std::to_string(media) +
                              " does not allow borderless printing");
        }
        auto borderlessPapers = List(kBorderlessPapers, o);
        if (!Offers(borderlessPapers, paper)) {
            refused.push_back("paper " + std::to_string(paper) +
                              " does not allow borderless printing (" + Values(borderlessPapers) +
                              ")");
        }
    }
    // Quality and colour are asked for with the paper, media and borderless options in place, so
    // they are checked only once those are accepted. A wrong quality is therefore not reported
    // together with a wrong paper.
    if (refused.empty()) {
        auto qualities = List(kQualityList, o);
        if (choices.quality) {
            // The user's choice comes first, then the marked entry of the list; with neither, the
            // value from the option defaults stays. Whichever it is has to pass the check below.
            o.SetInt(kOptQuality, *choices.quality);
        } else if (auto d = DefaultOf(qualities)) {
            o.SetInt(kOptQuality, *d);
        }
        if (!Offers(qualities, o.Int(kOptQuality))) {
            refused.push_back("quality " + std::to_string(o.Int(kOptQuality)) +
                              " is not offered for media " + std::to_string(media) +
                              (choices.borderless ? " borderless" : "") + " (" + Values(qualities) +
                              ")");
        }
        // Asked after the quality is set, because the query carries that option too.
        auto colours = List(kColourList, o);
        if (choices.colour) {
            o.SetInt(kOptColour, *choices.colour);
        } else if (auto d = DefaultOf(colours)) {
            o.SetInt(kOptColour, *d);
        }
        if (!Offers(colours, o.Int(kOptColour))) {
            refused.push_back("colour setting " + std::to_string(o.Int(kOptColour)) +
                              " is not offered here (" + Values(colours) + ")");
        }
    }
    if (!refused.empty()) {
        std::string text = "the database does not offer these settings:";
        for (const auto& r : refused) text += "\n  " + r;
        throw ToolError(text);
    }
    // Set only after the checks, so the lists above were asked for without a printer name, while
    // the items below are asked for with it.
    if (!choices.printer.empty()) o.SetPrinter(choices.printer);

    // The command items around the raster part.
    Append(plan.jobStart, Need(kReset, o, "reset command").bytes);
    if (!choices.printer.empty()) {
        // Does not go through Need, so that the error can name the printer and the store where its
        // data is expected.
        Answer start = Ask(Database::Drv, kJobStart, o);
        if (!start.ok()) {
            throw ToolError("the job start commands (Drv item 4120) need the printer \"" +
                            choices.printer +
                            "\" in the printer-data store: " + ReturnCodeName(start.code));
        }
        Append(plan.jobStart, start.bytes);
    } else {
        plan.notes.push_back(
            "no --printer: the clock and port-mode blocks (Drv item 4120) are left out");
    }
    plan.pageSetup = Need(kPageSetup, o, "page set-up commands").bytes;
    plan.pageEnd = Need(kPageEnd, o, "page end commands").bytes;
    // The order of these three is the order in which the bytes go out, with the reset last, just
    // as the job start opens with it.
    Append(plan.jobEnd, Need(kJobEndQ, o, "job end command").bytes);
    Append(plan.jobEnd, Need(kJobEndB, o, "job end command").bytes);
    Append(plan.jobEnd, Need(kReset, o, "reset command").bytes);

    // The printable area is what the page-format command of the set-up tells the printer.
    qxdecode::ParsedStream setup = qxdecode::ParseStream(plan.pageSetup);
    bool haveFormat = false;
    for (const auto& c : setup.commands) {
        if (c.kind == qxdecode::CommandKind::Paren && c.letter == 'p') {
            // If several page-format commands can be read, the last one counts.
            if (auto f = qxdecode::ReadPageFormat(qxdecode::Parameters(plan.pageSetup, c))) {
                plan.format = *f;
                haveFormat = true;
            }
        }
    }
    // The unit divides the printable size below, so zero is refused along with a missing command.
    if (!haveFormat || plan.format.unit == 0) {
        throw ToolError("the page set-up (Drv item 4121) holds no page-format command");
    }
    std::vector<std::int32_t> res = ReadNumbers(Need(kResolution, o, "resolution").bytes);
    if (res.size() != 2 || res[0] <= 0 || res[1] <= 0) {
        throw ToolError("Drv item 4104 is not a resolution pair");
    }
    plan.resolution = {res[0], res[1]};
    // Multiplies before dividing to keep the fraction until the end, then drops it: a width of
    // 2879 in units of 720 at resolution 600 gives 2399 pixels.
    plan.width = static_cast<int>(long{plan.format.printableWidth} * res[0] / plan.format.unit);
    plan.height = static_cast<int>(long{plan.format.printableLength} * res[1] / plan.format.unit);
    // The width has to fit a signed 16-bit number.
    if (plan.width <= 0 || plan.height <= 0 || plan.width > 32767) {
        throw ToolError("the printable area of this paper is out of range");
    }

    // The raster set-up: item 4126 is the JobSettings record. Colour setting 3 prints in the
    // same print mode as 1 (the print-mode table) but has no colour records of its own.
    QueryOptions recordOptions = o;
    Answer records = Ask(Database::Drv, kColourRecords, recordOptions);
    // Only the "no value" answer leads to this second try; other failures go on to the error
    // below. The change is made in a copy, so the plan's own options keep colour setting 3.
    if (records.code == DB_NO_VALUE && o.Int(kOptColour) == 3) {
        recordOptions.SetInt(kOptColour, 1);
        records = Ask(Database::Drv, kColourRecords, recordOptions);
        plan.notes.push_back(
            "colour setting 3 has no colour record set; the raster set-up uses "
            "that of colour setting 1 (the same print mode)");
    }
    // The size must match exactly, since the bytes are copied over the whole record.
    if (!records.ok() || records.bytes.size() != sizeof(JobSettings)) {
        throw ToolError("the database gives no colour record set (Drv item 4126: " +
                        ReturnCodeName(records.code) + ")");
    }
    std::memcpy(&plan.settings, records.bytes.data(), sizeof(JobSettings));
    // Both items give the resolution down the page, so a difference shows that the record does not
    // have the layout assumed here.
    if (plan.settings.resolution != plan.resolution.down) {
        throw ToolError("item 4126 does not read as the job settings: its resolution " +
                        std::to_string(plan.settings.resolution) + " differs from item 4104's " +
                        std::to_string(plan.resolution.down));
    }
    // What only the caller knows: the module (the library's own table) and the page length.
    plan.settings.moduleHandle = 1;
    // A custom length is used as given; otherwise it is the second number of the paper size. If
    // that answer is not a pair, the length from the record stays.
    if (choices.customSize) {
        plan.settings.pageLength = choices.customSize->second;
    } else {
        std::vector<std::int32_t> size = ReadNumbers(Need(kPaperSize, o, "paper size").bytes);
        if (size.size() == 2) plan.settings.pageLength = size[1];
    }
    std::vector<std::int32_t> model = ReadNumbers(Need(kModelId, o, "model id").bytes);
    if (model.size() != 1) throw ToolError("Drv item 4157 is not one model id");
    plan.modelId = static_cast<std::int16_t>(model[0]);
    // Needs the settings copied from the record above; it also fills in the ring size and band
    // height through the pointers.
    plan.planes = PlaneSetupFor(plan.settings, &plan.ringSize, &plan.bandHeight);
    return plan;
}

}  // namespace qxtool
