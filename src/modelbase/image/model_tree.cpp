/*
 * Answers for one item by running PrintItemTree on the linked-in kModelImage.
 */
#include "qxcore/model_tree.h"

#include "model_image.h"
#include "tree_print.h"

namespace qxmb {

bool PrintModelItemTree(std::uint32_t item, std::string& out) {
    return PrintItemTree(kModelImage, item, out);
}

}  // namespace qxmb
