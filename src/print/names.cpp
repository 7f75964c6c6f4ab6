// The names table: a short name, a label and an IPP keyword for every paper, media, quality
// and colour code of the database, made once from what the database says of each code.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "plan.h"
#include "qxcore/modelbase_items.h"

namespace qxprint {
namespace {

using db::Database;
using db::QueryOptions;

constexpr int kMediaPlain = 1, kMediaTransparency = 2;  // Windows media-type numbers
constexpr int kColourOwnRecords = 1;
// Plain paper at quality 4 offers every colour setting, at quality 3 only some.
constexpr int kQualityAllColours = 4, kQualityFew = 3;
constexpr std::size_t kShortPrintMode = 8;  // bytes of the print-mode parameters
constexpr double kHundredthsPerMm = 100.0;
// Allowed on width and length separately. The entries of kSizes differ from one another by more
// than 3 mm in at least one side, so a paper matches one at most; a new entry closer than that
// would make the table's order matter.
constexpr double kSizeTolerance = 1.5;  // mm

// The sizes IPP names (PWG 5101.1), in mm.
struct StandardSize {
    const char* name;
    const char* keyword;
    double width, length;
};
// Width comes first and is the shorter side. A paper reported as 297 x 210 matches no entry here
// and is named from its measurements instead.
constexpr StandardSize kSizes[] = {
    {"a2", "iso_a2_420x594mm", 420, 594},
    {"a3", "iso_a3_297x420mm", 297, 420},
    {"a4", "iso_a4_210x297mm", 210, 297},
    {"a5", "iso_a5_148x210mm", 148, 210},
    {"a6", "iso_a6_105x148mm", 105, 148},
    {"b3", "jis_b3_364x515mm", 364, 515},
    {"b4", "jis_b4_257x364mm", 257, 364},
    {"b5", "jis_b5_182x257mm", 182, 257},
    {"iso-b5", "iso_b5_176x250mm", 176, 250},
    {"letter", "na_letter_8.5x11in", 215.9, 279.4},
    {"legal", "na_legal_8.5x14in", 215.9, 355.6},
    {"executive", "na_executive_7.25x10.5in", 184.15, 266.7},
    {"statement", "na_invoice_5.5x8.5in", 139.7, 215.9},
    {"ledger", "na_ledger_11x17in", 279.4, 431.8},
    {"c-size", "na_c_17x22in", 431.8, 558.8},
    {"super-b", "na_super-b_13x19in", 330.2, 482.6},
    {"8x10", "na_govt-letter_8x10in", 203.2, 254},
    {"5x7", "na_5x7_5x7in", 127, 177.8},
    {"4x6", "na_index-4x6_4x6in", 101.6, 152.4},
    {"envelope10", "na_number-10_4.125x9.5in", 104.775, 241.3},
    {"monarch", "na_monarch_3.875x7.5in", 98.425, 190.5},
    {"dl", "iso_dl_110x220mm", 110, 220},
    {"c5", "iso_c5_162x229mm", 162, 229},
    {"c6", "iso_c6_114x162mm", 114, 162},
    {"hagaki", "jpn_hagaki_100x148mm", 100, 148},
};

// Rounds to a tenth of a millimetre, and %g drops a trailing zero: 98.425 gives "98.4" and 210
// gives "210".
std::string Mm(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", std::round(v * 10) / 10);
    return text;
}

// A paper by its size (item 4099): the standard size it is, or its size in millimetres.
NamedChoice PaperChoice(int code, const QueryOptions& base) {
    NamedChoice c{ChoiceKind::Paper, code, "", "", ""};
    if (code == QX_PAPER_USER_SIZE) {
        c.name = "custom";
        c.label = "User-defined size";
        c.keyword = "custom";
        return c;
    }
    QueryOptions o = base;
    o.SetInt(QX_OPT_PAPER, code);
    db::Answer a = db::Ask(Database::Drv, QX_DRV_PAPER_SIZE, o);
    std::vector<std::int32_t> size =
        a.ok() ? db::ReadNumbers(a.bytes) : std::vector<std::int32_t>{};
    if (size.size() != 2 || size[0] <= 0 || size[1] <= 0) {
        c.name = "paper-" + std::to_string(code);
        c.label = "Paper " + std::to_string(code);
        c.keyword = "custom_paper-" + std::to_string(code);
        return c;
    }
    const double w = size[0] / kHundredthsPerMm, l = size[1] / kHundredthsPerMm;
    for (const StandardSize& s : kSizes) {
        if (std::fabs(s.width - w) <= kSizeTolerance && std::fabs(s.length - l) <= kSizeTolerance) {
            std::string upper = s.name;
            if (upper.size() <= 3) {
                std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) {
                    return static_cast<char>(std::toupper(ch));
                });
            } else {
                upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
            }
            c.name = s.name;
            c.label = upper + " (" + Mm(w) + " x " + Mm(l) + " mm)";
            c.keyword = s.keyword;
            return c;
        }
    }
    c.name = Mm(w) + "x" + Mm(l) + "mm";
    c.label = Mm(w) + " x " + Mm(l) + " mm";
    c.keyword = "custom_" + c.name + "_" + Mm(w) + "x" + Mm(l) + "mm";
    return c;
}

