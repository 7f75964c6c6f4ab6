/*
 * Turns a picture into packed plane rows in steps that the caller chains: Resampler::Row makes one
 * scaled RGB row, Separate splits a pixel into four inks, and a Halftoner reduces a row of one ink
 * to the values from LevelsFor. Both classes carry state from row to row, so rows should come from
 * top to bottom. Each Halftoner holds the error of a single plane, so every plane needs its own.
 */
#include "halftone.h"

#include <algorithm>
#include <cmath>

namespace qxtool {

// Keeps a reference to the picture, which must outlive this object and be at least one pixel each
// way. A 4000 x 3000 picture in a 2000 x 3000 area gets scale 0.5 and is placed at 2000 x 1500.
Resampler::Resampler(const RgbImage& image, int areaWidth, int areaHeight)
    : image_(image), width_(areaWidth), height_(areaHeight) {
    double scale = std::min(double(areaWidth) / image.width, double(areaHeight) / image.height);
    placedWidth_ = std::max(1, static_cast<int>(std::lround(image.width * scale)));
    placedHeight_ = std::max(1, static_cast<int>(std::lround(image.height * scale)));
    placedWidth_ = std::min(placedWidth_, areaWidth);
    placedHeight_ = std::min(placedHeight_, areaHeight);
    left_ = (areaWidth - placedWidth_) / 2;
    // Each direction gets its own scale from the rounded size, so the taps span the whole source
    // even where rounding changed the ratio a little.
    across_ = MakeTaps(image.width, placedWidth_, double(placedWidth_) / image.width);
    down_ = MakeTaps(image.height, placedHeight_, double(placedHeight_) / image.height);
}

std::vector<Resampler::Taps> Resampler::MakeTaps(int source, int target, double scale) {
    const double radius = std::max(1.0, 1.0 / scale);
    std::vector<Taps> taps(static_cast<std::size_t>(target));
    for (int t = 0; t < target; ++t) {
        double centre = (t + 0.5) / scale - 0.5;
        int lo = std::max(0, static_cast<int>(std::ceil(centre - radius)));
        int hi = std::min(source - 1, static_cast<int>(std::floor(centre + radius)));
        Taps& tap = taps[t];
        tap.first = lo;
        double sum = 0;
        for (int i = lo; i <= hi; ++i) {
            double w = std::max(0.0, 1.0 - std::fabs(i - centre) / radius);
            tap.weights.push_back(static_cast<float>(w));
            sum += w;
        }
        if (sum <= 0) {  // the centre lies outside the source: take the nearest pixel
            tap.first = std::clamp(static_cast<int>(std::lround(centre)), 0, source - 1);
            tap.weights.assign(1, 1.0f);
            sum = 1;
        }
        // At the picture's edges part of the triangle is cut off; without this division those
        // pixels would come out too dark.
        for (float& w : tap.weights) w = static_cast<float>(w / sum);
    }
    return taps;
}

// The reference points into the map and holds until Row erases that source row; adding other rows
// does not move it.
const std::vector<float>& Resampler::SourceRow(int sy) {
    auto it = rows_.find(sy);
    if (it != rows_.end()) return it->second;
    std::vector<float> row(static_cast<std::size_t>(placedWidth_) * 3);
    const std::uint8_t* src = &image_.pixels[static_cast<std::size_t>(sy) * image_.width * 3];
    for (int x = 0; x < placedWidth_; ++x) {
        const Taps& tap = across_[x];
        float acc[3] = {0, 0, 0};
        for (std::size_t k = 0; k < tap.weights.size(); ++k) {
            const std::uint8_t* px = src + (tap.first + k) * 3;
            for (int c = 0; c < 3; ++c) acc[c] += tap.weights[k] * px[c];
        }
        for (int c = 0; c < 3; ++c) row[x * 3 + c] = acc[c] / 255.0f;
    }
    return rows_.emplace(sy, std::move(row)).first->second;
}

// Asking for rows out of order still gives the right result, but erased source rows are then
// scaled again.
void Resampler::Row(int y, std::vector<float>& rgb) {
    rgb.assign(static_cast<std::size_t>(width_) * 3, 1.0f);
    if (y < 0 || y >= placedHeight_) return;
    const Taps& tap = down_[y];
    // Rows above this output row's first tap are not needed again.
    rows_.erase(rows_.begin(), rows_.lower_bound(tap.first));
    float* out = &rgb[static_cast<std::size_t>(left_) * 3];
    std::fill(out, out + placedWidth_ * 3, 0.0f);
    for (std::size_t k = 0; k < tap.weights.size(); ++k) {
        const std::vector<float>& row = SourceRow(tap.first + static_cast<int>(k));
        const float w = tap.weights[k];
        for (int i = 0; i < placedWidth_ * 3; ++i) out[i] += w * row[i];
    }
}

void Separate(float r, float g, float b, float ink[4]) {
    r = std::clamp(r, 0.0f, 1.0f), g = std::clamp(g, 0.0f, 1.0f), b = std::clamp(b, 0.0f, 1.0f);
    const float k = 1.0f - std::max({r, g, b});
    ink[0] = k;
    // Pure black leaves nothing for the colours and would make the divisions below divide by zero.
    if (k >= 1.0f) {
        ink[1] = ink[2] = ink[3] = 0.0f;
        return;
    }
    ink[1] = (1.0f - b - k) / (1.0f - k);  // yellow absorbs blue
    ink[2] = (1.0f - g - k) / (1.0f - k);  // magenta absorbs green
    ink[3] = (1.0f - r - k) / (1.0f - k);  // cyan absorbs red
}

std::vector<InkLevel> LevelsFor(int bits, int mode) {
    if (bits == 1) return {{0, 0.0f}, {1, 1.0f}};
    if (bits == 2) return {{0, 0.0f}, {1, 1 / 3.0f}, {2, 2 / 3.0f}, {3, 1.0f}};
    if (mode == 3) return {{0, 0.0f}, {1, 0.25f}, {2, 0.5f}, {4, 0.75f}, {6, 1.0f}};
    if (mode == 2) return {{0, 0.0f}, {1, 0.25f}, {2, 0.5f}, {3, 0.75f}, {4, 1.0f}};
    // Reached by every other 4-bit mode: 1, 3, 7 and 15 have one to four bits set, a quarter of
    // the ink for each.
    return {{0, 0.0f}, {1, 0.25f}, {3, 0.5f}, {7, 0.75f}, {15, 1.0f}};
}

// The error rows have a spare cell at each end, so the neighbours of the first and last pixel need
// no test; error put there is dropped.
Halftoner::Halftoner(int width, int bits, std::vector<InkLevel> levels)
    : width_(width),
      bits_(bits),
      levels_(std::move(levels)),
      current_(static_cast<std::size_t>(width) + 2, 0.0f),
      next_(static_cast<std::size_t>(width) + 2, 0.0f) {}

// Expects at least width_ ink values. With 1-bit levels, a want of 0.5 ties and keeps the earlier
// level 0; the error 0.5 then sends 0.21875 to the next pixel.
void Halftoner::Row(const std::vector<float>& ink, std::vector<std::uint8_t>& packed) {
    const int perByte = 8 / bits_;
    packed.assign(static_cast<std::size_t>((width_ + perByte - 1) / perByte), 0);
    std::fill(next_.begin(), next_.end(), 0.0f);
    const int step = reverse_ ? -1 : 1;
    for (int i = 0; i < width_; ++i) {
        const int x = reverse_ ? width_ - 1 - i : i;
        const float want = ink[x] + current_[x + 1];
        const InkLevel* best = &levels_.front();
        for (const InkLevel& l : levels_) {
            if (std::fabs(l.ink - want) < std::fabs(best->ink - want)) best = &l;
        }
        const float err = want - best->ink;
        current_[x + 1 + step] += err * (7.0f / 16);
        next_[x + 1 - step] += err * (3.0f / 16);
        next_[x + 1] += err * (5.0f / 16);
        next_[x + 1 + step] += err * (1.0f / 16);
        if (best->value) {
            // At 2 bits, pixel 5 goes to byte 1 and is shifted left by 4.
            packed[x / perByte] |=
                static_cast<std::uint8_t>(best->value << (8 - bits_ * (x % perByte + 1)));
        }
    }
    // The error gathered for the row below becomes current; the old row is cleared at the next
    // call.
    std::swap(current_, next_);
    reverse_ = !reverse_;
}

}  // namespace qxtool
