// Text conversions for the libraries' UTF-16 arguments.
#pragma once

#include <string>

namespace qxtool {

// UTF-8 to UTF-16; throws ToolError (a usage error) on anything that is not UTF-8.
std::u16string Utf16(const std::string& text);

}  // namespace qxtool