// Bytes of the print-mode parameters (ESC ( t) in the page set-up of these options.
std::size_t PrintModeBytes(const QueryOptions& o) {
    db::Answer a = db::Ask(Database::Drv, QX_DRV_PRINT_MODE_BYTES, o);
    std::vector<std::int32_t> count =
        a.ok() ? db::ReadNumbers(a.bytes) : std::vector<std::int32_t>{};
    return count.size() == 1 && count[0] > 0 ? static_cast<std::size_t>(count[0]) : 0;
}

struct Table {
    // Indexed by the integer value of ChoiceKind, Paper 0 to Colour 3, so a new kind needs a
    // larger array.
    std::vector<NamedChoice> kinds[4];
};

// A failed query gives an empty list, so callers add nothing for it and carry on.
std::vector<db::ListEntry> ListOf(std::uint32_t item, const QueryOptions& o) {
    db::Answer a = db::Ask(Database::Drv, item, o);
    return a.ok() ? db::ReadList(a.bytes) : std::vector<db::ListEntry>{};
}

// Keeps names distinct by adding the code to the later entry: if codes 9 and 70 both came out as
// "a4", the second would be listed as "a4-70", with its keyword extended the same way. The first
// entry keeps the plain name, so the order of calls matters.
void AddUnique(std::vector<NamedChoice>& list, NamedChoice c) {
    for (const NamedChoice& e : list) {
        if (e.name == c.name) {
            c.name += "-" + std::to_string(c.code);
            c.keyword += "-" + std::to_string(c.code);
            break;
        }
    }
    list.push_back(std::move(c));
}

// Media: the Windows media-type numbers by their meaning (1 plain, 2 transparency); the
// driver's own numbers by what the database allows them: those that may print borderless are
// photo papers, the others special papers, numbered in the database's order.
void AddMedia(const QueryOptions& base, std::vector<NamedChoice>& out) {
    std::vector<db::ListEntry> borderless = ListOf(QX_DRV_BORDERLESS_MEDIA, base);
    int photo = 0, special = 0;
    for (const auto& e : ListOf(QX_DRV_ALL_MEDIA, base)) {
        NamedChoice c{ChoiceKind::Media, e.value, "", "", ""};
        const bool rim = std::any_of(borderless.begin(), borderless.end(),
                                     [&](const auto& b) { return b.value == e.value; });
        if (e.value == kMediaPlain) {
            c.name = "plain", c.label = "Plain paper", c.keyword = "stationery";
        } else if (e.value == kMediaTransparency) {
            c.name = "transparency", c.label = "Transparency", c.keyword = "transparency";
        } else if (rim) {
            const std::string n = ++photo == 1 ? "" : "-" + std::to_string(photo);
            c.name = "photo" + n;
            c.label = "Photo paper " + std::to_string(photo) + " (borderless allowed)";
            c.keyword = "photographic" + n;
        } else {
            const std::string n = ++special == 1 ? "" : "-" + std::to_string(special);
            c.name = "special" + n;
            c.label = "Special paper " + std::to_string(special);
            c.keyword = "stationery-coated" + n;
        }
        AddUnique(out, std::move(c));
    }
}

// What the raster set-up of a quality gives: its resolution and the finest plane depth, and
// the quality code (lower is finer at the same depth), on the first media that offers it.
struct QualityFacts {
    // The zeros stay when no media offers the quality, which ranks it below those with a positive
    // resolution.
    int code = 0;
    int resolution = 0, bits = 0, qualityCode = 0;
};

// Qualities: ranked by resolution, then plane depth, then the quality code, and named along
// the ladder draft, fast, normal, fine, high from the coarsest.
void AddQualities(const QueryOptions& base, std::vector<NamedChoice>& out) {
    std::vector<QualityFacts> facts;
    const auto media = ListOf(QX_DRV_ALL_MEDIA, base);
    for (const auto& q : ListOf(QX_DRV_ALL_QUALITIES, base)) {
        QualityFacts f;
        f.code = q.value;
        for (const auto& m : media) {
            QueryOptions o = base;
            o.SetInt(QX_OPT_MEDIA, m.value);
            o.SetInt(QX_OPT_QUALITY, q.value);
            o.SetInt(QX_OPT_COLOUR, kColourOwnRecords);
            db::Answer a = db::Ask(Database::Drv, QX_DRV_COLOUR_RECORDS, o);
            if (!a.ok() || a.bytes.size() != sizeof(JobSettings)) continue;
            JobSettings s;
            std::memcpy(&s, a.bytes.data(), sizeof s);
            f.resolution = s.resolution;
            f.qualityCode = s.qualityCode;
            for (const PlaneSetup& p : detail::PlaneSetupFor(s, nullptr, nullptr)) {
                f.bits = std::max(f.bits, p.bits);
            }
            break;
        }
        facts.push_back(f);
    }
    std::vector<QualityFacts> ranked = facts;
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        if (a.resolution != b.resolution) return a.resolution < b.resolution;
        if (a.bits != b.bits) return a.bits < b.bits;
        return a.qualityCode > b.qualityCode;
    });
    static const char* const kLadder[] = {"draft", "fast", "normal", "fine", "high"};
    static const char* const kLabels[] = {"Draft", "Fast", "Normal", "Fine", "High"};
    for (const QualityFacts& f : facts) {
        const auto rank =
            static_cast<std::size_t>(std::find_if(ranked.begin(), ranked.end(),
                                                  [&](const auto& r) { return r.code == f.code; }) -
                                     ranked.begin());
        // Ladder positions from the top when there are fewer qualities than names.
        const std::size_t step = std::size(kLadder) - ranked.size() + rank;
        NamedChoice c{ChoiceKind::Quality, f.code, "", "", ""};
        c.name = step < std::size(kLadder) ? kLadder[step] : "quality-" + std::to_string(f.code);
        c.label = (step < std::size(kLadder) ? kLabels[step] : c.name) + std::string(" (") +
                  std::to_string(f.resolution) + " dpi, up to " + std::to_string(f.bits) +
                  " bits per dot)";
        c.keyword = c.name;
        c.rank = static_cast<int>(rank);
        AddUnique(out, std::move(c));
    }
}

