/*
 * Works out what the printer can do by planning trial jobs against the model database: a
 * combination counts as offered when the planner accepts it. The result is built on first use and
 * shared as one constant model. Media are tried before papers, because a paper's borderless trial
 * needs to know which media allow it. The lookups then search that model for a client's paper,
 * medium, quality or resolution, and report a miss with a null pointer, a zero pair or a fallback
 * value.
 */
#include "model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "qxcore/modelbase_items.h"

namespace qxprinter {
namespace {

constexpr double kHundredthsPerMm = 100.0;
constexpr int kSizeTolerance = 100;  // a millimetre, in hundredths
constexpr std::size_t kMaxResolutions = 4;
constexpr int kIppDraft = 3, kIppHigh = 5;  // print-quality; 4 is normal

// Rounds to the nearest hundredth of a millimetre instead of truncating: 8.466 mm gives 847, not
// 846.
int Hundredths(double mm) { return static_cast<int>(std::lround(mm * kHundredthsPerMm)); }

// A refused plan becomes an empty result, so the loops below can probe combinations freely;
// exceptions of other types still pass through.
std::optional<qxprint::PlanSummary> TryPlan(const qxprint::Settings& s) {
    try {
        return qxprint::Describe(*qxprint::MakePlan(s));
    } catch (const qxprint::Error&) {
        return std::nullopt;
    }
}

// Margins of the printable area on the sheet.
void SetMargins(Paper& p, const qxprint::PlanSummary& d) {
    // Dots to millimetres: 2880 dots at 360 dpi are 8 inches, 203.2 mm.
    const double printableW = d.width * 25.4 / d.xdpi, printableL = d.height * 25.4 / d.ydpi;
    p.width = Hundredths(d.sheetWidthMm);
    p.length = Hundredths(d.sheetLengthMm);
    p.left = Hundredths(d.marginLeftMm);
    p.top = Hundredths(d.marginTopMm);
    // The far margins are what the sheet has left: 210 mm less a 3 mm left margin and 203.2 mm
    // printable leaves 3.8 mm, stored as 380. A negative remainder becomes 0.
    p.right = std::max(0, Hundredths(d.sheetWidthMm - d.marginLeftMm - printableW));
    p.bottom = std::max(0, Hundredths(d.sheetLengthMm - d.marginTopMm - printableL));
}

// The rank of a quality by its IPP keyword: 0 draft, 1 normal, 2 high.
int Rank(int code) {
    const qxprint::NamedChoice* c = qxprint::ChoiceFor(qxprint::ChoiceKind::Quality, code);
    if (c && c->keyword == "draft") return 0;
    if (c && c->keyword == "high") return 2;
    // An unknown code, or a keyword other than these two, ranks as normal.
    return 1;
}

Model Build() {
    Model m;
    // The database's defaults; a refusal here is the database's own, passed on.
    const std::optional<qxprint::PlanSummary> base = qxprint::Describe(*qxprint::MakePlan({}));
    m.defaultPaper = base->paper;
    m.defaultMedia = base->media;
    m.defaultColour = base->colour;
    m.defaultResolution = {base->xdpi, base->ydpi};

    for (const auto& choice : qxprint::Choices(qxprint::ChoiceKind::Media)) {
        qxprint::Settings s;
        s.media = choice.code;
        auto d = TryPlan(s);
        if (!d) continue;
        // The default quality is the one the planner chose when given the medium alone.
        Media media{choice.code, choice.keyword, choice.label, {}, d->quality, false, {}};
        for (const auto& q : qxprint::Choices(qxprint::ChoiceKind::Quality)) {
            s.quality = q.code;
            if (auto r = TryPlan(s)) {
                // Both lists grow together, so index i in one belongs to index i in the other;
                // ResolutionOf and QualityAt rely on that.
                media.qualities.push_back(q.code);
                media.resolutions.push_back({r->xdpi, r->ydpi});
            }
        }
        // The settings are reused, so the last quality tried must be cleared; otherwise the
        // borderless trials would depend on it.
        s.quality.reset();
        s.borderless = true;
        for (const auto& p : qxprint::Choices(qxprint::ChoiceKind::Paper)) {
            s.paper = p.code;
            if (p.code != QX_PAPER_USER_SIZE && TryPlan(s)) {
                media.borderless = true;
                break;
            }
        }
        m.borderless = m.borderless || media.borderless;
        m.media.push_back(std::move(media));
    }

    std::set<std::pair<int, int>> resolutions;
    for (const auto& choice : qxprint::Choices(qxprint::ChoiceKind::Paper)) {
        if (choice.code == QX_PAPER_USER_SIZE || choice.keyword.empty()) continue;
        qxprint::Settings s;
        s.paper = choice.code;
        auto d = TryPlan(s);
        // SetMargins divides by both resolutions, so a plan without them is skipped.
        if (!d || d->xdpi <= 0 || d->ydpi <= 0) continue;
        Paper p{choice.code, choice.keyword, choice.label};
        // Taken from the plan with borders, before the borderless trials below change the
        // settings.
        SetMargins(p, *d);
        for (const auto& media : m.media) {
            // Such a medium was already refused borderless on every fixed-size paper.
            if (!media.borderless) continue;
            s.media = media.code;
            s.borderless = true;
            if (TryPlan(s)) {
                p.borderless = true;
                break;
            }
        }
        m.papers.push_back(std::move(p));
    }
    // Also guarantees that front() below has an element.
    if (m.papers.empty()) throw qxprint::Error("the model database offers no printable paper");
    // IPP advertises one set of margins: the default paper's. A page for a paper with wider
    // margins loses what lies outside that paper's printable area.
    const Paper* standard = FindPaper(m, m.defaultPaper);
    if (!standard) standard = &m.papers.front();
    // One value serves both sides, so the wider wins: 300 left and 380 right give 380.
    m.marginLeftRight = std::max(standard->left, standard->right);
    m.marginBottomTop = std::max(standard->top, standard->bottom);

    for (const auto& media : m.media) {
        for (int q : media.qualities) {
            qxprint::Settings s;
            s.media = media.code;
            s.quality = q;
            if (auto d = TryPlan(s)) resolutions.insert({d->xdpi, d->ydpi});
        }
    }
    resolutions.insert(m.defaultResolution);
    // The set has dropped duplicates and sorted by horizontal, then vertical dpi, so the list
    // ascends.
    for (const auto& r : resolutions) {
        if (m.resolutions.size() < kMaxResolutions) m.resolutions.push_back(r);
    }
    return m;
}

}  // namespace

const Model& TheModel() {
    // Initialised once even with several threads calling; if Build throws, the next call tries
    // again.
    static const Model model = Build();
    return model;
}

// The pointer refers into the model's own vector and is valid only while that vector is unchanged.
const Paper* FindPaper(const Model& m, int code) {
    for (const auto& p : m.papers) {
        if (p.code == code) return &p;
    }
    return nullptr;
}

const Media* FindMedia(const Model& m, int code) {
    for (const auto& x : m.media) {
        if (x.code == code) return &x;
    }
    return nullptr;
}

const Paper* PaperFor(const Model& m, const std::string& sizeName, int width, int length) {
    for (const auto& p : m.papers) {
        if (!sizeName.empty() && p.keyword == sizeName) return &p;
    }
    // Sizes are compared only after no paper matched by name. A width of 21000 accepts 20900 to
    // 21100, and the first paper that fits both ways wins.
    for (const auto& p : m.papers) {
        if (std::abs(p.width - width) <= kSizeTolerance &&
            std::abs(p.length - length) <= kSizeTolerance) {
            return &p;
        }
    }
    return nullptr;
}

int QualityFor(const Media& media, int ippQuality) {
    if (media.qualities.empty()) return media.defaultQuality;
    if (ippQuality != kIppDraft && ippQuality != kIppHigh) return media.defaultQuality;
    // The target is an extreme, not an exact rank: with ranks 0, 1, 1, a request for high gets the
    // last quality of rank 1.
    const int want = ippQuality == kIppDraft ? 0 : 2;
    int best = media.qualities.front(), bestRank = Rank(best);
    for (int q : media.qualities) {
        const int r = Rank(q);
        // Draft takes the first of the lowest rank, high the last of the highest.
        if (want == 0 ? r < bestRank : r >= bestRank) {
            best = q;
            bestRank = r;
        }
    }
    return best;
}

std::pair<int, int> ResolutionOf(const Media& media, int quality) {
    for (std::size_t i = 0; i < media.qualities.size(); ++i) {
        if (media.qualities[i] == quality) return media.resolutions[i];
    }
    return {0, 0};
}

// Keeps the quality if it already prints at this resolution, else takes the nearest rank that
// does: from rank 2, with ranks 0 and 1 available, rank 1 wins. The first wins a tie, and without
// a match the quality comes back unchanged.
int QualityAt(const Media& media, int quality, int xdpi, int ydpi) {
    if (ResolutionOf(media, quality) == std::pair{xdpi, ydpi}) return quality;
    const int rank = Rank(quality);
    int best = quality, bestDistance = -1;
    for (std::size_t i = 0; i < media.qualities.size(); ++i) {
        if (media.resolutions[i] != std::pair{xdpi, ydpi}) continue;
        const int distance = std::abs(Rank(media.qualities[i]) - rank);
        if (bestDistance < 0 || distance < bestDistance) {
            best = media.qualities[i];
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace qxprinter
