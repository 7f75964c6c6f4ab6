// Page and job end: OutputFlush, OutputFormFeed, OutputComplete and the ring rotation of
// continuous mode.
#include <algorithm>
#include <cstring>

#include "context.h"
#include "printer_command.h"

namespace qxro {
namespace {

constexpr std::uint8_t kFormFeed[] = {qxcommon::kFormFeedByte};

// The end-of-page feed of model 131 (lengths in 0.01 mm): pages from kFeedMinPage long, whose
// distance f from the last data line (less kFeedBottom) lies in [kFeedMin, kFeedMax], are
// moved on by a skip of f less kFeedShortLead (or kFeedLongLead beyond kFeedLongFrom).
constexpr std::int16_t kFeedModel = 131;
constexpr std::int16_t kFeedQualityA = 10, kFeedQualityB = 15;
constexpr std::int64_t kFeedMinPage = 23900;
constexpr std::int64_t kFeedBottom = 300;
constexpr std::int64_t kFeedMin = 940, kFeedMax = 9000;
constexpr std::int64_t kFeedLongFrom = 4600;
constexpr std::int64_t kFeedLongLead = 3000, kFeedShortLead = 900;
constexpr std::int64_t kHundredthsPerInch = 2540, kDotsPerInch = 600;
// The marker block after the feed: an ESC ( F block of the marker bytes.
constexpr std::uint8_t kFeedMarker[] = {0x00, 0x80};
constexpr std::size_t kFeedCommandSize = 20;

// Emits the bands from the K plane's previous band up to `limit` (exclusive), advancing the
// previous band number of every plane as it goes.
std::int16_t EmitBandsUpTo(OutputContext* ctx, std::int64_t limit) {
    for (std::int64_t band = ctx->planes[kPlaneK].previous.bandNumber; band < limit; ++band) {
        SetPreviousBand(ctx, band);
        if (std::int16_t st = EmitBand(ctx); st != OUT_OK) return st;
    }
    return OUT_OK;
}

// Pads the band being filled in every plane to the band height.
std::int16_t PadAllPlanes(OutputContext* ctx) {
    for (int p = 0; p < kPlanes; ++p)
        if (std::int16_t st = PadBand(ctx, p); st != OUT_OK) return st;
    return OUT_OK;
}

// Whether the page end of this job gets the short feed and the marker block.
bool WantsEndOfPageFeed(const OutputContext* ctx) {
    const JobSettings& s = ctx->settings;
    return ctx->modelId == kFeedModel && ctx->continuous == 0 && s.mediaCode == 0 &&
           s.delayOffFlag2 == 0 &&
           (s.qualityCode == kFeedQualityA || s.qualityCode == kFeedQualityB);
}

// Adds the end-of-page feed: a skip from the last data line towards the page end, black
// colour set and a marker block, as one piece. The context's colour set stays as it is.
std::int16_t AddEndOfPageFeed(OutputContext* ctx) {
    const std::int64_t pageLength = ctx->settings.pageLength;
    if (pageLength < kFeedMinPage) return OUT_OK;
    const std::int64_t f = pageLength -
                           (std::int64_t{ctx->lastDataLine} * kHundredthsPerInch / kDotsPerInch) -
                           kFeedBottom;
    if (f < kFeedMin || f > kFeedMax) return OUT_OK;
    const std::int64_t d = f > kFeedLongFrom ? f - kFeedLongLead : f - kFeedShortLead;
    const std::int64_t n = d * kDotsPerInch / kHundredthsPerInch / ctx->bandHeight + 1;
    std::uint8_t feed[kFeedCommandSize];
    qxcommon::CommandWriter w(feed);
    w.Command('e', 2).Be16(static_cast<std::uint32_t>(n) & 0xFFFF);
    w.Command('L', 1).Byte('K');
    w.Command('F', sizeof kFeedMarker).Bytes(kFeedMarker, sizeof kFeedMarker);
    return AddCommand(ctx, feed, static_cast<int>(w.size()));
}

// Resets the nodes that the last output call emitted: from the K plane's previous band up
// to `limit` (exclusive), the K node of the band and the Y, M, C nodes of the band after it.
void ResetEmittedNodes(OutputContext* ctx, std::int64_t limit) {
    for (std::int64_t band = ctx->planes[kPlaneK].previous.bandNumber; band < limit; ++band) {
        ResetBlock(RingNode(ctx, kPlaneK, band));
        for (int p = 1; p < kPlanes; ++p) ResetBlock(RingNode(ctx, p, band + 1));
        SetPreviousBand(ctx, band + 1);
    }
}

// Moves each plane's staged block to the start of the ring node of its current band.
void MoveStagedBlocks(OutputContext* ctx) {
    for (int p = 0; p < kPlanes; ++p) {
        Plane& plane = ctx->planes[p];
        BufferNode* node = RingNode(ctx, p, plane.current.bandNumber);
        const auto length = static_cast<std::size_t>(plane.staging.write - plane.staging.start);
        std::memcpy(node->start, plane.staging.start, length);
        node->write = node->start + length;
        ResetBlock(&plane.staging);
    }
}

// Rotates every ring after a form feed so that node i holds what node (P + i) mod R held,
// P being the page length in bands; then empties the K rings and node 0 of the colour rings.
void RotateRings(OutputContext* ctx) {
    const int r = ctx->ringSize;
    const auto shift = static_cast<int>((ctx->formFeedLength / ctx->bandHeight) % r);
    for (int p = 0; p < kPlanes; ++p) {
        BufferNode* ring = ctx->planes[p].ring;
        std::rotate(ring, ring + shift, ring + r);
        if (p == kPlaneK) {
            for (int k = 0; k < r; ++k) ResetBlock(&ring[k]);
        } else {
            ResetBlock(&ring[0]);
        }
    }
}

// Hands the list to the caller and marks it out.
std::int16_t HandOut(OutputContext* ctx, OutputList** list) {
    *list = ctx->list;
    ctx->outputPending = 1;
    return OUT_OK;
}

// The steps of OutputFlush after the list was started.
std::int16_t Flush(OutputContext* ctx) {
    const bool continuousRing = ctx->ringSize != 1 && ctx->continuous == 1;
    if (continuousRing) {
        if (std::int16_t st = AddPageHeader(ctx); st != OUT_OK) return st;
        for (Plane& plane : ctx->planes) ResetLineStates(&plane);
    }
    if (std::int16_t st = PadAllPlanes(ctx); st != OUT_OK) return st;
    const std::int64_t limit =
        std::int64_t{ctx->planes[kPlaneK].previous.bandNumber} + ctx->ringSize;
    if (std::int16_t st = EmitBandsUpTo(ctx, limit); st != OUT_OK) return st;
    SetPreviousBand(ctx, limit);
    if (continuousRing) {
        if (std::int16_t st = AddCommand(ctx, kFormFeed, sizeof kFormFeed); st != OUT_OK) return st;
    }
    if (WantsEndOfPageFeed(ctx)) return AddEndOfPageFeed(ctx);
    return OUT_OK;
}

// The steps of OutputFormFeed after the checks.
std::int16_t FormFeed(OutputContext* ctx, std::int32_t pageLength) {
    StartList(ctx);
    if (std::int16_t st = AddPageHeader(ctx); st != OUT_OK) return st;
    ctx->formFeedLength = pageLength;
    ctx->productionState = kProducedFormFeed;
    if (std::int16_t st = PadAllPlanes(ctx); st != OUT_OK) return st;
    const std::int64_t pageBands = pageLength / ctx->bandHeight;
    const std::int64_t previous = ctx->planes[kPlaneK].previous.bandNumber;
    if (std::int16_t st = EmitBandsUpTo(ctx, std::min(pageBands, previous + ctx->ringSize));
        st != OUT_OK)
        return st;
    SetPreviousBand(ctx, previous);
    return OUT_OK;
}

}  // namespace
}  // namespace qxro

