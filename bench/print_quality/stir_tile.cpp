// qx-print-quality stir-tile OUT.inc: the error diffusion's stir tile (src/print/stirtile.inc).
#include <cstdio>
#include <string>
#include <vector>

#include "print_quality.h"
#include "structure.h"

namespace qxquality {

// The diffusion's stir tile: the well-spread order of a 128 x 128 tile as noise of -128 to
// 127, written as the rows of a C array for src/print/stirtile.inc.
int StirTile(const std::string& path) {
    constexpr int kSide = 128;
    const std::vector<int> ranks = qxprint::detail::WellSpreadRanks(kSide);
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return 1;
    std::fprintf(f,
                 "// The diffusion's stir tile, %d x %d: the void-and-cluster order of the tile's "
                 "pixels as\n// noise, rank / %d - 128. Made by `qx-print-quality stir-tile`; do "
                 "not edit.\n",
                 kSide, kSide, kSide * kSide / 256);
    for (int y = 0; y < kSide; ++y) {
        std::fprintf(f, "{");
        for (int x = 0; x < kSide; ++x)
            std::fprintf(f, "%d%s", ranks[y * kSide + x] / (kSide * kSide / 256) - 128,
                         x + 1 < kSide ? "," : "");
        std::fprintf(f, "},\n");
    }
    return std::fclose(f) == 0 ? 0 : 1;
}

}  // namespace qxquality
