#include "inkmodel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "inktable.h"

namespace qxprint::detail {
namespace {

constexpr int kPlainPaper = 1;
constexpr int kFilm = 2;

// The assumed figures, band by band (linear red, green, blue). Plain office paper: a paper
// with optical brightener, a black of optical density about 1.5, inks that soak in (much dot
// gain, much light scattered under the dots). Film: little spread, little scatter. The coated
// and glossy papers of the other media codes: a bright white, a black of density about 1.9,
// purer colour inks, moderate dot gain.
constexpr InkModel kPlain = {
    {0.86, 0.87, 0.90},
    {{{0.032, 0.032, 0.035}, {0.94, 0.86, 0.04}, {0.76, 0.05, 0.40}, {0.04, 0.52, 0.88}}},
    0.45,
    1.7};
constexpr InkModel kFilmModel = {
    {0.84, 0.84, 0.84},
    {{{0.020, 0.020, 0.020}, {0.95, 0.88, 0.03}, {0.78, 0.04, 0.38}, {0.03, 0.50, 0.90}}},
    0.12,
    1.15};
constexpr InkModel kCoated = {
    {0.91, 0.92, 0.94},
    {{{0.012, 0.012, 0.014}, {0.96, 0.90, 0.02}, {0.80, 0.02, 0.36}, {0.02, 0.50, 0.92}}},
    0.25,
    1.35};

}  // namespace

InkModel InkModelFor(int mediaCode) {
    return mediaCode == kPlainPaper ? kPlain : mediaCode == kFilm ? kFilmModel : kCoated;
}

const char* InkModelName(int mediaCode) {
    return mediaCode == kPlainPaper ? "plain-paper" : mediaCode == kFilm ? "film" : "coated-paper";
}

std::string InkModelFigures(const InkModel& model) {
    std::string text = std::string("qxcore ink model 1:");
    char number[32];
    const auto add = [&](double v) {
        std::snprintf(number, sizeof number, " %.17g", v);
        text += number;
    };
    for (double v : model.paper) add(v);
    for (const Bands& ink : model.ink)
        for (double v : ink) add(v);
    add(model.spread);
    add(model.yuleNielsen);
    return text;
}

double DotArea(const InkModel& model, double ink) {
    ink = std::clamp(ink, 0.0, 1.0);
    return std::min(1.0, ink * (1 + model.spread * (1 - ink)));
}

double AreaAfterPatterns(const InkModel& model, int value, const PlaneSetup& setup) {
    const std::vector<std::vector<double>> patterns = PixelInksAfterPatterns(value, setup);
    double sum = 0;
    for (const std::vector<double>& pixels : patterns) {
        double area = 0;
        for (double ink : pixels) area += DotArea(model, ink);
        sum += std::min(1.0, area);
    }
    return patterns.empty() ? 0.0 : sum / static_cast<double>(patterns.size());
}

std::array<double, 4> PlaneAreas(const InkModel& model, const std::array<PlaneSetup, 4>& setups,
                                 const std::array<std::vector<double>, 4>& shares) {
    std::array<double, 4> areas{};
    for (int p = 0; p < 4; ++p) {
        for (std::size_t v = 1; v < shares[p].size(); ++v) {
            if (shares[p][v] == 0) continue;
            areas[p] += shares[p][v] * AreaAfterPatterns(model, static_cast<int>(v), setups[p]);
        }
        areas[p] = std::min(1.0, areas[p]);
    }
    return areas;
}

Bands Reflectance(const InkModel& model, const std::array<double, 4>& areas) {
    Bands sum{};
    const double n = model.yuleNielsen;
    for (unsigned overprint = 0; overprint < 16; ++overprint) {
        double weight = 1;
        Bands light = model.paper;
        for (int p = 0; p < 4; ++p) {
            const bool on = overprint & (1u << p);
            weight *= on ? areas[p] : 1 - areas[p];
            if (on)
                for (int b = 0; b < 3; ++b) light[b] *= model.ink[p][b];
        }
        if (weight == 0) continue;
        for (int b = 0; b < 3; ++b) sum[b] += weight * std::pow(light[b], 1 / n);
    }
    for (double& b : sum) b = std::pow(b, n);
    return sum;
}

}  // namespace qxprint::detail
