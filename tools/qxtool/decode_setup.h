// The print settings behind a job's page set-up: which media, quality, colour and margin
// settings make the database send exactly the print-mode commands of the job, and how the
// raster library then sends the planes (bits per pixel, colour delay).
#pragma once

#include <array>
#include <string>

#include "qxcore/decode.h"

namespace qxtool {

struct SetupMatch {
    bool found = false;         // some offered settings give exactly the job's set-up commands
    bool unique = false;        // and all of them send the planes alike (below)
    std::array<int, 4> bits{};  // K, Y, M, C
    int ringSize = 1;
    int media = 0;         // of the first settings found
    std::string settings;  // the first settings found, named: "media plain (1), quality ..."
};

// Looks at the last ESC ( c, d, t and l commands of the stream before `limit` (the offset
// of a sheet's first band). Without set-up commands, or in a qxtool built without the print
// library, nothing is found.
SetupMatch MatchSetup(qxdecode::Bytes stream, const qxdecode::ParsedStream& parsed,
                      std::size_t limit);

// Makes the page set-ups of every offered combination of settings that MatchSetup compares
// with, once in a process (MatchSetup makes them when they are not made yet); from any thread.
void MakeSetups();

}  // namespace qxtool
