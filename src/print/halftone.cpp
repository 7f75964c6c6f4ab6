/*
 * Turns rows of 16-bit ink amounts into packed pixel values by error diffusion. Each pixel takes
 * the level nearest to its ink plus the error carried to it, and the remainder spreads to
 * neighbours in this row and the next. Error and scan direction carry over between calls to Row,
 * so a halftoner serves one plane and takes its rows in page order.
 */
#include "halftone.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qxprint::detail {

std::vector<InkLevel> LevelsFor(int bits, int mode) {
    if (bits == 1) return {{0, 0.0f}, {1, 1.0f}};
    if (bits == 2) return {{0, 0.0f}, {1, 1 / 3.0f}, {2, 2 / 3.0f}, {3, 1.0f}};
    if (mode == 3) return {{0, 0.0f}, {1, 0.25f}, {2, 0.5f}, {4, 0.75f}, {6, 1.0f}};
    if (mode == 2) return {{0, 0.0f}, {1, 0.25f}, {2, 0.5f}, {3, 0.75f}, {4, 1.0f}};
    return {{0, 0.0f}, {1, 0.25f}, {3, 0.5f}, {7, 0.75f}, {15, 1.0f}};
}

Halftoner::Halftoner(int width, PlaneSetup setup, int /*planeIndex*/)
    : width_(width),
      bits_(setup.bits),
      levels_(LevelsFor(setup.bits, setup.patternMode)),
      current_(static_cast<std::size_t>(width) + 2, 0.0f),
      next_(static_cast<std::size_t>(width) + 2, 0.0f) {}

void Halftoner::Row(const std::uint16_t* ink, std::uint8_t* packed) {
    const int perByte = 8 / bits_;
    std::memset(packed, 0, static_cast<std::size_t>((width_ + perByte - 1) / perByte));
    std::fill(next_.begin(), next_.end(), 0.0f);
    const int step = reverse_ ? -1 : 1;
    for (int i = 0; i < width_; ++i) {
        const int x = reverse_ ? width_ - 1 - i : i;
        const float want = ink[x] / 65535.0f + current_[x + 1];
        const InkLevel* best = &levels_.front();
        for (const InkLevel& l : levels_) {
            if (std::fabs(l.ink - want) < std::fabs(best->ink - want)) best = &l;
        }
        const float err = want - best->ink;
        // Pixel x sits at x + 1 in both buffers: error pushed past an edge lands in cell 0 or
        // width + 1, which no pixel reads.
        current_[x + 1 + step] += err * (7.0f / 16);
        next_[x + 1 - step] += err * (3.0f / 16);
        next_[x + 1] += err * (5.0f / 16);
        next_[x + 1 + step] += err * (1.0f / 16);
        if (best->value) {
            // At 2 bits, pixel 5 goes into byte 1, shifted by 8 - 2 * 2 = 4.
            packed[x / perByte] |=
                static_cast<std::uint8_t>(best->value << (8 - bits_ * (x % perByte + 1)));
        }
    }
    std::swap(current_, next_);
    reverse_ = !reverse_;
}

}  // namespace qxprint::detail
