// The decision trees of this model's database image, printed back in the description language
// (library qxmodelimage): what the tool's query --tree shows.
#pragma once

#include <cstdint>
#include <string>

namespace qxmb {

// Appends what item `item` of this model's image is made of: its key index root and tree, or
// its composite directory entry and parts, or its list directory entry. Returns false (and
// appends a line saying so) when the image has none of them.
bool PrintModelItemTree(std::uint32_t item, std::string& out);

}  // namespace qxmb