using namespace qxro;

extern "C" {

QX_API int16_t QX_CALL OutputFlush(OutputContext** handle, OutputList** list) {
    OutputContext* ctx = ContextOf(handle);
    if (ctx == nullptr || list == nullptr) return OUT_ERR_PARAM;
    if (ctx->outputPending) return OUT_ERR_BUSY;
    if (!ctx->ready) return OUT_ERR_PARAM;
    StartList(ctx);
    ctx->productionState = kProducedFlush;
    if (ctx->ringSize == 1 && ctx->continuous == 1) return HandOut(ctx, list);
    if (std::int16_t st = Flush(ctx); st != OUT_OK) return FailOutput(ctx, st);
    return HandOut(ctx, list);
}

QX_API int16_t QX_CALL OutputFormFeed(OutputContext** handle, OutputList** list,
                                      int32_t pageLength) {
    OutputContext* ctx = ContextOf(handle);
    if (ctx == nullptr || list == nullptr) return OUT_ERR_PARAM;
    if (ctx->outputPending) return OUT_ERR_BUSY;
    if (ctx->continuous != 1 || !ctx->ready || pageLength < 0) return OUT_ERR_PARAM;
    if (std::int16_t st = FormFeed(ctx, pageLength); st != OUT_OK) return FailOutput(ctx, st);
    return HandOut(ctx, list);
}

QX_API int16_t QX_CALL OutputComplete(OutputContext** handle, uint32_t) {
    OutputContext* ctx = ContextOf(handle);
    if (ctx == nullptr) return OUT_ERR_PARAM;
    // Only the completion of a list that is out has work to do; a second OutputComplete, or
    // one after the rings were freed, only empties the command pool.
    if (ctx->outputPending && ctx->ready) {
        const Plane& k = ctx->planes[kPlaneK];
        switch (ctx->productionState) {
            case kProducedInBand:
            case kProducedFirstBelowTop:
                AdvanceLineStates(ctx);
                break;
            case kProducedNewBand:
                ResetEmittedNodes(ctx, std::min(std::int64_t{k.previous.bandNumber} + ctx->ringSize,
                                                std::int64_t{k.current.bandNumber}));
                MoveStagedBlocks(ctx);
                AdvanceLineStates(ctx);
                break;
            case kProducedFlush:
                FreeBands(ctx);
                break;
            case kProducedFormFeed: {
                const std::int64_t pageBands = ctx->formFeedLength / ctx->bandHeight;
                ResetEmittedNodes(ctx, std::min(std::int64_t{k.previous.bandNumber} + ctx->ringSize,
                                                pageBands - 1));
                if (ctx->continuous == 1) RotateRings(ctx);
                break;
            }
            default:
                break;
        }
    }
    EmptyCommandPool(ctx);
    ctx->outputPending = 0;
    return OUT_OK;
}

}  // extern "C"
