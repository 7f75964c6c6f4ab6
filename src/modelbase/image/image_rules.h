// The rules that hold in a valid database image, checked on the finished tables.
//
// The image compiler runs these checks on every image it builds; fuzz targets and tests
// use them to state that an accepted image is safe for the engine. The checks only read
// the tables and never recurse, so they are safe on any header whose counts match the
// sizes of its arrays.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "image_format.h"

namespace qxmb {

// Where in the image a broken rule was found.
enum class ImagePlace { kHeader, kNode, kKey, kComposite, kList, kColourIndex };

struct ImageFault {
    ImagePlace place;
    uint32_t index;  // node index, key position, directory entry or colour index record
    std::string reason;
};

// The deepest chain of nested nodes an image may hold; the evaluator's recursion is
// bounded by it.
constexpr uint32_t kMaxTreeDepth = 1000;

// Checks every rule of a valid image and reports each broken one; returns the number of
// faults found (0: the image is valid).
uint32_t CheckImage(const DatabaseHeader& h, const std::function<void(const ImageFault&)>& report);

}  // namespace qxmb
