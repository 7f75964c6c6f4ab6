// The image compiler's layout: a read description placed into the tables of an image, nodes
// numbered, pools shared, names resolved (FORMAT.md).
#ifndef QX_MODELBASE_IMAGE_LAYOUT_H
#define QX_MODELBASE_IMAGE_LAYOUT_H

#include "compiler.h"
#include "parser.h"

namespace qx::mb::compile {

// Lays the description out into `out`; throws CompileError at the first fault.
void LayOut(const Description& description, CompiledImage& out);

}  // namespace qx::mb::compile

#endif
