// Placement: the picture put on the printable area as print-scaling says, turned a quarter
// when its orientation differs from the page's, centred, and resampled to the printer's grid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "qxcore/print.h"

namespace qxprint::detail {

class ThreadPool;

// Where the picture lands: output pixel o of an axis covers source position
// (o + 0.5 - offset) / scale of the (turned) picture.
struct Geometry {
    bool turned = false;              // a quarter turn counter-clockwise: the top edge goes left
    Scaling scaling = Scaling::Auto;  // the page's, Auto taken as None, Fit or Fill
    int sourceWidth = 0, sourceHeight = 0;  // of the picture as placed (turned if so)
    double scaleX = 1, scaleY = 1;          // output pixels per source pixel
    double offsetX = 0, offsetY = 0;        // output position of the picture's left/top edge
    int areaWidth = 0, areaHeight = 0;
};
Geometry PlaceOnPage(const PageFormat& page, const PlanSummary& plan);

// Filter taps along one axis: for each output pixel the first source pixel and its weights.
struct Taps {
    std::vector<int> first, count;  // count 0: the output pixel lies outside the picture
    std::vector<std::size_t> start;
    std::vector<float> weights;
    bool identity = false;  // one source pixel of weight 1 each, in order
};
// A triangle filter: bilinear when enlarging, averaging over the covered pixels when reducing.
Taps MakeTaps(int sourceSize, int outputSize, double scale, double offset);

class Placer {
  public:
    Placer(const PageFormat& page, const PlanSummary& plan);

    const Geometry& geometry() const { return geometry_; }
    std::size_t rowBytes() const { return rowBytes_; }  // of one placed output row

    // Whether the picture's rows hold fewer pixels to convert to ink than the placed rows (an
    // enlarged picture) and can be placed as ink: not turned, not copied.
    bool InkFirst() const;
    // Source pixels into inks: four 16-bit samples a pixel, K, Y, M, C. Called from the
    // pool's threads at once.
    using InkFunction =
        std::function<void(const std::uint8_t* pixels, int width, std::uint16_t* inks)>;
    // Places inks (from before Prepare is first called): the source rows are converted as
    // they are scaled across, a row of one colour by its one pixel, white paper by the inks
    // of white; the rows made are of inks.
    void PlaceInks(InkFunction toInks);

    // Source rows in the page's format, top to bottom.
    void AddRows(const std::uint8_t* rows, int count, std::size_t stride);
    // No more source rows: missing ones are white.
    void Finish();
    // The output rows from 0 up to this one can be made from the rows given so far.
    int ReadyRows() const;
    // Readies the source rows that output rows [y0, y1) need (across pass, on the pool).
    void Prepare(int y0, int y1, ThreadPool& pool);
    // Output row y (after Prepare) into `out`, rowBytes() bytes. Thread-safe.
    void MakeRow(int y, std::uint8_t* out) const;
    // Output rows above y are done: frees what only they needed.
    void Release(int y);

  private:
    // A source row scaled across over the span; a row of one colour keeps that colour instead
    // until an output row blends it with another.
    struct Scaled {
        std::vector<float> values;
        bool plain = false;  // every pixel the same `pixel` (8-bit samples, or inks)
        std::uint8_t pixel[8] = {};
    };
    void AcrossRow(int sy, const Scaled& row, std::vector<float>& out) const;
    void Plain(int sy, Scaled& row) const;
    bool OneColour(int y) const;
    void SourcePixels(int sy, std::vector<std::uint8_t>& gathered) const;
    const std::uint8_t* RawRow(int sy) const;
    void Quantise(const float* in, std::uint8_t* out, int pixels) const;
    void White(std::uint8_t* out, int pixels) const;
    int PixelBytes() const { return channels_ * sampleBytes_; }  // of a placed row

    PageFormat page_;
    Geometry geometry_;
    int channels_, sampleBytes_;
    std::size_t rowBytes_, sourceRowBytes_;
    Taps across_, down_;
    int spanFirst_ = 0, spanCount_ = 0;   // output columns the picture covers
    int given_ = 0;                       // source rows given
    int keepFrom_ = 0, lastNeeded_ = -1;  // the source rows output rows still need
    mutable int readyCursor_ = 0;
    bool finished_ = false;
    bool copies_ = false;
    bool inks_ = false;
    InkFunction toInks_;
    std::uint8_t whiteInk_[8] = {};
    std::map<int, std::vector<std::uint8_t>> raw_;  // rows given, not yet scaled across
    std::vector<std::uint8_t> whole_;               // the whole picture, when turned
    std::size_t wholeRowBytes_ = 0;                 // a row of it: given, or its inks
    std::map<int, Scaled> scaled_;                  // rows scaled across, over the span
    std::vector<std::vector<float>> spare_;         // released rows' room, to be used again
};

}  // namespace qxprint::detail
