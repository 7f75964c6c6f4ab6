// The image compiler's layout: a read description placed into the tables of an image, nodes
// numbered, pools shared, names resolved (FORMAT.md).
#pragma once

#include "compiler.h"
#include "parser.h"

namespace qxmb::compile {

// Lays the description out into `out`; throws CompileError at the first fault.
void LayOut(const Description& description, CompiledImage& out);

}  // namespace qxmb::compile
