// qx-print-quality figures: the halftoning's quality against today's Floyd-Steinberg measured in
// the same run, then the structure figures, then the colour and halftone kernels' speed.
//
// Quality: each picture is separated, halftoned for a plane set-up, put through the raster
// library's own dot-pattern substitution and rendered as the decoder's preview renders ink;
// the figure is the RMS difference between that and the wanted ink, both blurred as the eye
// blurs them at reading distance, in percent of full ink.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "converter.h"
#include "print_quality.h"

namespace qxquality {
namespace {

constexpr double kDpi = 600;
constexpr double kReadingDistanceMm = 300;
constexpr double kEyeResolutionArcMin = 1;  // the finest detail an eye tells apart
constexpr double kMmPerInch = 25.4;
constexpr double kPi = 3.14159265358979323846;
// The blur's standard deviation in printer pixels.
const double kEyeSigma =
    kReadingDistanceMm * std::tan(kEyeResolutionArcMin / 60 * kPi / 180) * kDpi / kMmPerInch;

// Bilinear scaling to a width (the height in proportion).
Rgb Scaled(const Rgb& in, int width) {
    Rgb out;
    out.width = width;
    out.height = std::max(1, static_cast<int>(std::lround(double(in.height) * width / in.width)));
    out.px.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    for (int y = 0; y < out.height; ++y) {
        // Pixel centres, not corners, are mapped between the two sizes, hence the two halves.
        // Doubling a height of 2 to 4 puts row 0 at 0.5 * 2 / 4 - 0.5 = -0.25, which the clamp
        // pulls back to 0 so that no row outside the picture is read.
        const double sy =
            std::clamp((y + 0.5) * in.height / out.height - 0.5, 0.0, in.height - 1.0);
        const int y0 = static_cast<int>(sy), y1 = std::min(in.height - 1, y0 + 1);
        for (int x = 0; x < out.width; ++x) {
            const double sx =
                std::clamp((x + 0.5) * in.width / out.width - 0.5, 0.0, in.width - 1.0);
            const int x0 = static_cast<int>(sx), x1 = std::min(in.width - 1, x0 + 1);
            const double fx = sx - x0, fy = sy - y0;
            for (int c = 0; c < 3; ++c) {
                auto at = [&](int xx, int yy) {
                    return in.px[(static_cast<std::size_t>(yy) * in.width + xx) * 3 + c];
                };
                const double v = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                                 (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
                out.px[(static_cast<std::size_t>(y) * out.width + x) * 3 + c] =
                    static_cast<std::uint8_t>(std::lround(v));
            }
        }
    }
    return out;
}

// Figures casts an index into this table to Method, so the order of the names has to follow the
// values of that enum.
const char* kMethodNames[] = {"Floyd-Steinberg, today's levels",
                              "Floyd-Steinberg, levels after patterns", "qxprint"};

// The Gaussian is separable, so a pass along the rows and one down the columns give the full
// two-dimensional blur at 2 * (2 * radius + 1) products a pixel. Reads past an edge repeat the
// edge pixel.
Plane Blurred(const Plane& in, int width, int height, double sigma) {
    const int radius = static_cast<int>(std::ceil(3 * sigma));
    std::vector<float> k(2 * radius + 1);
    float sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += k[i + radius] = static_cast<float>(std::exp(-i * i / (2 * sigma * sigma)));
    // With the weights summing to 1 a flat plane keeps its value, so the blur itself adds no
    // difference in average ink.
    for (float& v : k) v /= sum;
    // The second pass reads rows above and below the one it writes, so the first pass needs a
    // plane of its own.
    Plane tmp(in.size()), out(in.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float acc = 0;
            for (int i = -radius; i <= radius; ++i)
                acc += k[i + radius] *
                       in[static_cast<std::size_t>(y) * width + std::clamp(x + i, 0, width - 1)];
            tmp[static_cast<std::size_t>(y) * width + x] = acc;
        }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float acc = 0;
            for (int i = -radius; i <= radius; ++i)
                acc += k[i + radius] *
                       tmp[static_cast<std::size_t>(std::clamp(y + i, 0, height - 1)) * width + x];
            out[static_cast<std::size_t>(y) * width + x] = acc;
        }
    return out;
}

// The RMS difference of the blurred planes, leaving out a blur's reach at the edges.
double BlurredError(const Plane& wanted, const Plane& got, int width, int height) {
    const Plane a = Blurred(wanted, width, height, kEyeSigma),
                b = Blurred(got, width, height, kEyeSigma);
    // Pixels nearer to an edge than the kernel's reach hold repeated edge values and are left out.
    // With a margin of 7, a picture 14 pixels wide or high has no pixel left, n stays 0 and the
    // result is 0 instead of a division by zero.
    const int margin = static_cast<int>(std::ceil(3 * kEyeSigma));
    double sum = 0;
    long n = 0;
    for (int y = margin; y < height - margin; ++y)
        for (int x = margin; x < width - margin; ++x) {
            const double d = a[static_cast<std::size_t>(y) * width + x] -
                             b[static_cast<std::size_t>(y) * width + x];
            sum += d * d, ++n;
        }
    return n ? std::sqrt(sum / n) : 0;
}

struct Picture {
    std::string name;
    Rgb rgb;
};

// Ink planes of a picture by the printer's own colour table.
std::array<std::vector<std::uint16_t>, 4> InksOf(const Rgb& pic) {
    qxprint::PlanSummary plan;
    plan.media = 1;
    // The converter is built for one picture and fed row by row from the top. Its planes come out
    // in the order K, Y, M, C, which is the plane number later passed to Printed.
    qxprint::detail::ColourConverter conv(qxprint::PageFormat{}, {}, plan, false);
    std::array<std::vector<std::uint16_t>, 4> ink;
    for (auto& p : ink) p.resize(static_cast<std::size_t>(pic.width) * pic.height);
    for (int y = 0; y < pic.height; ++y) {
        // One offset serves both sides: counted in pixels it finds the row in each ink plane, and
        // times 3 the same row in the interleaved RGB.
        const std::size_t at = static_cast<std::size_t>(y) * pic.width;
        std::uint16_t* const planes[4] = {&ink[0][at], &ink[1][at], &ink[2][at], &ink[3][at]};
        conv.Row(&pic.px[at * 3], pic.width, planes);
    }
    return ink;
}

Rgb Gradient(int width, int height) {  // hue across, light to dark down
    Rgb g;
    g.width = width, g.height = height;
    g.px.resize(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // h runs once round the colour circle in six parts, and v falls from 1 at the top to 1
            // / height in the last row, so full black is never reached.
            const double h = 6.0 * x / width, v = 1.0 - double(y) / height;
            for (int c = 0; c < 3; ++c) {
                // Each channel is the same trapezoid, shifted by a third of the circle. At h = 0
                // the distances d are 3, 1 and 1, so hue is 1, 0 and 0: red. The floor of 0.35
                // lightens that to 255, 89, 89 in the top row, so that the other two channels
                // never drop out entirely.
                const double d = std::fabs(std::fmod(h + 2.0 * c, 6.0) - 3.0);
                const double hue = std::clamp(d - 1.0, 0.0, 1.0);
                g.px[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
                    static_cast<std::uint8_t>(std::lround(255 * v * (0.35 + 0.65 * hue)));
            }
        }
    return g;
}

}  // namespace

// Prints its tables to stdout and returns the exit status: 1 if the page can't be read, before
// anything is measured, otherwise 0.
int Figures(const std::string& pagePath) {
    std::vector<Picture> pictures;
    const Rgb page = ReadPng(pagePath);
    if (page.width == 0) {
        std::fprintf(stderr, "qx-print-quality: cannot read %s\n", pagePath.c_str());
        return 1;
    }
    // 2 inches across at 600 dpi: large enough for every feature, small enough to blur fast.
    constexpr int kWidth = 1200;
    pictures.push_back({"example page", Scaled(page, kWidth)});
    pictures.push_back({"photo", Photo(kWidth, kWidth * 3 / 4)});
    pictures.push_back({"gradient", Gradient(kWidth, 600)});
    std::printf(
        "halftone quality: RMS of (wanted ink - printed ink), both blurred (Gaussian, sigma %.2f "
        "px at %g dpi:"
        " 1 arc minute at %g mm), in %% of full ink, all four planes\n",
        kEyeSigma, kDpi, kReadingDistanceMm);
    std::printf(
        "| plane set-up | picture | %s | %s | %s | qxprint / FS |\n|---|---|---|---|---|---|\n",
        kMethodNames[0], kMethodNames[1], kMethodNames[2]);
    // Sums of squared percentages, one for each method, over every pair of set-up and picture. The
    // roots are taken only for the last row of the table.
    std::array<double, 3> total{};
    for (const auto& [setupName, setup] : kSetups) {
        for (const Picture& pic : pictures) {
            const auto ink = InksOf(pic.rgb);
            std::array<double, 3> err{};
            for (int m = 0; m < 3; ++m) {
                double sum = 0;
                for (int p = 0; p < 4; ++p) {
                    Plane wanted(ink[p].size());
                    // Brings the 16-bit ink to the scale of the printed plane, where 1 is full
                    // ink, so that the two can be subtracted.
                    for (std::size_t i = 0; i < wanted.size(); ++i)
                        wanted[i] = ink[p][i] / float(kFullInk);
                    const Plane got = Printed(ink[p], pic.rgb.width, pic.rgb.height, setup,
                                              static_cast<Method>(m), p);
                    const double e = BlurredError(wanted, got, pic.rgb.width, pic.rgb.height);
                    sum += e * e;
                }
                // The four planes are joined as a root mean square, not as an average. Plane
                // errors of 0.01, 0.01, 0.02 and 0.02 give sqrt(0.001 / 4) = 0.0158, printed as
                // 1.58.
                err[m] = std::sqrt(sum / 4) * 100;
                total[m] += err[m] * err[m];
            }
            // The last column divides by err[1], the diffusion with levels after patterns, and not
            // by today's levels in err[0]. Below 1 means that qxprint comes closer to the wanted
            // ink.
            std::printf("| %s | %s | %.2f | %.2f | %.2f | %.2f |\n", setupName, pic.name.c_str(),
                        err[0], err[1], err[2], err[2] / err[1]);
        }
    }
    // Squares were summed, so the overall figure is a root mean square too: cases of 1 % and 3 %
    // give 2.24 %, not 2 %. In the overall ratio the number of cases cancels out.
    const double cases = static_cast<double>(std::size(kSetups) * pictures.size());
    std::printf("| all | all | %.2f | %.2f | %.2f | %.2f |\n", std::sqrt(total[0] / cases),
                std::sqrt(total[1] / cases), std::sqrt(total[2] / cases),
                std::sqrt(total[2] / total[1]));
    StructureFigures();

    // Kernel speed: one A4 row width at 600 dpi, many rows, against today's kernel.
    constexpr int kRowWidth = 4800, kRows = 400;
    // The 1200 x 900 photo grows to 4800 x 3600, so the 400 timed rows are all different and the
    // modulo on the row number below doesn't wrap.
    const Rgb strip = Scaled(Photo(kWidth, kWidth * 3 / 4), kRowWidth);
    std::vector<std::uint16_t> ink[4];
    // Room for a single row: each converted row overwrites the one before.
    for (auto& p : ink) p.resize(kRowWidth);
    std::uint16_t* const planes[4] = {ink[0].data(), ink[1].data(), ink[2].data(), ink[3].data()};
    qxprint::PlanSummary plan;
    plan.media = 1;
    qxprint::detail::ColourConverter conv(qxprint::PageFormat{}, {}, plan, false);
    // Runs f five times and keeps the shortest time in seconds, the run least disturbed by other
    // work on the machine. f must therefore be repeatable; the halftoning kernels build their
    // state inside it, which starts every run afresh and counts the construction in the time.
    auto time = [](const std::function<void()>& f) {
        double best = 1e9;
        for (int rep = 0; rep < 5; ++rep) {
            const auto t0 = std::chrono::steady_clock::now();
            f();
            best = std::min(
                best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        return best;
    };
    const double separate = time([&] {
        for (int y = 0; y < kRows; ++y)
            conv.Row(&strip.px[static_cast<std::size_t>(y % strip.height) * kRowWidth * 3],
                     kRowWidth, planes);
    });
    // Today's separation: floats per pixel, as qxtool computes it.
    volatile float sink = 0;  // keeps the peer's work from being optimised away
    const double separateToday = time([&] {
        for (int y = 0; y < kRows; ++y) {
            const std::uint8_t* row =
                &strip.px[static_cast<std::size_t>(y % strip.height) * kRowWidth * 3];
            for (int x = 0; x < kRowWidth; ++x) {
                const float r = row[x * 3] / 255.0f, g = row[x * 3 + 1] / 255.0f,
                            b = row[x * 3 + 2] / 255.0f;
                const float k = 1.0f - std::max({r, g, b});
                // For pure black k is 1 and 1 - k would be 0, so dividing by 1 instead gives 0 for
                // the three colours. Otherwise the colours are stretched over what black leaves:
                // RGB 0.5, 0.25, 0 has k = 0.5 and gives yellow 1, magenta 0.5 and cyan 0.
                const float d = k >= 1.0f ? 1.0f : 1.0f - k;
                ink[0][x] = static_cast<std::uint16_t>(k * kFullInk);
                ink[1][x] = static_cast<std::uint16_t>((1.0f - b - k) / d * kFullInk);
                ink[2][x] = static_cast<std::uint16_t>((1.0f - g - k) / d * kFullInk);
                ink[3][x] = static_cast<std::uint16_t>((1.0f - r - k) / d * kFullInk);
            }
            sink = sink + ink[3][kRowWidth / 2];
        }
    });
    // The loop above left today's separation in the ink rows. This refills them with the
    // converter's inks of the first row, which all the halftoning kernels below then read again
    // for each of their rows, so that they work on equal input.
    conv.Row(strip.px.data(), kRowWidth, planes);
    std::vector<std::uint8_t> packed[4], values(kRowWidth);
    for (auto& p : packed) p.resize(kRowWidth);
    std::uint8_t* const packedRows[4] = {packed[0].data(), packed[1].data(), packed[2].data(),
                                         packed[3].data()};
    const PlaneSetup cyan{2, 1};
    const double diffuse = time([&] {
        qxprint::detail::Halftoner h(kRowWidth, cyan, 3);
        for (int y = 0; y < kRows; ++y) h.Row(ink[3].data(), packed[3].data());
    });
    // Plain paper's four planes diffused together, as a page's are with one thread.
    const double diffuseFour = time([&] {
        qxprint::detail::Halftoner h(kRowWidth,
                                     {PlaneSetup{1, 0}, PlaneSetup{1, 0}, PlaneSetup{2, 1}, cyan});
        for (int y = 0; y < kRows; ++y) h.Row(planes, packedRows);
    });
    // The same on 8 threads, each taking the next four rows, as a page's rows are halftoned
    // with more threads (each row into a room of its own).
    constexpr int kThreads = 8;
    std::vector<std::uint8_t> rooms[4];
    // Allocated before the clock starts, 4800 * 400 bytes a plane. Each row has its own stretch,
    // so threads never write to the same bytes.
    for (auto& room : rooms) room.resize(static_cast<std::size_t>(kRowWidth) * kRows);
    const double diffuseThreads = time([&] {
        using qxprint::detail::Halftoner;
        Halftoner h(kRowWidth, {PlaneSetup{1, 0}, PlaneSetup{1, 0}, PlaneSetup{2, 1}, cyan},
                    kThreads);
        std::mutex taking;
        int next = 0;
        auto work = [&] {
            for (;;) {
                int y = 0, count = 0;
                {
                    // The lock covers only the claiming of rows, so each group goes to one thread
                    // and groups are handed out from the top down. Once next reaches kRows the
                    // count is 0, next stays put and every worker returns.
                    std::lock_guard<std::mutex> lock(taking);
                    y = next;
                    count = std::min(Halftoner::kGroupRows, kRows - y);
                    next += count;
                }
                if (count <= 0) return;
                Halftoner::RowPlanes rows[Halftoner::kGroupRows];
                for (int i = 0; i < count; ++i)
                    for (int p = 0; p < 4; ++p) {
                        // Every row reads the same ink, which is not written during the run; only
                        // the target differs from row to row.
                        rows[i].ink[p] = planes[p];
                        rows[i].packed[p] =
                            &rooms[p][static_cast<std::size_t>(kRowWidth) * (y + i)];
                    }
                // Called without the lock, so several threads are inside the one shared Halftoner
                // at once, each with its own group of rows.
                h.RowsAt(y, count, rows);
            }
        };
        std::vector<std::thread> threads;
        // Counts from 1 because the calling thread is the eighth worker. All are joined before the
        // lambda returns, as they use its locals by reference and the time has to include the last
        // row.
        for (int t = 1; t < kThreads; ++t) threads.emplace_back(work);
        work();
        for (std::thread& t : threads) t.join();
    });
    const double diffuseToday = time([&] {
        FloydSteinberg fs(kRowWidth, TodaysLevels(cyan));
        for (int y = 0; y < kRows; ++y) fs.Row(ink[3].data(), values.data());
    });
    // 4800 * 400 pixels are 1.92 million. Seconds divided by this and times 1000 are nanoseconds a
    // pixel: 0.0192 s gives 10.
    const double mpx = double(kRowWidth) * kRows / 1e6;
    std::printf("\nkernel speed (one thread, %d x %d pixels of the photo, best of 5)\n", kRowWidth,
                kRows);
    std::printf(
        "| kernel | qxprint ns/pixel | today's ns/pixel | qxprint / today |\n|---|---|---|---|\n");
    std::printf("| separation (RGB 8-bit to K, Y, M, C) | %.2f | %.2f | %.2f |\n",
                separate / mpx * 1e3, separateToday / mpx * 1e3, separate / separateToday);
    std::printf("| error diffusion (one 2-bit plane) | %.2f | %.2f | %.2f |\n", diffuse / mpx * 1e3,
                diffuseToday / mpx * 1e3, diffuse / diffuseToday);
    // Today's side isn't timed with four planes here; it is the time of the one 2-bit plane taken
    // four times.
    std::printf(
        "| error diffusion (K, Y, M, C at 1, 1, 2, 2 bits together; today's: 4 x one 2-bit "
        "plane) | %.2f | %.2f | %.2f |\n",
        diffuseFour / mpx * 1e3, 4 * diffuseToday / mpx * 1e3, diffuseFour / (4 * diffuseToday));
    // The middle figure of this row is qxprint's own four-plane time on one thread, so the ratio
    // shows the gain from threads: 0.125 would be a perfect split over 8.
    std::printf(
        "| error diffusion (the same on %d threads, four rows to a thread; today's: the same on "
        "one) | %.2f | %.2f | %.2f |\n",
        kThreads, diffuseThreads / mpx * 1e3, diffuseFour / mpx * 1e3,
        diffuseThreads / diffuseFour);
    return 0;
}

}  // namespace qxquality
