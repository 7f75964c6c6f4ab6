// The ink model as a preview of the planes renders it.
#include <cmath>

#include "inkmodel.h"
#include "inktable.h"
#include "qxcore/print.h"

namespace qxprint {

PaperModel PaperModelFor(int mediaCode, const std::array<int, 4>& bits) {
    const detail::InkModel model = detail::InkModelFor(mediaCode);
    PaperModel m;
    m.name = detail::InkModelName(mediaCode);
    m.yuleNielsen = model.yuleNielsen;
    for (int p = 0; p < 4; ++p)
        for (int v = 0; v < (1 << bits[p]) && v < 16; ++v)
            m.area[p][v] = detail::DotArea(model, detail::DotInk(v, bits[p]));
    // Bit p of o stands for plane p's ink: o = 5 multiplies the inks of planes 0 and 2, while o =
    // 0 leaves light at 1.
    for (unsigned o = 0; o < 16; ++o) {
        for (int b = 0; b < 3; ++b) {
            double light = 1;
            for (int p = 0; p < 4; ++p)
                if (o & (1u << p)) light *= model.ink[p][b];
            m.overprint[o][b] = std::pow(light, 1 / model.yuleNielsen);
        }
    }
    return m;
}

// Weighs the 16 overprints by the area each covers, taking the planes' dots as independent: two
// planes at area 0.5 and two at 0 give four overprints a weight of 0.25 each.
std::array<double, 3> PaperModel::PixelLight(const std::array<int, 4>& values) const {
    std::array<double, 3> light{};
    for (unsigned o = 0; o < 16; ++o) {
        double weight = 1;
        for (int p = 0; p < 4; ++p) {
            const double a = area[p][values[p] & 15];
            weight *= (o & (1u << p)) ? a : 1 - a;
        }
        if (weight == 0) continue;
        for (int b = 0; b < 3; ++b) light[b] += weight * overprint[o][b];
    }
    // The sum is still in the 1/yuleNielsen power in which overprint is stored; raising it to
    // yuleNielsen gives linear light.
    return light;
}

}  // namespace qxprint
