/*
 * Converts text through qxprint, reporting its failures as usage errors.
 */
#include "text.h"

#include "error.h"
#include "qxcore/print.h"
#include "qxcore/printdb.h"

namespace qxtool {

std::u16string Utf16(const std::string& text) {
    try {
        return qxprint::db::Utf16(text);
    } catch (const qxprint::Error& e) {
        // Keeps the library's message; exceptions not derived from qxprint::Error pass through
        // unchanged.
        throw ToolError(e.what(), kExitUsage);
    }
}

}  // namespace qxtool
