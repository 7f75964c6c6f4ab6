// From an RGB picture to the halftoned planes of a page: scaling to the printable area,
// separation into K, Y, M, C, and error diffusion to the values a plane can carry.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "image.h"

namespace qxtool {

// Scales a picture to fit an area (aspect ratio kept, centred across, at the top), one output
// row at a time; outside the picture the area is white. A triangle filter: bilinear when
// enlarging, averaging over the covered pixels when reducing.
class Resampler {
  public:
    Resampler(const RgbImage& image, int areaWidth, int areaHeight);
    // Output row y as width * 3 values from 0 (no light) to 1.
    void Row(int y, std::vector<float>& rgb);

  private:
    struct Taps {
        int first = 0;
        std::vector<float> weights;
    };
    static std::vector<Taps> MakeTaps(int source, int target, double scale);
    const std::vector<float>& SourceRow(int sy);

    const RgbImage& image_;
    int width_, height_;
    int left_, placedWidth_, placedHeight_;
    std::vector<Taps> across_, down_;
    std::map<int, std::vector<float>> rows_;  // source rows scaled across, as needed
};

// Splits one RGB pixel into ink amounts K, Y, M, C (0 to 1), black taking the grey part:
// K = 1 - max(R, G, B) and each colour what is left of its complement. The preview's
// rendering (colour = (1 - ink) * (1 - K)) gives the pixel back exactly.
void Separate(float r, float g, float b, float ink[4]);

// A value a plane may carry and the ink it puts down (as the preview renders it).
struct InkLevel {
    std::uint8_t value;
    float ink;
};

// The values worth sending to a plane of `bits` bits per pixel under dot-pattern mode `mode`:
// 1 bit: 0 and 1; 2 bits: 0 to 3; 4 bits: mode 3 turns 1, 2, 4, 6 into patterns of 1 to 4
// dots (7 and above into nothing), mode 2 turns v into v dots up to 4, and without a pattern
// mode the four bits are the dots themselves.
std::vector<InkLevel> LevelsFor(int bits, int mode);

// Floyd-Steinberg error diffusion of one plane, serpentine, onto a set of levels; writes the
// chosen values packed `bits` per pixel, first pixel in the top bits.
class Halftoner {
  public:
    Halftoner(int width, int bits, std::vector<InkLevel> levels);
    void Row(const std::vector<float>& ink, std::vector<std::uint8_t>& packed);

  private:
    int width_, bits_;
    std::vector<InkLevel> levels_;
    std::vector<float> current_, next_;
    bool reverse_ = false;
};

}  // namespace qxtool
