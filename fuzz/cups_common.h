// The CUPS driver's filter for the cups_* fuzz targets: rastertoqx's own source, compiled in
// (its main renamed), so that a target calls the filter's functions as they are. The PPD is
// the one the generator wrote at build time (QX_FUZZ_PPD).
#pragma once

#define main rastertoqx_main
#include "rastertoqx.cpp"
#undef main

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"

namespace qxfuzz {

// The generator's PPD, read once; nullptr when it cannot be read (the run then stops).
inline ppd_file_t* GeneratedPpd() {
    static ppd_file_t* ppd = ppdOpenFile(QX_FUZZ_PPD);
    QX_FUZZ_CHECK(ppd != nullptr);
    return ppd;
}

// A block of bytes read by libcups's raster reader.
struct MemoryStream {
    const std::uint8_t* at;
    std::size_t left;
};

extern "C" inline ssize_t ReadMemory(void* ctx, unsigned char* buffer, size_t size) {
    auto* s = static_cast<MemoryStream*>(ctx);
    const std::size_t n = std::min(size, s->left);
    std::memcpy(buffer, s->at, n);
    s->at += n;
    s->left -= n;
    return static_cast<ssize_t>(n);
}

// A plan's summary names only codes the names table knows.
inline void CheckSummary(const qxprint::PlanSummary& s) {
    QX_FUZZ_CHECK(qxprint::ChoiceFor(qxprint::ChoiceKind::Paper, s.paper) != nullptr);
    QX_FUZZ_CHECK(qxprint::ChoiceFor(qxprint::ChoiceKind::Media, s.media) != nullptr);
    QX_FUZZ_CHECK(qxprint::ChoiceFor(qxprint::ChoiceKind::Quality, s.quality) != nullptr);
    QX_FUZZ_CHECK(qxprint::ChoiceFor(qxprint::ChoiceKind::Colour, s.colour) != nullptr);
    QX_FUZZ_CHECK(s.width > 0 && s.height > 0 && s.xdpi > 0 && s.ydpi > 0);
}

// The job's choices from the PPD as marked and the page header, into a plan (or a Failure,
// the filter's own refusal); the plan is checked.
inline void PlanOf(ppd_file_t* ppd, int n, cups_option_t* options,
                   const cups_page_header2_t& header) {
    try {
        const Choices c = ReadChoices(ppd, n, options, header);
        std::string change;
        auto plan = PlanFor(c, change);
        CheckSummary(qxprint::Describe(*plan));
    } catch (const Failure& f) {
        QX_FUZZ_CHECK(!f.what.empty());
    }
}

}  // namespace qxfuzz
