/*
 * Builds choice names from the print library's table of numeric codes and turns such names back
 * into codes. The reverse direction keeps no map of its own: it rebuilds the name of each table
 * entry and compares, so a change to how names are made applies to both directions at once. No
 * state is kept between calls.
 */
#include "ppdnames.h"

#include <cups/cups.h>

#include <cctype>
#include <cstring>

#include "qxcore/print.h"

namespace qxcups {
namespace {

// A PPD choice name: at most 40 printable characters without spaces, '/' or ':'.
constexpr std::size_t kMaxChoice = 40;

std::string ChoiceName(const std::string& keyword) {
    std::string out;
    // Unsigned, because std::isgraph is undefined for negative values other than EOF. One byte
    // gives one byte: "a/b c" becomes "a-b-c".
    for (unsigned char c : keyword) {
        if (out.size() == kMaxChoice) break;
        out += (std::isgraph(c) && c != '/' && c != ':') ? static_cast<char>(c) : '-';
    }
    return out;
}

std::string ChoiceOf(qxprint::ChoiceKind kind, int code) {
    const qxprint::NamedChoice* c = qxprint::ChoiceFor(kind, code);
    // A code outside the table still gets a name, its decimal digits, but CodeOf walks only the
    // table and does not map it back.
    if (!c) return std::to_string(code);
    return ChoiceName(c->keyword.empty() ? c->name : c->keyword);
}

std::optional<int> CodeOf(qxprint::ChoiceKind kind, const std::string& choice) {
    for (const auto& c : qxprint::Choices(kind)) {
        // Where two entries end up with the same name, the first in table order wins.
        if (ChoiceOf(kind, c.code) == choice) return c.code;
    }
    return std::nullopt;
}

bool EndsWith(const std::string& s, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    // The length test must come first: without it s.size() - n would wrap around for a short s.
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

std::string PageSizeName(int paper, bool borderless) {
    std::string name = std::to_string(paper);
    if (const qxprint::NamedChoice* c = qxprint::ChoiceFor(qxprint::ChoiceKind::Paper, paper)) {
        const pwg_media_t* media =
            c->keyword.empty() ? nullptr : pwgMediaForPWG(c->keyword.c_str());
        name = (media && media->ppd) ? media->ppd
                                     : ChoiceName(c->keyword.empty() ? c->name : c->keyword);
    }
    return borderless ? name + kBorderlessSuffix : name;
}

std::optional<PageSizeChoice> PaperForPageSize(const std::string& name) {
    PageSizeChoice choice;
    std::string base = name;
    for (const char* suffix : {kBorderlessSuffix, kOldBorderlessSuffix}) {
        if (EndsWith(name, suffix)) {
            choice.borderless = true;
            // "A4.Fullbleed" has 12 characters and the suffix 10, so the base is "A4".
            base.resize(name.size() - std::strlen(suffix));
            break;
        }
    }
    for (const auto& c : qxprint::Choices(qxprint::ChoiceKind::Paper)) {
        if (PageSizeName(c.code, false) == base) {
            choice.paper = c.code;
            return choice;
        }
    }
    return std::nullopt;
}

std::string MediaChoice(int media) { return ChoiceOf(qxprint::ChoiceKind::Media, media); }
std::string QualityChoice(int quality) { return ChoiceOf(qxprint::ChoiceKind::Quality, quality); }
std::string ColourChoice(int colour) { return ChoiceOf(qxprint::ChoiceKind::Colour, colour); }
std::optional<int> MediaForChoice(const std::string& choice) {
    return CodeOf(qxprint::ChoiceKind::Media, choice);
}
std::optional<int> QualityForChoice(const std::string& choice) {
    return CodeOf(qxprint::ChoiceKind::Quality, choice);
}
std::optional<int> ColourForChoice(const std::string& choice) {
    return CodeOf(qxprint::ChoiceKind::Colour, choice);
}

const ColourModel* ColourModelFor(const std::string& choice) {
    for (const auto& m : kColourModels) {
        // The result points into the static table, so the caller must not free it.
        if (choice == m.choice) return &m;
    }
    return nullptr;
}

std::string PpdText(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        // Spaces stay and the length is not limited, unlike in ChoiceName. A two-byte UTF-8 letter
        // becomes "--".
        out += (c >= 0x20 && c < 0x7F && c != '"' && c != ':' && c != '/') ? static_cast<char>(c)
                                                                           : '-';
    }
    return out;
}

}  // namespace qxcups
