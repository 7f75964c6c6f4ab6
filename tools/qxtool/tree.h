// The decision tree of an item, printed from the database image built into modelbase.
#pragma once

#include <cstdint>

#include "database.h"

namespace qxtool {

// Prints the item's tree (or composite parts, or list) to standard output; throws ToolError
// when the image has no such item or this build carries no image reader.
void PrintTree(Database db, std::uint32_t item);

}  // namespace qxtool
