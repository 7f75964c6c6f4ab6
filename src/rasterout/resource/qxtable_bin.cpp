// Writes the QXTABLE bytes to the file named by its argument (the binary that qxtable.rc
// embeds in the Windows library).
#include <cstdio>

#include "qxcore/rasterout_table.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qxtable_bin OUTPUT\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const auto& t = qxro::resource::kQxTable;
    const bool ok = std::fwrite(t.data(), 1, t.size(), f) == t.size();
    return (std::fclose(f) == 0 && ok) ? 0 : 1;
}
