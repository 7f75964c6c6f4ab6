// Error diffusion of the planes onto the values they can carry, choosing them by the ink they
// give once the raster library has put its dot patterns in place.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "inktable.h"
#include "qxcore/print.h"

namespace qxprint::detail {

// The four planes of a page (or one plane alone), one row at a time, top to bottom: ink 0 to
// kFullInk in, values out packed `bits` per pixel, first pixel in the top bits. Error
// diffusion in integers, every row from left to right, with weights that change with the tone
// and sway from pixel to pixel near the levels, and thresholds stirred by a fixed fine-grained
// noise of the pixel's position, so that flat tints and gradients show neither worms nor
// diagonal stripes. The planes are diffused side by side in one pass over the row, each in a
// lane of its own: each plane's values depend only on its own rows, in order, and its place in
// the page (the noise of plane K differs from that of C).
class Halftoner {
  public:
    static constexpr int kMaxLevels = 5;
    static constexpr int kLanes = 4;        // planes diffused side by side
    static constexpr int kNoiseTile = 128;  // pixels across and down after which the noise repeats
    static constexpr int kSways = 4;        // the ways a pixel's error weights can sway
    static constexpr int kGroupRows = 4;    // rows of the four planes one thread takes at once

    // The four planes K, Y, M, C of a page, their rows diffused on up to `threads` threads at
    // once (RowAt, RowsAt).
    Halftoner(int width, const std::array<PlaneSetup, kLanes>& setups, int threads = 1);
    // One plane alone, with the noise of the page's plane `planeIndex`, its rows diffused on
    // up to `threads` threads at once (RowAt).
    Halftoner(int width, PlaneSetup setup, int planeIndex, int threads = 1);

    // The next row of every plane (one pointer each).
    void Row(const std::uint16_t* const ink[], std::uint8_t* const packed[]);
    // The next row of the one plane.
    void Row(const std::uint16_t* ink, std::uint8_t* packed) { Row(&ink, &packed); }
    // Row y of the one plane, on any thread, the rows begun in order (row y once row y - 1 is
    // begun, the first 0) and on about as many threads as the halftoner is made for: each row
    // waits, a stretch of pixels at a time, until the row above is far enough ahead, so that
    // the values are those of the rows diffused one after another.
    void RowAt(int y, const std::uint16_t* ink, std::uint8_t* packed) noexcept;
    // Row y of every plane, on any thread, as the one plane's above: the four planes of a row
    // together on one thread, the rows of the page on several.
    void RowAt(int y, const std::uint16_t* const ink[], std::uint8_t* const packed[]) noexcept;
    // Rows y .. y + count - 1 (count at most kGroupRows) of every plane together on one thread,
    // as RowAt each: a group begun once row y - 1 is begun.
    struct RowPlanes {
        const std::uint16_t* ink[kLanes];
        std::uint8_t* packed[kLanes];
    };
    void RowsAt(int y, int count, const RowPlanes rows[]) noexcept;

    // A plane's packed row's length in bytes, and its levels.
    int rowBytes(int plane = 0) const { return (width_ * lanes_[plane].bits + 7) / 8; }
    const std::vector<InkLevel>& levels(int plane = 0) const { return lanes_[plane].levels; }

