// The image compiler: turns model descriptions (FORMAT.md) into the tables of a
// database image, with the source place of every node for error messages and dumps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image_format.h"

namespace qxmb {

// A place in a description file.
struct SourcePlace {
    std::string file;
    int line = 0;
};

// The tables of a compiled image, held in vectors of little-endian bytes.
struct CompiledImage {
    std::vector<uint8_t> nodes, keyItems, keyRoots, compItems, compCounts, compFirst, compParts;
    std::vector<uint8_t> listKeys, listLengths, listFirst, elemValues, elemNameIds;
    std::vector<uint8_t> pool32, pool16, bytePool, stringPool;
    std::vector<uint8_t> colourIndex, colourA, colourB, colourC, colourD;
    std::vector<SourcePlace> nodePlaces;       // one per node
    std::vector<SourcePlace> keyPlaces;        // one per key entry
    std::vector<SourcePlace> compositePlaces;  // one per composite directory entry
    std::vector<SourcePlace> listPlaces;       // one per list directory entry
    std::vector<SourcePlace> colourPlaces;     // one per colour index record

    // A header that refers to the vectors (valid while the image lives unchanged).
    DatabaseHeader Header() const;
};

// Compiles the description files (and what they include) into an image. On failure
// returns false and fills errors with "file:line: reason" lines.
bool CompileFiles(const std::vector<std::string>& files, CompiledImage& out,
                  std::vector<std::string>& errors);

// Compiles description text held in memory (as if it were a file of the given name;
// includes are resolved relative to the current directory).
bool CompileText(const std::string& text, CompiledImage& out, std::vector<std::string>& errors,
                 const std::string& name = "<text>");

}  // namespace qxmb
