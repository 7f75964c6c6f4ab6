// Without the image reader of modelbase, query --tree says so.
#include "error.h"
#include "tree.h"

namespace qxtool {

void PrintTree(Database, std::uint32_t) {
    throw ToolError("query --tree: this qxtool was built without the database image reader");
}

}  // namespace qxtool
