// The documents the printer application's tests print, made with Ghostscript from one test
// page, and the check that a printed job looks like its document.
#pragma once

#include <string>
#include <vector>

namespace qxtest {

// A PostScript test page of the given size in points: a black block and heavy text at the
// top left, primary colour patches across the middle, a grey ramp near the bottom.
std::string TestPagePostScript(int widthPt, int heightPt, int pages = 1);

struct PageSize {
    const char* name;  // as the PWG sample files name it: "a4", "letter", "4x6"
    int widthPt, heightPt;
};
constexpr PageSize kA4{"a4", 595, 842};
constexpr PageSize kLetter{"letter", 612, 792};
constexpr PageSize k4x6{"4x6", 288, 432};

// Ghostscript renders the test page: device pwgraster (type "black_1", "sgray_8", "srgb_8"),
// urf (Apple raster), jpeg, png16m. Returns the file's path, or "" on failure.
std::string MakeDocument(const std::string& dir, const std::string& name, const PageSize& size,
                         const std::string& device, int dpi, const std::string& type = {},
                         int pages = 1);

// The test page as Apple raster (sRGB, 8 bits), written with libcups.
std::string MakeAppleRaster(const std::string& dir, const std::string& name, const PageSize& size,
                            int dpi);

// A picture's darkness (0 white, 1 black) on a coarse grid over the whole picture.
std::vector<double> DarknessGrid(const std::string& png, int cols, int rows);
double Correlation(const std::vector<double>& a, const std::vector<double>& b);

// `qxtool decode` of a printer job: its exit status (0: no malformed command), the preview.
int DecodeJob(const std::string& job, const std::string& preview, const std::string& log);

}  // namespace qxtest
