// What the paper reflects where the inks lie: a model of each ink on each media, for the
// separation to aim at and for previews to render.
//
// Light is taken in three bands, the linear red, green and blue of sRGB, as fractions of a
// perfect white. The paper reflects `paper` of each band; a full layer of an ink lets through
// `ink` of each band (on the way in and out together), layers one over another multiply.
// A dot spreads into the paper: a dot that the halftoning counts as ink d (a third, two thirds,
// a whole pixel ...) covers d (1 + spread (1 - d)) of the pixel, a small dot spreading further
// for its size than a large one, full cover no more than the pixel; dots of a plane lie where
// the halftoning puts them, independent of the other planes' (Demichel's weights of the 16
// overprints). The light scattered in the paper under the edges of the dots darkens a tint
// beyond its area (Yule and Nielsen's n): a patch reflects (sum of weight x overprint^(1/n))^n.
//
// Nothing here was measured on a printer: every figure is an assumption, chosen as a coated
// inkjet paper, plain office paper and film are commonly described (the paper's brightness,
// the density of a full black, each colour ink's unwanted absorption, the dot gain).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "qxcore/print.h"

namespace qxprint::detail {

using Bands = std::array<double, 3>;  // linear red, green, blue

struct InkModel {
    Bands paper{};
    std::array<Bands, 4> ink{};  // K, Y, M, C: a full layer's transmittance
    double spread = 0;           // a dot's spread into the paper
    double yuleNielsen = 1;      // n
};

// The model of a media code of the database.
InkModel InkModelFor(int mediaCode);
// The name of a media's model, shared by every media of that model ("coated-paper").
const char* InkModelName(int mediaCode);
// The model's figures as text, which its ICC profile carries: a profile is the model's own
// when it carries them unchanged.
std::string InkModelFigures(const InkModel& model);
// The private ICC tag that carries them ('qxim').
inline constexpr std::uint32_t kInkModelTag = 0x7178696D;

// The share of a pixel that a dot of the ink the halftoning counts as `ink` covers.
double DotArea(const InkModel& model, double ink);

// The share of the pixel that a value of a plane set-up covers once the substitution of its
// pattern mode has replaced it (over the patterns it may draw, each as likely): its pixels'
// dots together, full cover at most.
double AreaAfterPatterns(const InkModel& model, int value, const PlaneSetup& setup);

// The area each plane covers, K, Y, M, C (0 to 1), from the share of its pixels at each value
// (`shares[p][v]`, values of the plane's set-up after its dot patterns).
std::array<double, 4> PlaneAreas(const InkModel& model, const std::array<PlaneSetup, 4>& setups,
                                 const std::array<std::vector<double>, 4>& shares);

// What a patch of these plane areas reflects, per band.
Bands Reflectance(const InkModel& model, const std::array<double, 4>& areas);

}  // namespace qxprint::detail
