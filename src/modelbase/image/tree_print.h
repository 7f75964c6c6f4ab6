// Prints the trees of a database image back in the description language, with the node
// index of every node, so that a person can review what an item answers.
#pragma once

#include <cstdint>
#include <string>

#include "image_format.h"

namespace qxmb {

// Appends the tree of node `node` to out, indented by `indent` levels.
void PrintNodeTree(const DatabaseHeader& h, uint32_t node, std::string& out, int indent = 0);

// Appends what item `item` is made of: its key index root and tree, or its composite
// directory entry and parts, or its list directory entry. Returns false (and appends a
// line saying so) when the image has none of them.
bool PrintItemTree(const DatabaseHeader& h, uint32_t item, std::string& out);

// Appends the tree of every item of the key index, every composite and every list.
void PrintImage(const DatabaseHeader& h, std::string& out);

}  // namespace qxmb