// Colour settings: the default mark of the list, the setting with its own colour records and
// the full print-mode parameters, and the one with short print-mode parameters.
void AddColours(const QueryOptions& base, std::vector<NamedChoice>& out) {
    std::vector<int> codes;
    std::optional<int> preset;
    for (int quality : {kQualityAllColours, kQualityFew}) {
        QueryOptions o = base;
        o.SetInt(QX_OPT_QUALITY, quality);
        for (const auto& e : ListOf(QX_DRV_COLOUR_LIST, o)) {
            if (std::find(codes.begin(), codes.end(), e.value) == codes.end()) {
                codes.push_back(e.value);
            }
            if (e.mark() != 0) preset = e.value;
        }
    }
    std::sort(codes.begin(), codes.end());
    for (int code : codes) {
        NamedChoice c{ChoiceKind::Colour, code, "", "", ""};
        QueryOptions o = base;
        o.SetInt(QX_OPT_COLOUR, code);
        const bool records = db::Ask(Database::Drv, QX_DRV_COLOUR_RECORDS, o).ok();
        if (preset && code == *preset) {
            c.name = "auto", c.keyword = "auto";
            c.label = records ? "Automatic" : "Automatic (printed in the print mode of colour)";
        } else if (records && PrintModeBytes(o) > kShortPrintMode) {
            c.name = "colour", c.label = "Colour", c.keyword = "color";
        } else {
            c.name = "basic", c.keyword = "basic";
            c.label = "Basic colour (short print-mode parameters)";
        }
        AddUnique(out, std::move(c));
    }
}

Table MakeTable() {
    Table t;
    QueryOptions base;
    try {
        base = detail::DefaultOptions();
    } catch (const Error&) {
        return t;
    }
    for (const auto& e : ListOf(QX_DRV_ALL_PAPERS, base)) {
        AddUnique(t.kinds[int(ChoiceKind::Paper)], PaperChoice(e.value, base));
    }
    AddMedia(base, t.kinds[int(ChoiceKind::Media)]);
    AddQualities(base, t.kinds[int(ChoiceKind::Quality)]);
    AddColours(base, t.kinds[int(ChoiceKind::Colour)]);
    return t;
}

const Table& TheTable() {
    // Built on the first call, and by one thread even if several arrive together. The table does
    // not change afterwards, so the references from Choices and the pointers from ChoiceFor stay
    // valid while the program runs.
    static const Table table = MakeTable();
    return table;
}

std::string Lower(std::string s) {
    // The character is taken as unsigned char because std::tolower is undefined for negative
    // values, which bytes outside ASCII can have as plain char.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return s;
}

}  // namespace

const std::vector<NamedChoice>& Choices(ChoiceKind kind) {
    return TheTable().kinds[static_cast<int>(kind)];
}

// Names and keywords are tried first, ignoring case, then plain digits. A number is returned
// without a check that the table has an entry for it, so a caller can get a code for which
// ChoiceFor gives nullptr.
std::optional<int> CodeFor(ChoiceKind kind, const std::string& text) {
    const std::string lower = Lower(text);
    for (const NamedChoice& c : Choices(kind)) {
        if (lower == Lower(c.name) || lower == Lower(c.keyword)) return c.code;
    }
    // Six digits reach 999999 at most, so the sum below cannot overflow an int. Signs and spaces
    // are refused by the digit test.
    if (text.empty() || text.size() > 6) return std::nullopt;
    int v = 0;
    for (char ch : text) {
        if (!std::isdigit(static_cast<unsigned char>(ch))) return std::nullopt;
        v = v * 10 + (ch - '0');
    }
    return v;
}

const NamedChoice* ChoiceFor(ChoiceKind kind, int code) {
    for (const NamedChoice& c : Choices(kind)) {
        if (c.code == code) return &c;
    }
    return nullptr;
}

}  // namespace qxprint
