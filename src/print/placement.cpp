#include "placement.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "lanes.h"
#include "pixelformat.h"
#include "threads.h"

namespace qxprint {
namespace detail {
namespace {

constexpr double kMmPerInch = 25.4;

// `pixels` copies of one pixel of `Bytes` bytes.
template <int Bytes>
void Fill(const std::uint8_t* pixel, std::uint8_t* out, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i) std::memcpy(out + i * Bytes, pixel, Bytes);
}

void FillAny(const std::uint8_t* pixel, int bytes, std::uint8_t* out, std::size_t pixels) {
    if (std::all_of(pixel + 1, pixel + bytes, [&](std::uint8_t b) { return b == pixel[0]; })) {
        std::memset(out, pixel[0], pixels * static_cast<std::size_t>(bytes));
        return;
    }
    switch (bytes) {
        case 1:
            return Fill<1>(pixel, out, pixels);
        case 3:
            return Fill<3>(pixel, out, pixels);
        case 8:
            return Fill<8>(pixel, out, pixels);
        default:
            return Fill<4>(pixel, out, pixels);
    }
}

}  // namespace

Geometry PlaceOnPage(const PageFormat& page, const PlanSummary& plan) {
    Geometry g;
    g.areaWidth = plan.width;
    g.areaHeight = plan.height;
    int w = page.width, h = page.height;
    double dpiX = page.xdpi > 0 ? page.xdpi : plan.xdpi;
    double dpiY = page.ydpi > 0 ? page.ydpi : plan.ydpi;
    g.scaling = page.scaling;
    if (page.scaling == Scaling::Sheet) {
        // The rows cover the sheet: the printable area starts at the margins.
        g.sourceWidth = w, g.sourceHeight = h;
        g.scaleX = plan.xdpi / dpiX;
        g.scaleY = plan.ydpi / dpiY;
        g.offsetX = -std::round(plan.marginLeftMm / kMmPerInch * plan.xdpi);
        g.offsetY = -std::round(plan.marginTopMm / kMmPerInch * plan.ydpi);
        return g;
    }
    Scaling scaling = page.scaling;
    if (scaling == Scaling::Auto) {
        // Pictures that say their size and fit are printed at it; others fill a borderless
        // page and fit a page with margins.
        const bool sized = page.xdpi > 0 && page.ydpi > 0;
        const bool fits = sized && w * plan.xdpi / dpiX <= g.areaWidth + 0.5 &&
                          h * plan.ydpi / dpiY <= g.areaHeight + 0.5;
        scaling = fits ? Scaling::None : plan.borderless ? Scaling::Fill : Scaling::Fit;
        g.scaling = scaling;
    }
    if (scaling != Scaling::None && w != h && g.areaWidth != g.areaHeight &&
        (w > h) != (g.areaWidth > g.areaHeight)) {
        g.turned = true;
        std::swap(w, h);
        std::swap(dpiX, dpiY);
    }
    g.sourceWidth = w, g.sourceHeight = h;
    long placedW, placedH;
    if (scaling == Scaling::None) {
        placedW = std::max(1L, std::lround(w * plan.xdpi / dpiX));
        placedH = std::max(1L, std::lround(h * plan.ydpi / dpiY));
    } else {
        const double sx = double(g.areaWidth) / w, sy = double(g.areaHeight) / h;
        const double scale = scaling == Scaling::Fill ? std::max(sx, sy) : std::min(sx, sy);
        placedW = std::max(1L, std::lround(w * scale));
        placedH = std::max(1L, std::lround(h * scale));
        if (scaling == Scaling::Fit) {
            placedW = std::min<long>(placedW, g.areaWidth);
            placedH = std::min<long>(placedH, g.areaHeight);
        }
    }
    g.scaleX = static_cast<double>(placedW) / w;
    g.scaleY = static_cast<double>(placedH) / h;
    g.offsetX = std::floor(static_cast<double>(g.areaWidth - placedW) / 2);
    g.offsetY = std::floor(static_cast<double>(g.areaHeight - placedH) / 2);
    return g;
}

}  // namespace detail

