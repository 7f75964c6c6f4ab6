// query --tree: the item's tree as the image compiler's tree printer shows it.
#include "tree.h"

#include <cstdio>
#include <string>

#include "error.h"
#include "model_image.h"
#include "tree_print.h"

namespace qxtool {

namespace {

// The items each database answers; the internal items (20481 to 24575) are shown with Drv,
// whose composite items are made of them.
bool InDatabase(Database db, std::uint32_t item) {
    switch (db) {
        case Database::Root:
            return item >= 1 && item <= 4095;
        case Database::Drv:
            return (item >= 4097 && item <= 8191) || (item >= 20481 && item <= 24575);
        case Database::LM:
            return item >= 8193 && item <= 12287;
        case Database::Mnt:
            return item >= 12289 && item <= 16383;
        case Database::PA:
            return item >= 16385 && item <= 20479;
        case Database::SM:
            return item >= 24577 && item <= 28671;
    }
    return false;
}

}  // namespace

void PrintTree(Database db, std::uint32_t item) {
    if (!InDatabase(db, item)) {
        throw ToolError("item " + std::to_string(item) + " is not an item of the " +
                            DatabaseName(db) + " database",
                        kExitUsage);
    }
    std::string out;
    bool found = qx::mb::PrintItemTree(qx::mb::kModelImage, item, out);
    std::printf("%s item %u\n%s", DatabaseName(db), item, out.c_str());
    if (!out.empty() && out.back() != '\n') std::printf("\n");
    if (!found) throw ToolError("the database image has no item " + std::to_string(item));
}

}  // namespace qxtool
