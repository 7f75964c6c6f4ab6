// What the printer offers, as the model database answers through qxprint: paper sizes with
// their margins, media types with the qualities each allows, resolutions and the defaults.
// Asked once per process; everything the driver data and the web pages show comes from here.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "qxcore/print.h"

namespace qxprinter {

struct Paper {
    int code = 0;
    std::string keyword;  // PWG media size name
    std::string label;
    int width = 0, length = 0;                     // hundredths of millimetres
    int left = 0, right = 0, top = 0, bottom = 0;  // margins, hundredths of millimetres
    bool borderless = false;                       // with a media type that allows it
};

struct Media {
    int code = 0;
    std::string keyword;  // PWG media type
    std::string label;
    std::vector<int> qualities;  // offered quality codes, database order
    int defaultQuality = 0;
    bool borderless = false;
    std::vector<std::pair<int, int>> resolutions;  // each quality's, in the order of qualities
};

struct Model {
    std::vector<Paper> papers;
    std::vector<Media> media;
    std::vector<std::pair<int, int>> resolutions;  // ascending, at most four
    std::pair<int, int> defaultResolution{0, 0};
    int defaultPaper = 0, defaultMedia = 0, defaultColour = 0;
    int marginLeftRight = 0, marginBottomTop = 0;  // the default paper's
    bool borderless = false;
};

// Built on first use; throws qxprint::Error when the database offers no printable paper.
const Model& TheModel();

const Paper* FindPaper(const Model& m, int code);
const Media* FindMedia(const Model& m, int code);
// The paper of a PWG size name, or else of the size (within a millimetre); nullptr if none.
const Paper* PaperFor(const Model& m, const std::string& sizeName, int width, int length);

// IPP print-quality (3 draft, 4 normal, 5 high) onto the qualities the media offers: the
// database's default for normal, else the offered quality whose keyword is the IPP one, else
// the nearest offered quality in that direction.
int QualityFor(const Media& media, int ippQuality);

// The resolution a quality of the media prints at ({0, 0} for one it does not offer), and the
// offered quality at a resolution nearest in rank to `quality` (`quality` itself when none is
// at that resolution).
std::pair<int, int> ResolutionOf(const Media& media, int quality);
int QualityAt(const Media& media, int quality, int xdpi, int ydpi);

}  // namespace qxprinter
