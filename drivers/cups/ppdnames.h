// The vocabulary of the printer's PPD: the option keywords and the choice names of every
// paper, media, quality and colour code, shared by the PPD generator and the filters, so that
// a choice the PPD offers is read back as the code it was made from.
#pragma once

#include <optional>
#include <string>

namespace qxcups {

// Main keywords of the PPD's options.
inline constexpr char kPageSize[] = "PageSize";
inline constexpr char kMediaType[] = "MediaType";
inline constexpr char kQuality[] = "PrintQuality";
inline constexpr char kColourSetting[] = "ColourSetting";
inline constexpr char kColorModel[] = "ColorModel";
// The quality choice that leaves the quality to the media: the database's own for it.
inline constexpr char kMediaQualityChoice[] = "auto";
// Adobe's suffix of a page size printed without margins, which CUPS offers to IPP clients
// as the size with zero margins; and the one the PPD used before, still read.
inline constexpr char kBorderlessSuffix[] = ".Fullbleed";
inline constexpr char kOldBorderlessSuffix[] = ".Borderless";

// Where the filter finds the tone-table files: the source files the database's colour records
// name, and the calibration copies, one directory per queue below it (the queue's name), with
// the calibration list that records them. Attributes of the PPD, so that only the queue's
// administrator sets them.
inline constexpr char kToneTableDirAttr[] = "qxToneTableDirectory";
inline constexpr char kCalibrationDirAttr[] = "qxCalibrationDirectory";
// A printer profile (ICC, CMYK output) the queue's jobs go through in place of each media's
// own ink model; empty: the media's own.
inline constexpr char kOutputProfileAttr[] = "qxOutputProfile";

// How the raster pages come: ColorModel's choices.
enum class RasterColour { Rgb, Gray };
struct ColourModel {
    RasterColour colour;
    const char* choice;  // "RGB", "Gray"
    const char* label;
    int cupsColorSpace;  // cups_cspace_t of the raster pages
    bool monochrome;     // black ink only
};
inline constexpr ColourModel kColourModels[] = {
    {RasterColour::Rgb, "RGB", "Colour", 1, false},
    {RasterColour::Gray, "Gray", "Black ink only", 0, true},
};

// PageSize choice of a paper code: the Adobe name that libcups gives the paper's PWG
// keyword, else the keyword itself; with the borderless suffix for the borderless variant.
std::string PageSizeName(int paper, bool borderless);
struct PageSizeChoice {
    int paper = 0;
    bool borderless = false;
};
std::optional<PageSizeChoice> PaperForPageSize(const std::string& name);

// Choice names of media, quality and colour codes (the names table's IPP keyword, made a
// valid PPD choice name), and the codes they name.
std::string MediaChoice(int media);
std::string QualityChoice(int quality);
std::string ColourChoice(int colour);
std::optional<int> MediaForChoice(const std::string& choice);
std::optional<int> QualityForChoice(const std::string& choice);
std::optional<int> ColourForChoice(const std::string& choice);

const ColourModel* ColourModelFor(const std::string& choice);

// Printable ASCII for a PPD translation string (ISOLatin1 file): others become '-'.
std::string PpdText(const std::string& text);

}  // namespace qxcups
