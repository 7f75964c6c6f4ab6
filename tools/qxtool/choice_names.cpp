/*
 * Turns an entry of a list item into a readable name, by choosing the kind of choice from the item
 * number and looking the code up in the print library's table.
 */
#include "choice_names.h"

#include "qxcore/modelbase_items.h"
#include "qxcore/print.h"

namespace qxtool {

std::optional<ChoiceText> ChoiceName(std::uint32_t item, std::int32_t code) {
    std::optional<qxprint::ChoiceKind> kind;
    // Only the low 16 bits choose the list, so 0x11010 is treated like 0x1010 (4112).
    switch (item & 0xFFFF) {
        case QX_DRV_MEDIA_LIST:
            kind = qxprint::ChoiceKind::Media;
            break;
        case QX_DRV_PAPER_LIST:
        case QX_DRV_ALL_PAPERS:
        case QX_DRV_BORDERLESS_PAPERS:
            kind = qxprint::ChoiceKind::Paper;
            break;
        case QX_DRV_COLOUR_LIST:
            kind = qxprint::ChoiceKind::Colour;
            break;
        case QX_DRV_QUALITY_LIST:
            kind = qxprint::ChoiceKind::Quality;
            break;
        default:
            return std::nullopt;
    }
    if (const qxprint::NamedChoice* choice = qxprint::ChoiceFor(*kind, code)) {
        return ChoiceText{choice->name, choice->label};
    }
    return std::nullopt;
}

}  // namespace qxtool
