// The printer's colour table: ink amounts K, Y, M, C for a grid of colours, looked up with
// tetrahedral interpolation; and the built-in separation that fills it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "inkmodel.h"

namespace qxprint::detail {

// Ink amounts K, Y, M, C from 0 to 1.
using Inks = std::array<double, 4>;

struct AreaGrid {
    std::vector<std::array<double, 4>> areas;  // by red, green, blue node of the colour table
};

// How the printer's own separation puts a colour into ink, for one media.
struct Separation {
    // Black takes all of a colour's grey part from this grey part on; below it black fades
    // in (as the square of the grey part), the colour inks carrying the rest, so that light
    // colours and skin are not peppered with black dots. Neutral greys are black alone at
    // every lightness (no coloured fringes on the resampled edges of black text): the less
    // colourful a colour below `colourfulFrom` (its largest less its smallest channel), the
    // more of its grey part black takes.
    double fullBlackFrom = 0.5;
    double colourfulFrom = 0.1;
    // The most ink, all four planes together (1 = one full plane), that the media takes.
    double inkLimit = 2.0;
    // Per plane (K, Y, M, C) linearisation: the ink to send for a wanted ink, as points on
    // an even scale from 0 to 1 joined by straight lines. The levels are chosen by the ink
    // they really give, so the curves of the built-in table are straight.
    std::array<std::vector<double>, 4> curves{};
    // Aiming at the paper: the ink model of the media (inkmodel.h) and, per plane, the ink to
    // send for each area of the paper it is to cover in the plane's set-up, on an even scale
    // from 0 to 1, and the area each ink covers. Without them the separation inverts the
    // preview's code values.
    bool aimsAtPaper = false;
    InkModel model;
    std::array<std::vector<double>, 4> inkForArea{}, areaForInk{};
    std::array<Bands, 16> overprints{};  // each overprint's light, to the power 1 / n
    // The areas of the colour table's nodes over sRGB (AreasOfGrid), when taken.
    std::shared_ptr<const AreaGrid> grid;
};

// The separation for a media code of the database; with the plan's plane set-ups, one that
// aims at what the paper shows in the ink model.
Separation SeparationFor(int mediaCode, const std::array<PlaneSetup, 4>* setups = nullptr);

// The areas of every node of the colour table's grid over sRGB, solved once a process for the
// figures of a separation aimed at the paper; Separate takes a node's from its `grid`.
std::shared_ptr<const AreaGrid> AreasOfGrid(const Separation& s);

// The areas of every node of the colour table's grid over sRGB, solved once a process for the
// figures of a separation aimed at the paper; Separate takes a node's from its `grid`.
std::shared_ptr<const AreaGrid> AreasOfGrid(const Separation& s);

// A colour (sRGB red, green, blue from 0 to 1) into ink. Inverts the preview's rendering (a
// plane's colour is (1 - ink) x (1 - black)) exactly wherever the ink limit does not cut the
// colour inks; aimed at the paper, gives the patch that reflects the colour's linear light,
// relative to the paper, in the ink model, wherever the inks reach it.
Inks Separate(const Separation& s, double r, double g, double b);
// Aimed at the paper: the share of the paper each ink is to cover, K, Y, M, C (what
// `Separate` sends the ink for), the same at every quality.
Inks SeparateAreas(const Separation& s, double r, double g, double b);
// The inks that cover these shares of the paper in the separation's plane set-ups.
Inks InksForAreas(const Separation& s, const Inks& areas);
// Black only: the colour's lightness.
Inks SeparateBlack(double r, double g, double b);
// Black only, as the separation aims (at the paper, the black that reflects the colour's
// luminance).
Inks SeparateBlack(const Separation& s, double r, double g, double b);

// A 3-D grid of kNodes^3 colours, each axis from 0 to 1 in even steps, with the inks of each
// node (0 to 65535).
class ColourTable {
  public:
    static constexpr int kNodes = 33;
    static constexpr int kFracBits = 12;  // precision of a position between two nodes

    ColourTable() = default;
    // Fills the grid from a function of the node's three coordinates. The function gets the
    // nodes in batches (coordinates, three per node) and writes four inks per node.
    using BatchFunction =
        std::function<void(const std::vector<double>& in, std::vector<double>& out)>;
    explicit ColourTable(const BatchFunction& inksOf);

    // One row of 8-bit triples (3 bytes apart).
    void Lookup8(const std::uint8_t* in, int width, std::uint16_t* const ink[4]) const;
    // One row of 16-bit triples.
    void Lookup16(const std::uint16_t* in, int width, std::uint16_t* const ink[4]) const;

  private:
    struct Axis {
        std::uint32_t offset;  // of the node at or below, in grid entries along this axis
        std::uint32_t frac;    // 0 to 1 << kFracBits
    };
    void Interpolate(const Axis& r, const Axis& g, const Axis& b, std::uint16_t* const ink[4],
                     int x) const;
    template <bool>
    void Lookup8Body(const std::uint8_t* in, int width, std::uint16_t* const ink[4]) const;
    void Lookup8Avx2(const std::uint8_t* in, int width, std::uint16_t* const ink[4]) const;
    static Axis AxisOf(std::uint32_t value, std::uint32_t maxValue, std::uint32_t stride);

    std::vector<std::array<std::uint16_t, 4>> nodes_;
    std::array<std::array<Axis, 256>, 3> axis8_{};
};

}  // namespace qxprint::detail