PagePlacement PlacementOf(const PlanSummary& plan, const PageFormat& page, Scaling scaling) {
    PageFormat placed = page;
    placed.scaling = scaling;
    const detail::Geometry g = detail::PlaceOnPage(placed, plan);
    PagePlacement p;
    p.turned = g.turned;
    p.scaleX = g.scaleX;
    p.scaleY = g.scaleY;
    p.left = static_cast<int>(g.offsetX);
    p.top = static_cast<int>(g.offsetY);
    p.width = static_cast<int>(std::lround(g.sourceWidth * g.scaleX));
    p.height = static_cast<int>(std::lround(g.sourceHeight * g.scaleY));
    p.cut = p.left < 0 || p.top < 0 || p.left + p.width > g.areaWidth ||
            p.top + p.height > g.areaHeight;
    return p;
}

namespace detail {

// Builds the weights for each output pixel by mapping its centre back into the source. The weights
// of all pixels lie end to end in one array, with `start` pointing to each pixel's share. As the
// centres only move forward, `first` never decreases over the covered pixels; Prepare and Release
// count on that order.
Taps MakeTaps(int sourceSize, int outputSize, double scale, double offset) {
    Taps taps;
    taps.first.assign(static_cast<std::size_t>(outputSize), 0);
    taps.count.assign(static_cast<std::size_t>(outputSize), 0);
    taps.start.assign(static_cast<std::size_t>(outputSize), 0);
    taps.identity = scale == 1.0 && offset == std::floor(offset);
    // When reducing, the triangle widens to 1 / scale source pixels on each side so that no source
    // pixel is skipped; when enlarging it stays at 1, which is plain linear interpolation.
    const double radius = std::max(1.0, 1.0 / scale);
    for (int o = 0; o < outputSize; ++o) {
        const double pos = (o + 0.5 - offset) / scale;
        taps.start[o] = taps.weights.size();
        if (pos < 0 || pos >= sourceSize) continue;
        if (taps.identity) {
            taps.first[o] = o - static_cast<int>(offset);
            taps.count[o] = 1;
            taps.weights.push_back(1.0f);
            continue;
        }
        // Source pixel i has its centre at i + 0.5, hence the shift. At scale 2 and offset 0,
        // output pixel 1 has pos 0.75 and centre 0.25, so source pixels 0 and 1 weigh 0.75 and
        // 0.25.
        const double centre = pos - 0.5;
        const int lo = std::max(0, static_cast<int>(std::ceil(centre - radius)));
        const int hi = std::min(sourceSize - 1, static_cast<int>(std::floor(centre + radius)));
        double sum = 0;
        std::vector<double> w;
        for (int i = lo; i <= hi; ++i) {
            w.push_back(std::max(0.0, 1.0 - std::fabs(i - centre) / radius));
            sum += w.back();
        }
        taps.first[o] = lo;
        if (sum <= 0) {  // the centre lies outside the source: take the nearest pixel
            taps.first[o] = std::clamp(static_cast<int>(std::lround(centre)), 0, sourceSize - 1);
            w.assign(1, 1.0);
            sum = 1;
        }
        // Zero weights at the ends carry nothing.
        std::size_t a = 0, b = w.size();
        while (b - a > 1 && w[a] == 0) ++a;
        while (b - a > 1 && w[b - 1] == 0) --b;
        // Dropping leading zeros moves the first source pixel along. At scale 3, output pixel 4
        // has its centre exactly on source pixel 1: candidates 0, 1 and 2 weigh 0, 1 and 0, and a
        // single tap is left. Enlarging thus needs at most two taps, the case MakeRow does in one
        // pass.
        taps.first[o] += static_cast<int>(a);
        taps.count[o] = static_cast<int>(b - a);
        // Dividing by the sum makes the weights add up to 1 even where the triangle is cut off at
        // the picture's edge, so edges don't darken.
        for (std::size_t i = a; i < b; ++i) taps.weights.push_back(static_cast<float>(w[i] / sum));
    }
    return taps;
}

Placer::Placer(const PageFormat& page, const PlanSummary& plan)
    : page_(page),
      geometry_(PlaceOnPage(page, plan)),
      channels_(Channels(page.format)),
      sampleBytes_(SampleBytes(page.format)) {
    const Geometry& g = geometry_;
    rowBytes_ = static_cast<std::size_t>(g.areaWidth) * channels_ * sampleBytes_;
    sourceRowBytes_ = static_cast<std::size_t>(page.width) * channels_ * sampleBytes_;
    across_ = MakeTaps(g.sourceWidth, g.areaWidth, g.scaleX, g.offsetX);
    down_ = MakeTaps(g.sourceHeight, g.areaHeight, g.scaleY, g.offsetY);
    spanFirst_ = g.areaWidth;
    int spanEnd = 0;
    for (int x = 0; x < g.areaWidth; ++x) {
        if (across_.count[x] == 0) continue;
        spanFirst_ = std::min(spanFirst_, x);
        spanEnd = x + 1;
    }
    spanCount_ = std::max(0, spanEnd - spanFirst_);
    // At the printer's own resolution and whole pixels apart the rows are copied as given.
    copies_ = across_.identity && down_.identity && !g.turned;
    keepFrom_ = lastNeeded_ = -1;
    for (int y = 0; y < g.areaHeight; ++y) {
        if (down_.count[y] == 0) continue;
        if (keepFrom_ < 0) keepFrom_ = down_.first[y];
        lastNeeded_ = std::max(lastNeeded_, down_.first[y] + down_.count[y] - 1);
    }
    if (keepFrom_ < 0) keepFrom_ = 0;
    if (g.turned) {
        // A turned picture is held whole: its rows become the page's columns.
        const long long bytes = static_cast<long long>(sourceRowBytes_) * page.height;
        if (bytes > kMaxHeldBytes) {
            throw Error("a picture of " + std::to_string(page.width) + " x " +
                        std::to_string(page.height) + " pixels is too large to be turned (" +
                        std::to_string(bytes >> 20) + " MiB; at most " +
                        std::to_string(kMaxHeldBytes >> 20) + " MiB)");
        }
        wholeRowBytes_ = sourceRowBytes_;
        whole_.resize(sourceRowBytes_ * static_cast<std::size_t>(page.height));
        for (int y = 0; y < page.height; ++y) {
            White(whole_.data() + sourceRowBytes_ * y, page.width);
        }
    }
}

bool Placer::InkFirst() const {
    if (copies_) return false;
    // A turned picture is held whole, as its inks then.
    constexpr long long kInkBytes = 4 * sizeof(std::uint16_t);
    if (geometry_.turned &&
        kInkBytes * page_.width * static_cast<long long>(page_.height) > kMaxHeldBytes)
        return false;
    long long placed = 0;
    for (int y = 0; y < geometry_.areaHeight; ++y) placed += down_.count[y] > 0 ? spanCount_ : 0;
    const long long given = static_cast<long long>(page_.width) * (lastNeeded_ - keepFrom_ + 1);
    return given < placed;
}

void Placer::PlaceInks(InkFunction toInks) {
    if (copies_) throw Error("a copied picture is placed as given");
    std::uint8_t white[8];
    White(white, 1);
    std::uint16_t ink[4];
    toInks(white, 1, ink);
    std::memcpy(whiteInk_, ink, sizeof whiteInk_);
    toInks_ = std::move(toInks);
    inks_ = true;
    channels_ = 4;
    sampleBytes_ = 2;
    rowBytes_ = static_cast<std::size_t>(geometry_.areaWidth) * sizeof ink;
    if (geometry_.turned) {
        // The whole picture held as its inks, each row converted as it is given.
        wholeRowBytes_ = static_cast<std::size_t>(page_.width) * sizeof ink;
        whole_.assign(wholeRowBytes_ * static_cast<std::size_t>(page_.height), 0);
        White(whole_.data(), page_.width * page_.height);
    }
}

void Placer::White(std::uint8_t* out, int pixels) const {
    if (inks_) return FillAny(whiteInk_, sizeof whiteInk_, out, static_cast<std::size_t>(pixels));
    const std::size_t bytes = static_cast<std::size_t>(pixels) * channels_ * sampleBytes_;
    const bool noInkIsZero = page_.format == PixelFormat::Cmyk8 && !page_.invertedCmyk;
    std::memset(out, noInkIsZero ? 0 : 0xFF, bytes);
}

void Placer::AddRows(const std::uint8_t* rows, int count, std::size_t stride) {
    for (int i = 0; i < count && given_ < page_.height; ++i, ++given_) {
        const std::uint8_t* row = rows + stride * i;
        if (geometry_.turned) {
            std::uint8_t* at = whole_.data() + wholeRowBytes_ * given_;
            if (inks_) {
                toInks_(row, page_.width, reinterpret_cast<std::uint16_t*>(at));
            } else {
                std::memcpy(at, row, sourceRowBytes_);
            }
            continue;
        }
        // Rows no output row needs (cropped away, or already passed) are not kept.
        if (given_ < keepFrom_ || given_ > lastNeeded_) continue;
        raw_.emplace(given_, std::vector<std::uint8_t>(row, row + sourceRowBytes_));
    }
}

void Placer::Finish() { finished_ = true; }

int Placer::ReadyRows() const {
    if (finished_) return geometry_.areaHeight;
    // A turned output row takes a pixel from every source row, so none is ready before Finish.
    if (geometry_.turned) return 0;
    // The cursor resumes where the last call stopped, which is valid because given_ only grows. It
    // changes although the method is const, so calls must not run at the same time.
    int& y = readyCursor_;
    while (y < geometry_.areaHeight &&
           (down_.count[y] == 0 || down_.first[y] + down_.count[y] <= given_)) {
        ++y;
    }
    return y;
}

const std::uint8_t* Placer::RawRow(int sy) const {
    auto it = raw_.find(sy);
    return it == raw_.end() ? nullptr : it->second.data();
}

// The pixels of source row sy of the picture as placed: a row given, or a column of the
// whole picture when it is turned (turned row v is column width - 1 - v, top to bottom).
void Placer::SourcePixels(int sy, std::vector<std::uint8_t>& gathered) const {
    const auto px = static_cast<std::size_t>(PixelBytes());
    gathered.resize(static_cast<std::size_t>(geometry_.sourceWidth) * px);
    if (!geometry_.turned) {
        const std::uint8_t* row = RawRow(sy);
        if (row) {
            std::memcpy(gathered.data(), row, gathered.size());
        } else {
            White(gathered.data(), geometry_.sourceWidth);
        }
        return;
    }
    const int column = page_.width - 1 - sy;
    for (int u = 0; u < page_.height; ++u) {
        std::memcpy(gathered.data() + px * u, whole_.data() + wholeRowBytes_ * u + px * column, px);
    }
}

namespace {

// One row's samples through the filter taps across, for `Channels` samples of type T a pixel.
template <typename T, int Channels>
void Across(const std::uint8_t* pixels, const Taps& taps, int first, int count, float* out) {
    const T* src = reinterpret_cast<const T*>(pixels);
    for (int i = 0; i < count; ++i) {
        const int x = first + i;
        float acc[Channels] = {};
        const float* w = &taps.weights[taps.start[x]];
        const T* p = src + static_cast<std::size_t>(taps.first[x]) * Channels;
        for (int k = 0; k < taps.count[x]; ++k, p += Channels) {
            for (int c = 0; c < Channels; ++c) acc[c] += w[k] * static_cast<float>(p[c]);
        }
        for (int c = 0; c < Channels; ++c) out[i * Channels + c] = acc[c];
    }
}

// Four samples of a pixel as a vector.
template <typename T>
struct FourSamples;
template <>
struct FourSamples<std::uint8_t> {
    using Type = std::uint8_t __attribute__((vector_size(4)));
};
template <>
struct FourSamples<std::uint16_t> {
    using Type = std::uint16_t __attribute__((vector_size(8)));
};

// Four channels (the inks, CMYK) side by side in the lanes of a vector: each lane's sums are
// those of the loop above.
template <typename T>
void AcrossFour(const std::uint8_t* pixels, const Taps& taps, int first, int count, float* out) {
    using Samples = typename FourSamples<T>::Type;
    using Sums = float __attribute__((vector_size(16)));
    const T* src = reinterpret_cast<const T*>(pixels);
    for (int i = 0; i < count; ++i) {
        const int x = first + i;
        Sums acc = {};
        const float* w = &taps.weights[taps.start[x]];
        const T* p = src + static_cast<std::size_t>(taps.first[x]) * 4;
        for (int k = 0; k < taps.count[x]; ++k, p += 4) {
            Samples samples;
            std::memcpy(&samples, p, sizeof samples);
            // Widened to 32 bits first: a single step converts one sample at a time.
            acc += w[k] * __builtin_convertvector(__builtin_convertvector(samples, Quad), Sums);
        }
        std::memcpy(out + static_cast<std::size_t>(i) * 4, &acc, sizeof acc);
    }
}

template <typename T>
void AcrossAny(int channels, const std::uint8_t* pixels, const Taps& taps, int first, int count,
               float* out) {
    switch (channels) {
        case 1:
            return Across<T, 1>(pixels, taps, first, count, out);
        case 3:
            return Across<T, 3>(pixels, taps, first, count, out);
        default:
            return AcrossFour<T>(pixels, taps, first, count, out);
    }
}

}  // namespace

void Placer::AcrossRow(int sy, const Scaled& row, std::vector<float>& out) const {
    thread_local std::vector<std::uint8_t> gathered;
    const std::uint8_t* pixels = geometry_.turned ? nullptr : RawRow(sy);
    const auto width = static_cast<std::size_t>(geometry_.sourceWidth);
    if (row.plain) {
        // Its source row may be gone: the colour is all it had.
        gathered.resize(width * static_cast<std::size_t>(PixelBytes()));
        FillAny(row.pixel, PixelBytes(), gathered.data(), width);
        pixels = gathered.data();
    } else if (inks_ && !geometry_.turned) {
        // Plain() found the row given: a row not given is white.
        gathered.resize(width * static_cast<std::size_t>(PixelBytes()));
        toInks_(pixels, geometry_.sourceWidth, reinterpret_cast<std::uint16_t*>(gathered.data()));
        pixels = gathered.data();
    } else if (!pixels) {
        SourcePixels(sy, gathered);
        pixels = gathered.data();
    }
    out.resize(static_cast<std::size_t>(spanCount_) * channels_);
    if (sampleBytes_ == 1) {
        AcrossAny<std::uint8_t>(channels_, pixels, across_, spanFirst_, spanCount_, out.data());
    } else {
        AcrossAny<std::uint16_t>(channels_, pixels, across_, spanFirst_, spanCount_, out.data());
    }
}

// Whether source row sy is one colour of 8-bit samples, or placed as inks (a row not given is
// white); the colour (or its inks) kept.
void Placer::Plain(int sy, Scaled& row) const {
    if ((sampleBytes_ != 1 && !inks_) || geometry_.turned) return;
    const auto px = static_cast<std::size_t>(detail::PixelBytes(page_.format));
    const std::uint8_t* pixels = RawRow(sy);
    if (!pixels) {
        White(row.pixel, 1);
        row.plain = true;
        return;
    }
    if (std::memcmp(pixels, pixels + px, sourceRowBytes_ - px) != 0) return;
    if (inks_) {
        std::uint16_t ink[4];
        toInks_(pixels, 1, ink);
        std::memcpy(row.pixel, ink, sizeof ink);
    } else {
        std::memcpy(row.pixel, pixels, px);
    }
    row.plain = true;
}

// Output row y is made of source rows of one and the same colour. Their weights sum to 1 and
// the sums' rounding errors stay far below half a step (of 8 bits, or of 16 for inks), so the
// row is that colour.
bool Placer::OneColour(int y) const {
    const int count = down_.count[y];
    if (count == 0) return false;
    const Scaled& first = scaled_.at(down_.first[y]);
    if (!first.plain) return false;
    for (int k = 1; k < count; ++k) {
        const Scaled& row = scaled_.at(down_.first[y] + k);
        // The whole array can be compared because bytes past the last channel keep their initial
        // zero.
        if (!row.plain || std::memcmp(row.pixel, first.pixel, sizeof first.pixel) != 0) {
            return false;
        }
    }
    return true;
}

void Placer::Prepare(int y0, int y1, ThreadPool& pool) {
    if (copies_) return;  // MakeRow takes the rows as given
    std::vector<int> fresh;
    for (int y = y0; y < y1; ++y) {
        for (int k = 0; k < down_.count[y]; ++k) {
            const int sy = down_.first[y] + k;
            if (!scaled_.count(sy) && (fresh.empty() || fresh.back() < sy)) fresh.push_back(sy);
        }
    }
    for (int sy : fresh) Plain(sy, scaled_[sy]);
    // The rows scaled across: those that an output row takes with rows of other colours.
    std::vector<int> needed;
    for (int y = y0; y < y1; ++y) {
        if (OneColour(y)) continue;
        for (int k = 0; k < down_.count[y]; ++k) {
            const int sy = down_.first[y] + k;
            if (scaled_.at(sy).values.empty() && (needed.empty() || needed.back() < sy)) {
                needed.push_back(sy);
            }
        }
    }
    // Allocated here rather than on the workers, whose memory arenas would each keep some;
    // rows released before are used again, their memory already the process's.
    std::vector<std::vector<float>> rows(needed.size());
    for (std::vector<float>& row : rows) {
        if (!spare_.empty()) {
            row = std::move(spare_.back());
            spare_.pop_back();
        }
        row.resize(static_cast<std::size_t>(spanCount_) * channels_);
    }
    pool.For(static_cast<int>(needed.size()),
             [&](int i) { AcrossRow(needed[i], scaled_.at(needed[i]), rows[i]); });
    for (std::size_t i = 0; i < needed.size(); ++i) {
        scaled_.at(needed[i]).values = std::move(rows[i]);
    }
    // Each new row is scaled across now or of one colour: its source row is done with.
    for (int sy : fresh) raw_.erase(sy);
}

void Placer::Quantise(const float* in, std::uint8_t* out, int pixels) const {
    const int n = pixels * channels_;
    if (sampleBytes_ == 1) {
        for (int i = 0; i < n; ++i) {
            // Adding 0.5 and cutting off rounds to nearest: 99.6 becomes 100. The clamp comes
            // before the cast because converting an out-of-range float to an integer is undefined.
            out[i] = static_cast<std::uint8_t>(std::clamp(in[i] + 0.5f, 0.0f, 255.0f));
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        const auto v = static_cast<std::uint16_t>(std::clamp(in[i] + 0.5f, 0.0f, 65535.0f));
        std::memcpy(out + 2 * i, &v, 2);
    }
}

namespace {

// wa * a + wb * b rounded into samples of type T; BlendRows below for each processor.
template <typename T>
[[gnu::always_inline]] inline void BlendBody(const float* a, const float* b, float wa, float wb,
                                             T* out, std::size_t n) {
    constexpr float kMax = static_cast<float>(std::numeric_limits<T>::max());
    for (std::size_t i = 0; i < n; ++i) {
        const float v = std::min(std::max(wa * a[i] + wb * b[i] + 0.5f, 0.0f), kMax);
        out[i] = static_cast<T>(v);
    }
}

#if QX_PRINT_AVX2
// Eight samples a step (AVX2 has no fused multiply-add, so the sums are those of the plain
// build).
template <typename T>
[[gnu::target("avx2")]] void BlendAvx2(const float* a, const float* b, float wa, float wb, T* out,
                                       std::size_t n) {
    BlendBody(a, b, wa, wb, out, n);
}
#endif

template <typename T>
void BlendRows(const float* a, const float* b, float wa, float wb, T* out, std::size_t n) {
#if QX_PRINT_AVX2
    // Chosen at run time, so the same build also runs on processors without AVX2.
    if (MachineHasAvx2()) return BlendAvx2(a, b, wa, wb, out, n);
#endif
    BlendBody(a, b, wa, wb, out, n);
}

}  // namespace

void Placer::MakeRow(int y, std::uint8_t* out) const {
    if (down_.count[y] == 0 || spanCount_ == 0) return White(out, geometry_.areaWidth);
    // White either side of the picture; the picture's span is written below.
    const auto px = static_cast<std::size_t>(PixelBytes());
    const int spanEnd = spanFirst_ + spanCount_;
    White(out, spanFirst_);
    White(out + px * spanEnd, geometry_.areaWidth - spanEnd);
    if (copies_) {
        if (const std::uint8_t* row = RawRow(down_.first[y])) {
            std::memcpy(out + px * spanFirst_, row + px * across_.first[spanFirst_],
                        px * spanCount_);
        } else {
            White(out + px * spanFirst_, spanCount_);
        }
        return;
    }
    const std::size_t n = static_cast<std::size_t>(spanCount_) * channels_;
    std::uint8_t* span = out + px * spanFirst_;
    if (OneColour(y)) {
        FillAny(scaled_.at(down_.first[y]).pixel, PixelBytes(), span,
                static_cast<std::size_t>(spanCount_));
        return;
    }
    const float* w = &down_.weights[down_.start[y]];
    const int count = down_.count[y];
    // Enlarging takes one or two rows: weighed and rounded in one pass.
    if (count <= 2) {
        const float* a = scaled_.at(down_.first[y]).values.data();
        const float* b = count == 2 ? scaled_.at(down_.first[y] + 1).values.data() : a;
        const float wa = w[0], wb = count == 2 ? w[1] : 0.0f;
        if (sampleBytes_ == 1) {
            BlendRows(a, b, wa, wb, span, n);
        } else {
            BlendRows(a, b, wa, wb, reinterpret_cast<std::uint16_t*>(span), n);
        }
        return;
    }
    thread_local std::vector<float> acc;
    acc.assign(n, 0.0f);
    for (int k = 0; k < count; ++k) {
        const std::vector<float>& row = scaled_.at(down_.first[y] + k).values;
        const float wk = w[k];
        for (std::size_t i = 0; i < n; ++i) acc[i] += wk * row[i];
    }
    Quantise(acc.data(), span, spanCount_);
}

void Placer::Release(int y) {
    int keep = lastNeeded_ + 1;  // no output row below needs the picture
    for (int row = y; row < geometry_.areaHeight; ++row) {
        if (down_.count[row] > 0) {
            keep = down_.first[row];
            break;
        }
    }
    keepFrom_ = std::max(keepFrom_, keep);
    const auto done = scaled_.lower_bound(keepFrom_);
    for (auto it = scaled_.begin(); it != done; ++it) {
        if (!it->second.values.empty()) spare_.push_back(std::move(it->second.values));
    }
    scaled_.erase(scaled_.begin(), done);
    raw_.erase(raw_.begin(), raw_.lower_bound(keepFrom_));
}

}  // namespace detail

int BytesPerPixel(PixelFormat format) { return detail::PixelBytes(format); }

}  // namespace qxprint
