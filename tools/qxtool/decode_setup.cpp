#include "decode_setup.h"

#include <map>
#include <optional>
#include <vector>

#include "cores.h"
#include "qxcore/print.h"

namespace qxtool {

namespace {

// The print-mode commands of the page set-up: print mode, resolution, print mode
// parameters and the media byte.
constexpr char kSetupLetters[] = {'c', 'd', 't', 'l'};

// The set-up commands as one key: each letter with the parameters of its last command, and
// whether the page format prints past the paper's edges (borderless printing, whose print
// mode commands are those of the same media with margins).
std::string SetupKey(qxdecode::Bytes stream, const qxdecode::ParsedStream& parsed,
                     std::size_t limit) {
    std::map<char, std::string> last;
    bool pastEdges = false;
    for (const auto& c : parsed.commands) {
        if (c.offset >= limit) break;
        if (c.kind != qxdecode::CommandKind::Paren || !c.complete) continue;
        if (c.letter == 'p') {
            auto format = qxdecode::ReadPageFormat(qxdecode::Parameters(stream, c));
            pastEdges = format && (format->left < 0 || format->top < 0);
        }
        for (char letter : kSetupLetters) {
            if (c.letter != static_cast<std::uint8_t>(letter)) continue;
            qxdecode::Bytes p = qxdecode::Parameters(stream, c);
            last[letter] = std::string(p.begin(), p.end());
        }
    }
    if (last.empty()) return "";
    std::string key = pastEdges ? "borderless;" : "margins;";
    for (char letter : kSetupLetters) {
        key += letter;
        key += std::to_string(last[letter].size()) + ":" + last[letter];
    }
    return key;
}

std::string Named(qxprint::ChoiceKind kind, int code) {
    const qxprint::NamedChoice* c = qxprint::ChoiceFor(kind, code);
    return (c ? c->name + " " : std::string()) + "(" + std::to_string(code) + ")";
}

struct Candidate {
    std::array<int, 4> bits{};
    int ringSize = 1;
    int media = 0;
    std::string settings;
};

// A plan for the settings, on A4 or else the first paper that takes them (borderless
// printing is offered on some papers only).
std::shared_ptr<const qxprint::Plan> PlanOnSomePaper(qxprint::Settings s) {
    try {
        return qxprint::MakePlan(s);
    } catch (const qxprint::Error&) {
        if (!s.borderless) return nullptr;
    }
    for (const auto& paper : qxprint::Choices(qxprint::ChoiceKind::Paper)) {
        s.paper = paper.code;
        try {
            return qxprint::MakePlan(s);
        } catch (const qxprint::Error&) {
        }
    }
    return nullptr;
}

// Every offered combination of media, quality, colour and margins, by the key of the set-up
// it sends; made once, the combinations on every core (each plan is made on its
// own) and kept in the order of their choices.
const std::multimap<std::string, Candidate>& Candidates() {
    static const std::multimap<std::string, Candidate> all = [] {
        using qxprint::ChoiceKind;
        std::vector<qxprint::Settings> combinations;
        for (const auto& media : qxprint::Choices(ChoiceKind::Media)) {
            for (const auto& quality : qxprint::Choices(ChoiceKind::Quality)) {
                for (const auto& colour : qxprint::Choices(ChoiceKind::Colour)) {
                    for (bool borderless : {false, true}) {
                        qxprint::Settings s;
                        s.media = media.code;
                        s.quality = quality.code;
                        s.colour = colour.code;
                        s.borderless = borderless;
                        combinations.push_back(s);
                    }
                }
            }
        }
        std::vector<std::optional<std::pair<std::string, Candidate>>> made(combinations.size());
        OnCores(combinations.size(), [&](std::size_t i) {
            auto plan = PlanOnSomePaper(combinations[i]);
            if (!plan) return;
            const std::vector<std::uint8_t> start = qxprint::JobStartBytes(*plan);
            const qxdecode::ParsedStream parsed = qxdecode::ParseStream(start);
            const qxprint::PlanSummary sum = qxprint::Describe(*plan);
            Candidate c;
            for (int p = 0; p < qxdecode::kPlanes; ++p) c.bits[p] = sum.planes[p].bits;
            c.ringSize = sum.ringSize;
            c.media = sum.media;
            c.settings = "media " + Named(ChoiceKind::Media, sum.media) + ", quality " +
                         Named(ChoiceKind::Quality, sum.quality) + ", colour " +
                         Named(ChoiceKind::Colour, sum.colour) +
                         (sum.borderless ? ", borderless" : "");
            made[i].emplace(SetupKey(start, parsed, start.size()), c);
        });
        std::multimap<std::string, Candidate> out;
        for (auto& m : made) {
            if (m) out.emplace(std::move(*m));
        }
        return out;
    }();
    return all;
}

}  // namespace

void MakeSetups() { Candidates(); }

SetupMatch MatchSetup(qxdecode::Bytes stream, const qxdecode::ParsedStream& parsed,
                      std::size_t limit) {
    SetupMatch m;
    const std::string key = SetupKey(stream, parsed, limit);
    if (key.empty()) return m;
    auto [from, to] = Candidates().equal_range(key);
    if (from == to) return m;
    m.found = true;
    m.unique = true;
    m.bits = from->second.bits;
    m.ringSize = from->second.ringSize;
    m.media = from->second.media;
    m.settings = from->second.settings;
    for (auto it = from; it != to; ++it) {
        if (it->second.bits != m.bits || it->second.ringSize != m.ringSize) m.unique = false;
    }
    return m;
}

}  // namespace qxtool
