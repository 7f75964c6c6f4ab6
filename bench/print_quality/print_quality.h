// qx-print-quality's shared parts: pictures in and out, the photo-like picture, today's
// Floyd-Steinberg (the peer), and a plane halftoned and printed as the raster library prints it.
// Each of the program's commands lives in a file of its own (main.cpp lists them).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "diffusion.h"

namespace qxquality {

using qxprint::PlaneSetup;
using qxprint::detail::kFullInk;

struct Rgb {
    int width = 0, height = 0;
    std::vector<std::uint8_t> px;
};

// An 8-bit RGB picture from a PNG file; width 0 when it cannot be read.
Rgb ReadPng(const std::string& path);
bool WritePng(const std::string& path, int width, int height, const std::vector<std::uint8_t>& px,
              bool gray = false);

// The photo-like picture: sky with clouds, leaves, a lit face, an iris.
Rgb Photo(int width, int height);

// ---- today's halftoning, the peer ------------------------------------------------------------

struct FloatLevel {
    std::uint8_t value;
    float ink;
};

// Today's levels: the value's ink before substitution.
std::vector<FloatLevel> TodaysLevels(PlaneSetup s);

// Serpentine Floyd-Steinberg in floats onto a set of levels, as today's qxtool does it.
class FloydSteinberg {
  public:
    FloydSteinberg(int width, std::vector<FloatLevel> levels)
        : width_(width),
          levels_(std::move(levels)),
          current_(width + 2, 0.0f),
          next_(width + 2, 0.0f) {}
    void Row(const std::uint16_t* ink, std::uint8_t* values);

  private:
    int width_;
    std::vector<FloatLevel> levels_;
    std::vector<float> current_, next_;
    bool reverse_ = false;
};

// ---- a plane as printed ----------------------------------------------------------------------

using Plane = std::vector<float>;  // width x height, ink 0 to 1

// WellSpread is a well-spread pattern: an ordered dither between the two levels around each
// pixel's ink by the rank of a blue-noise tile of kTileSide pixels, so that the dots of a flat
// tint are as well spread as dots can be; the structure figures' reference.
enum class Method { Today, FloydSteinbergTrueLevels, Qxprint, WellSpread };
constexpr int kTileSide = 128;

// Halftones an ink plane and renders what the printer gets: values after the substitution,
// each as its dots' ink.
Plane Printed(const std::vector<std::uint16_t>& ink, int width, int height, PlaneSetup setup,
              Method method, int planeIndex);

// The plane set-ups of the raster table: plain paper's K and Y at 1 bit, M and C at 2 bits in
// mode 1; the 2-bit set-up of the colour-delay rows; the 4-bit mode 3 of the photo row.
inline constexpr std::pair<const char*, PlaneSetup> kSetups[] = {
    {"1-bit", {1, 0}}, {"2-bit mode 1", {2, 1}}, {"2-bit", {2, 0}}, {"4-bit mode 3", {4, 3}}};

// ---- the commands ----------------------------------------------------------------------------

int Figures(const std::string& pagePath);                        // figures.cpp
void StructureFigures();                                         // structure.cpp
int Examples(const std::string& dir);                            // examples.cpp
int WritePhoto(const std::string& path, int width, int height);  // inputs.cpp
int Pdf(const std::string& in, const std::string& out);          // inputs.cpp
int StirTile(const std::string& path);                           // stir_tile.cpp

}  // namespace qxquality
