// Names of the codes a person chooses (papers, media, qualities, colour settings), for
// showing the entries of the database's list items.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qxtool {

// The name and label of a code in the entries of a Drv list item that lists papers (4112,
// 4113, 4180), media (4110), qualities (4118) or colour settings (4116), from the names
// table of the print library; nothing for other items, unnamed codes, or a qxtool built
// without the print library.
struct ChoiceText {
    std::string name;   // what --paper, --media ... take: "a4", "plain"
    std::string label;  // "A4 (210 x 297 mm)"
};
std::optional<ChoiceText> ChoiceName(std::uint32_t item, std::int32_t code);

}  // namespace qxtool
