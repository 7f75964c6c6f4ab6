#include "choice_names.h"

#ifdef QX_HAVE_QXPRINT
#include "qxcore/print.h"
#endif

namespace qxtool {

std::optional<ChoiceText> ChoiceName(std::uint32_t item, std::int32_t code) {
#ifdef QX_HAVE_QXPRINT
    std::optional<qxprint::ChoiceKind> kind;
    switch (item & 0xFFFF) {
        case 4110:
            kind = qxprint::ChoiceKind::Media;
            break;
        case 4112:
        case 4113:
        case 4180:
            kind = qxprint::ChoiceKind::Paper;
            break;
        case 4116:
            kind = qxprint::ChoiceKind::Colour;
            break;
        case 4118:
            kind = qxprint::ChoiceKind::Quality;
            break;
        default:
            return std::nullopt;
    }
    if (const qxprint::NamedChoice* choice = qxprint::ChoiceFor(*kind, code)) {
        return ChoiceText{choice->name, choice->label};
    }
#else
    (void)item;
    (void)code;
#endif
    return std::nullopt;
}

}  // namespace qxtool
