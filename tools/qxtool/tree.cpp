// query --tree: the item's tree as the image compiler's tree printer shows it.
#include "tree.h"

#include <cstdio>
#include <string>

#include "error.h"
#include "qxcore/model_tree.h"
#include "qxcore/modelbase_items.h"

namespace qxtool {

namespace {

// The items each database answers; the internal items are shown with Drv, whose composite
// items are made of them.
bool InDatabase(Database db, std::uint32_t item) {
    switch (db) {
        case Database::Root:
            return item >= QX_ROOT_FIRST_ITEM && item <= QX_ROOT_LAST_ITEM;
        case Database::Drv:
            return (item >= QX_DRV_FIRST_ITEM && item <= QX_DRV_LAST_ITEM) ||
                   (item >= QX_INTERNAL_FIRST_ITEM && item <= QX_INTERNAL_LAST_ITEM);
        case Database::LM:
            return item >= QX_LM_FIRST_ITEM && item <= QX_LM_LAST_ITEM;
        case Database::Mnt:
            return item >= QX_MNT_FIRST_ITEM && item <= QX_MNT_LAST_ITEM;
        case Database::PA:
            return item >= QX_PA_FIRST_ITEM && item <= QX_PA_LAST_ITEM;
        case Database::SM:
            return item >= QX_SM_FIRST_ITEM && item <= QX_SM_LAST_ITEM;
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
    bool found = qxmb::PrintModelItemTree(item, out);
    std::printf("%s item %u\n%s", DatabaseName(db), item, out.c_str());
    if (!out.empty() && out.back() != '\n') std::printf("\n");
    if (!found) throw ToolError("the database image has no item " + std::to_string(item));
}

}  // namespace qxtool
