// qx-print-quality: the halftoning's quality and the colour and halftone kernels' speed, each
// against today's serpentine Floyd-Steinberg measured in the same run; the pictures of the docs;
// the benchmarks' input pictures; the diffusion's stir tile. One command a file:
//
//   figures PAGE.png      the quality, structure and speed figures (figures.cpp)
//   structure             the structure figures alone (structure.cpp)
//   examples DIR          tint strips and crops, before and after (examples.cpp)
//   photo OUT.png W H     a photo-like picture: sky, skin, an iris, leaves (inputs.cpp)
//   pdf IN.png OUT.pdf    an A4 PDF of a picture, for Ghostscript (inputs.cpp)
//   stir-tile OUT.inc     the error diffusion's stir tile, src/print/stirtile.inc (stir_tile.cpp)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "print_quality.h"

int main(int argc, char** argv) {
    using namespace qxquality;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "figures" && argc == 3) return Figures(argv[2]);
    if (mode == "structure" && argc == 2) return StructureFigures(), 0;
    if (mode == "stir-tile" && argc == 3) return StirTile(argv[2]);
    if (mode == "pdf" && argc == 4) return Pdf(argv[2], argv[3]);
    if (mode == "examples" && argc == 3) return Examples(argv[2]);
    if (mode == "photo" && argc == 5)
        return WritePhoto(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    std::fprintf(
        stderr,
        "usage: qx-print-quality figures PAGE.png | structure | stir-tile OUT.inc | examples DIR | "
        "photo OUT.png W H | "
        "pdf IN.png OUT.pdf\n");
    return 2;
}