  private:
    // By a pixel's sway and 256th of the ink scale (tones[sway * kTones + b]): how far to stir
    // the thresholds, and the error's weights (ahead, behind below, below, out of 16, a byte
    // each from the lowest; ahead below takes the rest).
    static constexpr int kTones = 257;
    struct Tone {
        std::int32_t stirReach = 0;
        std::int32_t weights = 0;
    };
    struct Lane {
        int bits = 1, plane = 0;
        std::vector<InkLevel> levels;
        std::array<Tone, kSways * kTones> tones{};
    };
    struct QuadSlot;
    template <int Thresholds, int Planes, bool LaneProducts>
    void PassBody(const std::uint16_t* const ink[], QuadSlot& row, const std::int32_t* above,
                  int from, int to) const;
    template <int Thresholds, int Planes>
    static void Pass(const Halftoner& h, const std::uint16_t* const ink[], QuadSlot& row,
                     const std::int32_t* above, int from, int to);
    template <int Thresholds, int Planes>
    static void PassAvx2(const Halftoner& h, const std::uint16_t* const ink[], QuadSlot& row,
                         const std::int32_t* above, int from, int to);
    // A row of a plane alone in work: the errors it leaves for the row after (from pixel -1
    // to pixel width), its values, which pixels pass no error on, how far it has come, and the
    // errors carried from one stretch of its pixels to the next.
    struct RowSlot {
        std::vector<std::int32_t> below;
        std::vector<std::uint8_t> chosen, kept;
        // y * (width + 2) + the pixels done, and + width + 1 once the row is done; row -1 is.
        std::atomic<std::int64_t> progress{-1};
        bool settled = true;  // blank, and leaves no error (read once the row is done)
    };
    // One lane's row in work, `Stride` errors from one pixel to the next: where its errors for
    // the row after go (pixel 0), its values and kept pixels, and the errors carried on from
    // the last pixel done.
    struct LaneRow {
        std::int32_t* below;
        std::uint8_t* chosen;
        std::uint8_t* kept;
        std::int32_t carry = 0, belowHere = 0, belowAhead = 0;
    };
    // A stretch of pixels of one lane's row: no ink; ink; ink with pixels that pass no error
    // on (MarkKept).
    enum class RowInk { None, Some, Kept };
    template <int Thresholds, RowInk Ink, int Stride>
    static void PassOne(const Halftoner& h, int lane, LaneRow& row, const std::int32_t* above,
                        const std::uint16_t* in, const std::int32_t* noise, const Tone* const* sway,
                        int from, int to);
    template <int Stride>
    bool MarkKept(int lane, LaneRow& row, const std::int32_t* above, const std::uint16_t* in,
                  int from, int to) const;
    template <int Stride>
    void LaneStretch(int lane, LaneRow& row, const std::int32_t* above, const std::uint16_t* in,
                     bool blank, const std::int32_t* noise, const Tone* const* sway, int from,
                     int to) const;
    void Noise(int lane, int y, std::int32_t* noise, const Tone** sway) const;
    int NextStretch(const std::atomic<std::int64_t>& above, std::int64_t aboveAt, int from,
                    bool wait) const noexcept;
    struct QuadWork;
    bool SettledAbove(int y, int lane) const noexcept;
    void BeginQuad(const RowPlanes& planes, QuadWork& work) noexcept;
    void StepQuad(const RowPlanes& planes, QuadWork& work, bool wait) noexcept;
    void Pack(const std::uint8_t* chosen, int bits, std::uint8_t* out) const;

    int width_, planes_;
    std::array<Lane, kLanes> lanes_;
    // Between each two levels the threshold half way, the ink from one level to the next
    // and the value, a lane's after another's; thresholds past a lane's last level are never
    // passed.
    std::array<std::array<std::int32_t, kLanes>, kMaxLevels - 1> middle_{}, step_{}, valueStep_{};
    std::array<std::int32_t, kLanes> top_{}, topValue_{}, residue_{};
    int thresholds_ = 0;  // the most of any lane
    // A row of the four lanes in work: the errors it leaves for the row after, a lane's after
    // another's for each pixel (from pixel -1 to pixel width), or nothing but zeros; each
    // lane's values, a byte a pixel (packed at the row's end); the one lane's kept pixels
    // when it goes alone; the noise and sways (as the lane's tones of the sway) of the row, each
    // lane's for every column of the tile; and what the pass carries from one stretch of
    // pixels to the next. A lane of the row is blank when it has no ink, settled when it is
    // blank and leaves no error: known as the row begins when the row above is settled there
    // (`settledEarly`), else once the row is done.
    struct QuadSlot {
        std::vector<std::int32_t> below;
        const std::int32_t* after = nullptr;  // below, or the zeros
        std::array<std::vector<std::uint8_t>, kLanes> chosen;
        std::vector<std::uint8_t> kept;
        std::int32_t noise[kNoiseTile][kLanes];
        const Tone* sway[kNoiseTile][kLanes];
        std::int32_t carry[kLanes], belowHere[kLanes], belowAhead[kLanes];
        int runFrom = 0;
        std::array<bool, kLanes> blank{}, settledEarly{}, settled{};
        std::array<bool, kLanes> clean{};        // every error of the lane in `below` is 0
        std::atomic<std::int64_t> progress{-1};  // as a RowSlot's
    };
    std::vector<std::int32_t> zeros_;  // the errors of a row that leaves none
    // The rows in work, row y in ring_[y % size] (a plane alone) or quads_[y % size].
    std::vector<std::unique_ptr<RowSlot>> ring_;
    std::vector<std::unique_ptr<QuadSlot>> quads_;
    int stretch_ = 0;  // pixels of a four-lane row diffused between two looks at the row above
    int row_ = 0;      // the next row of Row
};

}  // namespace qxprint::detail
