// query --tree: the item's tree as the image compiler's tree printer shows it.
#include "tree.h"

#include <cstdio>
#include <string>

#include "error.h"
#include "model_image.h"
#include "tree_print.h"

namespace qxtool {

void PrintTree(Database db, std::uint32_t item) {
    std::string out;
    bool found = qx::mb::PrintItemTree(qx::mb::kModelImage, item, out);
    std::printf("%s item %u\n%s", DatabaseName(db), item, out.c_str());
    if (!out.empty() && out.back() != '\n') std::printf("\n");
    if (!found) throw ToolError("the database image has no item " + std::to_string(item));
}

}  // namespace qxtool
