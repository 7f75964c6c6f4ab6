// qx-ppdgen: writes the printer's PPD from the model database, through the job plans of the
// print library, so that the PPD offers exactly what the filter will print.
//
// Every paper, media, quality and colour code of the names table is tried in every
// combination, with and without margins; the combinations the database refuses become
// constraints: pairs of choices that never go together as *UIConstraints, the rest (three or
// four choices together) as *cupsUIConstraints. Page sizes and their imageable areas come
// from the plan's sheet and printable area; each quality sets the resolution its plans print
// at; the defaults are those the database marks (the plan made from no settings).
//
// Usage: qx-ppdgen OUT.ppd
#include <cups/cups.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ppdnames.h"
#include "qxcore/modelbase_items.h"
#include "qxcore/print.h"

namespace {

using qxprint::ChoiceKind;

constexpr double kPointsPerInch = 72.0;
constexpr double kPointsPerMm = kPointsPerInch / 25.4;
constexpr double kSameGeometryMm = 0.05;
// The quality choice that names no quality: the database's own for the media.
constexpr int kMediaQuality = -1;

// One PageSize choice.
struct Size {
    // Paper code and borderless flag together identify a size; the same paper can appear twice,
    // once for each flag.
    int paper = 0;
    bool borderless = false;
    bool custom = false;  // the user-defined size ("Custom" in CUPS), tried at the default's sheet
    std::string name, label;
    double width = 0, length = 0;                     // points
    double left = 0, bottom = 0, right = 0, top = 0;  // imageable area, points
};

// One choice of one option, with the code it stands for.
struct Choice {
    // The name is the keyword written into the PPD and its constraints; the label is the text
    // shown beside it.
    std::string name, label;
    // Stays 0 for sizes, which are told apart by their index because one paper code can stand for
    // two of them.
    int code = 0;
};

// The four options the database decides on, in this order.
enum Option { kSize, kMedia, kQuality, kColour, kOptions };
// Indexed by Option, so the order here must follow the enum.
const char* const kKeywords[kOptions] = {qxcups::kPageSize, qxcups::kMediaType, qxcups::kQuality,
                                         qxcups::kColourSetting};

// Ask fills this once and the writers only read it. Indices in allowed refer to positions in
// choices, so neither sizes nor choices may be reordered after allowed is built.
struct Database {
    std::vector<Size> sizes;
    // The kSize list runs parallel to sizes: entry i of both describes the same page size.
    std::vector<Choice> choices[kOptions];  // kSize: the sizes' names
    std::set<std::vector<int>> allowed;     // indices into choices, one per option
    // Keyed by the quality code, not by its index in choices; the value is the horizontal, then
    // the vertical resolution.
    std::map<int, std::pair<int, int>> qualityResolution;
    qxprint::PlanSummary defaults;
};

// Formats with two decimals, then strips trailing zeros and a bare decimal point: 595.276 gives
// "595.28", 612 gives "612" and 0 gives "0". The decimal point stops the loop, so the zeros of a
// whole number such as 100 survive.
std::string Points(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

// Only qxprint::Error counts as a refusal. Any other exception passes through to main and ends the
// run, so an unrelated failure is not mistaken for a combination that is not offered.
std::optional<qxprint::PlanSummary> TryPlan(const qxprint::Settings& s) {
    try {
        return qxprint::Describe(*qxprint::MakePlan(s));
    } catch (const qxprint::Error&) {
        return std::nullopt;
    }
}

// The database keeps its sheets in printer dots (A4 is 4961 x 7016 at 600 dpi, 210.02 x
// 297.01 mm): a sheet within a dot of a standard size is given that size's own dimensions, so
// that CUPS lists it under them in media-col-database and IPP clients find it there exactly
// (a borderless A4 with zero margins at 210 x 297 mm).
double StandardMm(double sheetMm, double standardHundredths) {
    constexpr double kDotMm = 25.4 / 600;
    const double standard = standardHundredths / 100.0;
    return std::fabs(sheetMm - standard) <= kDotMm ? standard : sheetMm;
}

Size SizeFrom(int paper, bool borderless, const qxprint::PlanSummary& p) {
    Size s;
    s.paper = paper;
    s.borderless = borderless;
    s.name = qxcups::PageSizeName(paper, borderless);
    const qxprint::NamedChoice* named = qxprint::ChoiceFor(ChoiceKind::Paper, paper);
    s.label = qxcups::PpdText(named ? named->label : s.name) + (borderless ? " borderless" : "");
    double sheetW = p.sheetWidthMm, sheetL = p.sheetLengthMm;
    if (const pwg_media_t* standard =
            pwgMediaForSize(static_cast<int>(std::lround(sheetW * 100)),
                            static_cast<int>(std::lround(sheetL * 100)))) {
        sheetW = StandardMm(sheetW, standard->width);
        sheetL = StandardMm(sheetL, standard->length);
    }
    s.width = sheetW * kPointsPerMm;
    s.length = sheetL * kPointsPerMm;
    const double w = p.width * 25.4 / p.xdpi, h = p.height * 25.4 / p.ydpi;
    // The area is measured from the bottom left corner, each margin the plan's; an area
    // reaching beyond the sheet (ink sprayed past its edges) is the whole sheet.
    const double rightMargin = p.sheetWidthMm - p.marginLeftMm - w;
    const double bottomMargin = p.sheetLengthMm - p.marginTopMm - h;
    s.left = std::max(0.0, p.marginLeftMm) * kPointsPerMm;
    s.right = (sheetW - std::max(0.0, rightMargin)) * kPointsPerMm;
    s.top = (sheetL - std::max(0.0, p.marginTopMm)) * kPointsPerMm;
    s.bottom = std::max(0.0, bottomMargin) * kPointsPerMm;
    return s;
}

// Compares the area in millimetres rather than pixels, since two qualities may cover the same area
// at different resolutions.
bool SameGeometry(const qxprint::PlanSummary& a, const qxprint::PlanSummary& b) {
    auto near = [](double x, double y) { return std::fabs(x - y) < kSameGeometryMm; };
    return near(a.sheetWidthMm, b.sheetWidthMm) && near(a.sheetLengthMm, b.sheetLengthMm) &&
           near(a.marginLeftMm, b.marginLeftMm) && near(a.marginTopMm, b.marginTopMm) &&
           near(a.width * 25.4 / a.xdpi, b.width * 25.4 / b.xdpi) &&
           near(a.height * 25.4 / a.ydpi, b.height * 25.4 / b.ydpi);
}

// Tries every combination and keeps those the database offers.
Database Ask() {
    Database db;
    auto base = TryPlan({});
    if (!base) throw qxprint::Error("the database offers no plan for its own defaults");
    db.defaults = *base;

    std::vector<int> codes[kOptions];
    for (const auto& c : qxprint::Choices(ChoiceKind::Media)) codes[kMedia].push_back(c.code);
    codes[kQuality].push_back(kMediaQuality);
    for (const auto& c : qxprint::Choices(ChoiceKind::Quality)) codes[kQuality].push_back(c.code);
    for (const auto& c : qxprint::Choices(ChoiceKind::Colour)) codes[kColour].push_back(c.code);

    struct Tried {
        int size, media, quality, colour;
    };
    std::vector<Tried> offered;
    std::map<std::pair<int, bool>, qxprint::PlanSummary> firstPlan;
    std::vector<std::pair<int, bool>> sizeKeys;
    // The user-defined size is tried at the sheet of the default size.
    const std::pair<int, int> reference{
        static_cast<int>(std::lround(db.defaults.sheetWidthMm * 100)),
        static_cast<int>(std::lround(db.defaults.sheetLengthMm * 100))};
    for (const auto& paper : qxprint::Choices(ChoiceKind::Paper)) {
        const bool custom = paper.code == QX_PAPER_USER_SIZE;
        for (bool borderless : {false, true}) {
            if (custom && borderless) continue;  // CUPS has no borderless variant of it
            const std::pair<int, bool> key{paper.code, borderless};
            for (int media : codes[kMedia]) {
                for (int quality : codes[kQuality]) {
                    for (int colour : codes[kColour]) {
                        qxprint::Settings s;
                        s.paper = paper.code;
                        s.borderless = borderless;
                        s.media = media;
                        if (quality != kMediaQuality) s.quality = quality;
                        s.colour = colour;
                        if (custom) s.customSize = reference;
                        auto plan = TryPlan(s);
                        if (!plan) continue;
                        auto [it, fresh] = firstPlan.emplace(key, *plan);
                        if (fresh) sizeKeys.push_back(key);
                        if (!SameGeometry(it->second, *plan)) {
                            std::fprintf(stderr,
                                         "qx-ppdgen: paper %d%s: the printable area of media %d "
                                         "quality %d differs from the first; the PPD gives the "
                                         "first\n",
                                         paper.code, borderless ? " borderless" : "", media,
                                         quality);
                        }
                        auto res = db.qualityResolution.emplace(
                            quality, std::pair<int, int>{plan->xdpi, plan->ydpi});
                        if (quality != kMediaQuality &&
                            res.first->second != std::pair<int, int>{plan->xdpi, plan->ydpi}) {
                            throw qxprint::Error("quality " + std::to_string(quality) +
                                                 " prints at more than one resolution");
                        }
                        offered.push_back(
                            {static_cast<int>(std::find(sizeKeys.begin(), sizeKeys.end(), key) -
                                              sizeKeys.begin()),
                             media, quality, colour});
                    }
                }
            }
        }
    }
    for (const auto& key : sizeKeys) {
        db.sizes.push_back(SizeFrom(key.first, key.second, firstPlan.at(key)));
        if (key.first == QX_PAPER_USER_SIZE) {
            db.sizes.back().custom = true;
            db.sizes.back().name = "Custom";
        }
        db.choices[kSize].push_back({db.sizes.back().name, db.sizes.back().label, 0});
    }

    // The media, qualities and colour settings that some combination offers, labelled by
    // what a person chooses (the names table's words, without what follows in brackets);
    // the qualities from the coarsest, after the one that leaves it to the media.
    auto keep = [&](Option o, ChoiceKind kind, auto member, auto name, bool plain) {
        std::vector<const qxprint::NamedChoice*> list;
        for (const auto& c : qxprint::Choices(kind)) list.push_back(&c);
        if (kind == ChoiceKind::Quality) {
            std::stable_sort(list.begin(), list.end(),
                             [](const auto* a, const auto* b) { return a->rank < b->rank; });
        }
        for (const auto* c : list) {
            bool used = false;
            for (const auto& t : offered) used = used || t.*member == c->code;
            const std::string label = plain ? c->label.substr(0, c->label.find(" (")) : c->label;
            if (used) db.choices[o].push_back({name(c->code), qxcups::PpdText(label), c->code});
        }
    };
    keep(kMedia, ChoiceKind::Media, &Tried::media, qxcups::MediaChoice, true);
    // A media the database knows by its number only is named by what the database prints on
    // it: its resolutions, its qualities from the coarsest, and whether it prints borderless.
    for (auto& m : db.choices[kMedia]) {
        std::set<int> dpis, qualities;
        bool borderless = false;
        for (const auto& t : offered) {
            if (t.media != m.code) continue;
            borderless = borderless || db.sizes.at(static_cast<std::size_t>(t.size)).borderless;
            if (t.quality == kMediaQuality) continue;
            qualities.insert(t.quality);
            dpis.insert(db.qualityResolution.at(t.quality).first);
        }
        std::vector<const qxprint::NamedChoice*> ladder;
        for (int q : qualities) ladder.push_back(qxprint::ChoiceFor(ChoiceKind::Quality, q));
        std::sort(ladder.begin(), ladder.end(),
                  [](const auto* a, const auto* b) { return a->rank < b->rank; });
        std::string facts;
        for (int dpi : dpis) facts += (facts.empty() ? "" : " and ") + std::to_string(dpi);
        facts += " dpi;";
        for (std::size_t i = 0; i < ladder.size(); ++i) facts += (i ? ", " : " ") + ladder[i]->name;
        if (borderless) facts += "; borderless";
        m.label += " (" + facts + ")";
    }
    db.choices[kQuality].push_back(
        {qxcups::kMediaQualityChoice, "Automatic (the media's own)", kMediaQuality});
    keep(kQuality, ChoiceKind::Quality, &Tried::quality, qxcups::QualityChoice, true);
    keep(kColour, ChoiceKind::Colour, &Tried::colour, qxcups::ColourChoice, true);
    auto index = [&](Option o, int code) {
        for (std::size_t i = 0; i < db.choices[o].size(); ++i) {
            if (db.choices[o][i].code == code) return static_cast<int>(i);
        }
        return -1;
    };
    for (const auto& t : offered) {
        db.allowed.insert(
            {t.size, index(kMedia, t.media), index(kQuality, t.quality), index(kColour, t.colour)});
    }
    return db;
}

// A set of choices of distinct options that no offered combination holds: (option, index).
using Tuple = std::vector<std::pair<int, int>>;

// True when some allowed combination agrees with the tuple on every option it names; options it
// leaves out may take any value. The tuple {(kSize, 2), (kMedia, 1)} is offered as soon as one
// allowed entry begins with 2, 1.
bool Offered(const Database& db, const Tuple& t) {
    for (const auto& combo : db.allowed) {
        bool all = true;
        for (const auto& [o, i] : t) all = all && combo[o] == i;
        if (all) return true;
    }
    return false;
}

// The smallest refused tuples: every refused combination is covered by one of them.
std::vector<Tuple> Constraints(const Database& db) {
    // Serves as the result and as the filter for what follows: tuples are tried from narrow to
    // wide, so a wide one is added only if no smaller refused tuple already explains it.
    std::vector<Tuple> refused;
    // A tuple is covered when it contains all the elements of a tuple already refused. Once size 0
    // with media 1 is refused, size 0, media 1, quality 2 needs no constraint of its own.
    auto covered = [&](const Tuple& t) {
        for (const auto& r : refused) {
            bool inside = true;
            for (const auto& e : r) inside = inside && std::find(t.begin(), t.end(), e) != t.end();
            if (inside) return true;
        }
        return false;
    };
    // Single choices need no test, as each one left is offered somewhere. The last round takes all
    // four options, so a refused combination not caught by a smaller tuple is recorded whole.
    for (int width = 2; width <= kOptions; ++width) {
        // Bit o selects option o: mask 3 pairs size with media, mask 5 size with quality.
        for (int mask = 0; mask < (1 << kOptions); ++mask) {
            if (__builtin_popcount(mask) != width) continue;
            std::vector<int> opts;
            for (int o = 0; o < kOptions; ++o) {
                if (mask & (1 << o)) opts.push_back(o);
            }
            // Works as an odometer with one digit per selected option, each counting through that
            // option's choices.
            std::vector<int> at(opts.size(), 0);
            for (;;) {
                Tuple t;
                for (std::size_t k = 0; k < opts.size(); ++k) t.push_back({opts[k], at[k]});
                if (!covered(t) && !Offered(db, t)) refused.push_back(t);
                std::size_t k = 0;
                // The first digit turns fastest and carries into the next. With 2 and 3 choices
                // the order is (0,0), (1,0), (0,1), (1,1), (0,2), (1,2); the next carry runs past
                // the last digit and ends the loop.
                while (k < opts.size() && ++at[k] == static_cast<int>(db.choices[opts[k]].size())) {
                    at[k++] = 0;
                }
                if (k == opts.size()) break;
            }
        }
    }
    return refused;
}

std::string Ref(const Database& db, int option, int index) {
    return std::string("*") + kKeywords[option] + " " + db.choices[option][index].name;
}

// Entry i of codes is the PostScript run for entry i of choices, so both vectors must have the
// same length. An empty code is written as an empty quoted string.
void WriteOption(std::ostream& out, const char* keyword, const char* label, const std::string& def,
                 int order, const std::vector<std::pair<std::string, std::string>>& choices,
                 const std::vector<std::string>& codes) {
    out << "*OpenUI *" << keyword << "/" << label << ": PickOne\n";
    out << "*OrderDependency: " << order << " AnySetup *" << keyword << "\n";
    out << "*Default" << keyword << ": " << def << "\n";
    for (std::size_t i = 0; i < choices.size(); ++i) {
        out << "*" << keyword << " " << choices[i].first << "/" << choices[i].second << ": \""
            << codes[i] << "\"\n";
    }
    out << "*CloseUI: *" << keyword << "\n\n";
}

// The user-defined size, as it prints: at least the print library's smallest and a point more
// than its plan's margins (the page has an area to print on), at most the widest sheet of the
// database's sizes, and no longer than the longest page of that width the print library takes
// at the finest resolution of the qualities.
void WriteCustomSize(std::ostream& out, const Size& custom, const std::vector<Size>& fixed,
                     int finestDpi) {
    constexpr double kAreaPoints = 1;
    double widest = 0;
    for (const auto& s : fixed) widest = std::max(widest, s.width);
    const double sideMargins = custom.left + (custom.width - custom.right);
    const double endMargins = custom.bottom + (custom.length - custom.top);
    // Two decimals, rounded up, as the PPD writes them.
    auto up = [](double points) { return std::ceil(points * 100) / 100; };
    const double minW =
        up(std::max(qxprint::kMinCustomWidth / 100.0 * kPointsPerMm, sideMargins + kAreaPoints));
    const double minL =
        up(std::max(qxprint::kMinCustomLength / 100.0 * kPointsPerMm, endMargins + kAreaPoints));
    const double maxW = std::min(widest, qxprint::kMaxCustomWidth / 100.0 * kPointsPerMm);
    // The print library takes pages of at most kMaxPictureSide lines and kMaxPicturePixels
    // pixels: the longest page is the one the widest takes (5100 pixels across at 600 dpi).
    const long long widestPixels = std::llround(maxW / kPointsPerInch * finestDpi);
    const double lines = static_cast<double>(std::min<long long>(
        qxprint::kMaxPictureSide, qxprint::kMaxPicturePixels / std::max(1LL, widestPixels)));
    const double longest = std::floor(lines / finestDpi * kPointsPerInch * 100) / 100;
    const double maxL = std::min(qxprint::kMaxCustomLength / 100.0 * kPointsPerMm, longest);
    out << "*VariablePaperSize: True\n"
           "*MaxMediaWidth: \""
        << Points(maxW) << "\"\n*MaxMediaHeight: \"" << Points(maxL)
        << "\"\n*HWMargins: " << Points(custom.left) << " " << Points(custom.bottom) << " "
        << Points(custom.width - custom.right) << " " << Points(custom.length - custom.top)
        << "\n"
           "*NonUIOrderDependency: 10 AnySetup *CustomPageSize\n"
           "*CustomPageSize True: \"pop pop pop <</PageSize[5 -2 roll]/ImagingBBox "
           "null>>setpagedevice\"\n"
           "*ParamCustomPageSize Width: 1 points "
        << Points(minW) << " " << Points(maxW) << "\n*ParamCustomPageSize Height: 2 points "
        << Points(minL) << " " << Points(maxL)
        << "\n"
           "*ParamCustomPageSize WidthOffset: 3 points 0 0\n"
           "*ParamCustomPageSize HeightOffset: 4 points 0 0\n"
           "*ParamCustomPageSize Orientation: 5 int 0 0\n\n";
}

void WritePpd(std::ostream& out, const Database& db) {
    const auto& d = db.defaults;
    out << "*PPD-Adobe: \"4.3\"\n"
           "*% The qxcore four-ink inkjet printer, generated from the model database.\n"
           "*FormatVersion: \"4.3\"\n"
           "*FileVersion: \"" QX_VERSION
           "\"\n"
           "*LanguageVersion: English\n"
           "*LanguageEncoding: ISOLatin1\n"
           "*PCFileName: \"QXCORE.PPD\"\n"
           "*Manufacturer: \"qxcore\"\n"
           "*Product: \"(qxcore inkjet)\"\n"
           "*ModelName: \"qxcore inkjet\"\n"
           "*ShortNickName: \"qxcore inkjet\"\n"
           "*NickName: \"qxcore inkjet, driver " QX_VERSION
           "\"\n"
           "*PSVersion: \"(3010.000) 0\"\n"
           "*LanguageLevel: \"3\"\n"
           "*ColorDevice: True\n"
           "*DefaultColorSpace: RGB\n"
           "*FileSystem: False\n"
           "*Throughput: \"1\"\n"
           "*LandscapeOrientation: Plus90\n"
           "*TTRasterizer: Type42\n"
           "*cupsVersion: 2.4\n"
           "*cupsLanguages: \"en\"\n"
           "*cupsManualCopies: False\n"
           "*cupsFilter: \"application/vnd.cups-raster 0 rastertoqx\"\n"
           "*cupsFilter: \"application/vnd.cups-command 0 commandtoqx\"\n"
           "*cupsCommands: \"Clean PrintSelfTestPage\"\n";
    out << "*" << qxcups::kToneTableDirAttr << ": \"" QX_TABLE_DIR "\"\n"
        << "*" << qxcups::kCalibrationDirAttr << ": \"" QX_CALIBRATION_DIR "\"\n"
        << "*" << qxcups::kOutputProfileAttr << ": \"\"\n";
    out << "*DefaultResolution: " << d.xdpi << "dpi\n\n";

    const std::string defSize = qxcups::PageSizeName(d.paper, d.borderless);
    std::vector<std::pair<std::string, std::string>> names;
    std::vector<std::string> codes;
    std::vector<Size> fixed;
    const Size* custom = nullptr;
    for (const auto& s : db.sizes) {
        if (s.custom) {
            custom = &s;
        } else {
            fixed.push_back(s);
        }
    }
    for (const auto& s : fixed) {
        names.push_back({s.name, s.label});
        codes.push_back("<</PageSize[" + Points(s.width) + " " + Points(s.length) +
                        "]/ImagingBBox null>>setpagedevice");
    }
    WriteOption(out, "PageSize", "Media Size", defSize, 10, names, codes);
    out << "*OpenUI *PageRegion/Media Size: PickOne\n"
           "*OrderDependency: 10 AnySetup *PageRegion\n"
           "*DefaultPageRegion: "
        << defSize << "\n";
    for (std::size_t i = 0; i < fixed.size(); ++i) {
        out << "*PageRegion " << names[i].first << "/" << names[i].second << ": \"" << codes[i]
            << "\"\n";
    }
    out << "*CloseUI: *PageRegion\n\n";
    out << "*DefaultImageableArea: " << defSize << "\n";
    for (const auto& s : fixed) {
        out << "*ImageableArea " << s.name << ": \"" << Points(s.left) << " " << Points(s.bottom)
            << " " << Points(s.right) << " " << Points(s.top) << "\"\n";
    }
    out << "*DefaultPaperDimension: " << defSize << "\n";
    for (const auto& s : fixed) {
        out << "*PaperDimension " << s.name << ": \"" << Points(s.width) << " " << Points(s.length)
            << "\"\n";
    }
    out << "\n";
    int finestDpi = 1;
    for (const auto& [quality, dpi] : db.qualityResolution) {
        if (quality != kMediaQuality) finestDpi = std::max({finestDpi, dpi.first, dpi.second});
    }
    if (custom) WriteCustomSize(out, *custom, fixed, finestDpi);

    auto simple = [&](Option o, const char* label, int def, int order, auto code) {
        std::vector<std::pair<std::string, std::string>> n;
        std::vector<std::string> c;
        std::string defName;
        for (const auto& ch : db.choices[o]) {
            n.push_back({ch.name, ch.label});
            c.push_back(code(ch));
            if (ch.code == def) defName = ch.name;
        }
        WriteOption(out, kKeywords[o], label, defName, order, n, c);
    };
    simple(kMedia, "Media Type", d.media, 10,
           [](const Choice& ch) { return "<</MediaType(" + ch.name + ")>>setpagedevice"; });
    simple(kQuality, "Print Quality", kMediaQuality, 20, [&](const Choice& ch) {
        if (ch.code == kMediaQuality) return std::string();  // the resolution of the media's
        const auto& r = db.qualityResolution.at(ch.code);
        return "<</HWResolution[" + std::to_string(r.first) + " " + std::to_string(r.second) +
               "]>>setpagedevice";
    });
    simple(kColour, "Colour Setting", d.colour, 20, [](const Choice&) { return std::string(); });

    std::vector<std::pair<std::string, std::string>> models;
    std::vector<std::string> modelCodes;
    for (const auto& m : qxcups::kColourModels) {
        models.push_back({m.choice, m.label});
        modelCodes.push_back(
            "<</cupsColorSpace " + std::to_string(m.cupsColorSpace) +
            "/cupsColorOrder 0/cupsBitsPerColor 8/cupsCompression 0>>setpagedevice");
    }
    WriteOption(out, qxcups::kColorModel, "Output Mode", qxcups::kColourModels[0].choice, 10,
                models, modelCodes);

    // What the database does not offer.
    for (const auto& t : Constraints(db)) {
        if (t.size() == 2) {
            out << "*UIConstraints: " << Ref(db, t[0].first, t[0].second) << " "
                << Ref(db, t[1].first, t[1].second) << "\n";
            out << "*UIConstraints: " << Ref(db, t[1].first, t[1].second) << " "
                << Ref(db, t[0].first, t[0].second) << "\n";
        } else {
            out << "*cupsUIConstraints: \"";
            for (std::size_t k = 0; k < t.size(); ++k) {
                out << (k ? " " : "") << Ref(db, t[k].first, t[k].second);
            }
            out << "\"\n";
        }
    }
    // IPP's print-quality: CUPS offers draft, normal and high where presets name them; each
    // leaves the quality to the media, whose coarsest, own or finest the filter then takes.
    static const char* const kPresets[][3] = {{"General_on_Plain_Paper_-_Draft", "Draft", "low"},
                                              {"General_on_Plain_Paper", "Normal", "mid"},
                                              {"Photo_on_Plain_Paper_-_Fine", "High", "high"}};
    out << "\n";
    for (const auto& p : kPresets) {
        out << "*APPrinterPreset " << p[0] << "/" << p[1] << ": \"\n  *" << qxcups::kQuality << " "
            << qxcups::kMediaQualityChoice
            << "\n  com.apple.print.preset.graphicsType General\n  com.apple.print.preset.quality "
            << p[2] << "\"\n*End\n";
    }
    out << "\n*% End of the qxcore inkjet PPD\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qx-ppdgen OUT.ppd\n");
        return 2;
    }
    try {
        Database db = Ask();
        // The whole PPD is composed in memory before the output is opened, so a failure in Ask or
        // WritePpd leaves an existing file untouched.
        std::ostringstream text;
        WritePpd(text, db);
        std::ofstream out(argv[1], std::ios::binary);
        out << text.str();
        // Closing flushes the buffered text, so a write error that shows up only then is still
        // caught by the test below.
        out.close();
        if (!out) {
            std::fprintf(stderr, "qx-ppdgen: %s: cannot write\n", argv[1]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qx-ppdgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
