// qx-print-quality structure: flat tints of 1 to 20 % and 80 to 99 % ink halftoned in every
// plane set-up; the figure is the share of the dots (the pixels not of the tint's most common
// printed ink) that line up in chains, against a well-spread (blue-noise) pattern of as many
// dots. Also part of `figures`.
#include "structure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "print_quality.h"

namespace qxquality {

// The structure of flat tints: for each set-up, highlights (1 to 20 % ink) and shadows (80 to
// 99 %), each tint in every plane's noise, the mean and the worst of the tints' chain shares.
void StructureFigures() {
    constexpr int kWidth = 512, kHeight = 448, kSkip = 64;  // rows left out while errors build up
    std::printf(
        "\ntint structure: %% of the dots (pixels not of the most common printed ink) in chains "
        "of %d or more along a row, column or diagonal (neighbours at most half the mean gap of a "
        "line apart), the worst direction; %d x %d pixels of each flat tint in each plane's "
        "noise; well-spread: the levels dithered by a blue-noise tile (void and cluster, %d px)\n",
        qxprint::detail::kChainDots, kWidth, kHeight - kSkip, kTileSide);
    std::printf(
        "| plane set-up | tints | FS mean | FS worst | qxprint mean | qxprint worst | well-spread "
        "mean | well-spread worst | qxprint / well-spread, worst "
        "|\n|---|---|---|---|---|---|---|---|---|\n");
    struct Sum {
        double mean = 0, worst = 0;
        void Add(double v, int n) { mean += v / n, worst = std::max(worst, v); }
    };
    Sum all[3];
    for (const auto& [setupName, setup] : kSetups) {
        for (const auto& [range, from] : {std::pair{"1-20 %", 1}, std::pair{"80-99 %", 80}}) {
            Sum fs, ours, spread;
            constexpr int kTints = 20, kPlanes = 4;
            for (int tint = from; tint < from + kTints; ++tint) {
                const std::vector<std::uint16_t> ink(
                    static_cast<std::size_t>(kWidth) * kHeight,
                    static_cast<std::uint16_t>(std::lround(tint / 100.0 * kFullInk)));
                double share[3] = {};
                for (int plane = 0; plane < kPlanes; ++plane) {
                    int slot = 0;
                    for (const Method m :
                         {Method::FloydSteinbergTrueLevels, Method::Qxprint, Method::WellSpread}) {
                        Plane got = Printed(ink, kWidth, kHeight, setup, m, plane);
                        got.erase(got.begin(), got.begin() + kSkip * kWidth);
                        share[slot++] +=
                            qxprint::detail::ChainShare(got, kWidth, kHeight - kSkip) / kPlanes;
                    }
                }
                fs.Add(share[0], kTints), ours.Add(share[1], kTints), spread.Add(share[2], kTints);
            }
            const int cases = static_cast<int>(std::size(kSetups)) * 2;
            all[0].Add(fs.mean, cases), all[1].Add(ours.mean, cases),
                all[2].Add(spread.mean, cases);
            all[0].worst = std::max(all[0].worst, fs.worst);
            all[1].worst = std::max(all[1].worst, ours.worst);
            all[2].worst = std::max(all[2].worst, spread.worst);
            std::printf("| %s | %s | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.2f |\n", setupName,
                        range, 100 * fs.mean, 100 * fs.worst, 100 * ours.mean, 100 * ours.worst,
                        100 * spread.mean, 100 * spread.worst,
                        ours.worst / std::max(spread.worst, 1e-9));
        }
    }
    std::printf("| all | all | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.2f |\n",
                100 * all[0].mean, 100 * all[0].worst, 100 * all[1].mean, 100 * all[1].worst,
                100 * all[2].mean, 100 * all[2].worst, all[1].worst / std::max(all[2].worst, 1e-9));
}

}  // namespace qxquality
