// The output context: opening, job and page set-up, buffer nodes, closing.
#include "context.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "memory.h"
#include "qxcore/rasterout_table.h"

// The records the caller shares with the library.
static_assert(sizeof(JobSettings) == 192);
// Callers fill these records in their own binaries, so a field that moves would be misread without
// any error. The reserved arrays hold the gaps open; a new named field has to come out of one of
// them.
static_assert(
    offsetof(JobSettings, modelId) == 0 && offsetof(JobSettings, mediaCode) == 2 &&
    offsetof(JobSettings, depthFlag) == 14 && offsetof(JobSettings, delayOffFlag1) == 16 &&
    offsetof(JobSettings, resolution) == 18 && offsetof(JobSettings, continuousFlag) == 26 &&
    offsetof(JobSettings, qualityCode) == 94 && offsetof(JobSettings, pageLength) == 100 &&
    offsetof(JobSettings, delayOffFlag2) == 106 && offsetof(JobSettings, moduleHandle) == 148);
#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(PlaneLine) == 12 && offsetof(PlaneLine, width) == 4 &&
              offsetof(PlaneLine, firstPixel) == 6 && offsetof(PlaneLine, rightTrim) == 8);
// Four 12-byte planes follow the 4-byte line number, giving 4 + 4 * 12 = 52. With 8-byte pointers,
// four bytes of padding come first, giving 8 + 4 * 16 = 72.
static_assert(sizeof(LineRecord) == 52 && offsetof(LineRecord, plane) == 4);
static_assert(sizeof(OutputPiece) == 8 && offsetof(OutputPiece, length) == 4);
static_assert(sizeof(OutputList) == 648 && offsetof(OutputList, first) == 4 &&
              offsetof(OutputList, pieces) == 8);
#else
static_assert(sizeof(PlaneLine) == 16 && offsetof(PlaneLine, width) == 8 &&
              offsetof(PlaneLine, firstPixel) == 10 && offsetof(PlaneLine, rightTrim) == 12);
static_assert(sizeof(LineRecord) == 72 && offsetof(LineRecord, plane) == 8);
static_assert(sizeof(OutputPiece) == 16 && offsetof(OutputPiece, length) == 8);
static_assert(sizeof(OutputList) == 1296 && offsetof(OutputList, first) == 8 &&
              offsetof(OutputList, pieces) == 16);
#endif
// The context lives in a zero-filled heap block: all-zero bytes are its initial state.
static_assert(std::is_trivial_v<OutputContext>);

namespace qxro {
namespace {

// The last two bytes are the length field, low byte first. Zero means nothing follows the header;
// CommitBlockBytes updates the field as data is appended.
constexpr std::uint8_t kEmptyBlock[kBlockHeaderSize] = {0x1B, 0x28, 0x46, 0x00, 0x00};

// Node capacities: one band of one plane.
constexpr std::uint32_t kNodeCapacityRing1 = 0xA800;   // 43,008 bytes
constexpr std::uint32_t kNodeCapacityRing10 = 0x5800;  // 22,528 bytes
constexpr std::uint32_t kNodeCapacityRing19 = 0x2C00;  // 11,264 bytes

// Capacity of every node of a band ring of the given size.
std::uint32_t RingNodeCapacity(int ringSize) {
    // Any size other than 1 or 10 gets the smallest capacity, so a new ring size needs its own
    // case here.
    return ringSize == 1    ? kNodeCapacityRing1
           : ringSize == 10 ? kNodeCapacityRing10
                            : kNodeCapacityRing19;
}

// Gives a plane its band ring of `ringSize` primed nodes.
bool AllocRing(Plane* plane, int ringSize) {
    const std::uint32_t capacity = RingNodeCapacity(ringSize);
    for (int k = 0; k < ringSize; ++k) {
        // On failure the nodes already filled stay in the plane, where the next FreeBands or
        // OutputClose finds and releases them.
        if (!AllocNode(&plane->ring[k], capacity)) return false;
        ResetBlock(&plane->ring[k]);
    }
    return true;
}

// Pixel shift for bits per pixel 1, 2 or 4; -1 for any other value.
int PixelShift(int bitsPerPixel) {
    // The shift turns a pixel index into a byte index: at 2 bits a byte holds 4 pixels, so pixel
    // 13 is in byte 13 >> 2 = 3.
    switch (bitsPerPixel) {
        case 1:
            return 3;
        case 2:
            return 2;
        case 4:
            return 1;
        default:
            return -1;
    }
}

// Sets up rings, staging nodes and the production state for a page from `s` and the table.
std::int16_t FullPageSetUp(OutputContext* ctx, const JobSettings* s) {
    // Tested before anything is freed, so a call without a loaded table leaves the context as it
    // was.
    if (ctx->table.bytes == nullptr) return OUT_ERR_PARAM;  // no job started
    // The rings of a page that was not flushed would be lost: free them first.
    FreeBands(ctx);

    const resource::SetUpChoice choice = resource::ChooseSetUp(
        ctx->table.bytes, {s->qualityCode, s->mediaCode, s->depthFlag, s->delayOffFlag1,
                           s->delayOffFlag2, s->continuousFlag, s->resolution});
    ctx->ringSize = static_cast<std::int16_t>(choice.ringSize);

    for (int p = 0; p < kPlanes; ++p) {
        Plane* plane = &ctx->planes[p];
        if (!AllocRing(plane, ctx->ringSize)) return OUT_ERR_RESOURCE;
        ResetLineStates(plane);
        const int shift = PixelShift(choice.bits[p]);
        if (shift < 0) return OUT_ERR_PARAM;
        plane->pixelShift = static_cast<std::int16_t>(shift);
    }
    for (int p = 0; p < kPlanes; ++p)
        ctx->patternMode[p] = static_cast<std::int16_t>(choice.patternMode[p]);
    // Staging nodes have only two sizes: with a ring of 19 they get 22,528 bytes, twice the
    // capacity of that ring's own nodes.
    const std::uint32_t stagingCapacity =
        ctx->ringSize == 1 ? kNodeCapacityRing1 : kNodeCapacityRing10;
    for (int p = 0; p < kPlanes; ++p) {
        if (!AllocNode(&ctx->planes[p].staging, stagingCapacity)) return OUT_ERR_RESOURCE;
        ResetBlock(&ctx->planes[p].staging);
    }
    ctx->bandHeight = static_cast<std::int16_t>(choice.bandHeight);
    ctx->productionState = kProducedNothing;
    ctx->pageStarted = kPageNotStarted;
    ctx->colourSet = kColourSetNone;
    ctx->outputPending = 0;
    ctx->pendingBlankBands = 0;
    // Restarting from a fixed value makes the random pattern choices repeat for the same input
    // after each full set-up. Continuous pages skip this function and carry the sequence on.
    ctx->generator = 1;
    ctx->continuous = s->continuousFlag == 1 ? 1 : 0;
    // Set last: FreeBands cleared it above, so every error return in between leaves the context
    // marked as not ready.
    ctx->ready = 1;
    return OUT_OK;
}

bool ModelAccepted(int modelId) { return modelId == 130 || modelId == 131 || modelId == 165; }

}  // namespace

// The node must not own a buffer, because the old pointer is overwritten without being freed. On
// failure the node is left untouched.
bool AllocNode(BufferNode* node, std::uint32_t capacity) {
    auto* buffer = static_cast<std::uint8_t*>(AllocBlock(capacity));
    if (buffer == nullptr) return false;
    node->start = node->write = buffer;
    node->capacity = capacity;
    node->next = nullptr;
    return true;
}

// The first node is embedded in its owner, so only its buffer is freed and its fields are zeroed.
// Nodes behind it are heap blocks themselves and go as well. Zeroing lets a later call find
// nothing left to free.
void FreeChain(BufferNode* node) {
    FreeBlock(node->start);
    BufferNode* next = node->next;
    while (next != nullptr) {
        // The link has to be read before FreeRaw releases the node that holds it.
        BufferNode* after = next->next;
        FreeBlock(next->start);
        FreeRaw(next);
        next = after;
    }
    *node = BufferNode{};
}

// Needs a buffer of at least five bytes. Only the header is rewritten; older data behind it stays
// until overwritten, and the length field marks it as not part of the block.
void ResetBlock(BufferNode* node) {
    std::memcpy(node->start, kEmptyBlock, kBlockHeaderSize);
    node->write = node->start + kBlockHeaderSize;
}

void FreeBands(OutputContext* ctx) {
    for (Plane& plane : ctx->planes) {
        // Walks all kMaxRingSize slots rather than ringSize of them, so it also clears a ring that
        // was only partly allocated or built with another size.
        for (BufferNode& node : plane.ring) FreeChain(&node);
        FreeChain(&plane.staging);
    }
    ctx->ready = 0;
}

void ResetLineStates(Plane* plane) {
    // The values are positional and follow the field order of LineState; the -1 is lineInBand,
    // meaning the band has no line yet.
    plane->previous = LineState{0, 0, -1, 0, 0, kLineBlank};
    plane->current = plane->previous;
}

void SetPreviousBand(OutputContext* ctx, std::int64_t band) {
    for (Plane& plane : ctx->planes) plane.previous.bandNumber = static_cast<std::int32_t>(band);
}

void AdvanceLineStates(OutputContext* ctx) {
    for (Plane& plane : ctx->planes) plane.previous = plane.current;
}

}  // namespace qxro

using namespace qxro;

extern "C" {

QX_API int16_t QX_CALL OutputOpen(OutputContext** handle) {
    if (handle == nullptr) return OUT_OPEN_FAILED;
    *handle = nullptr;
    auto* ctx = static_cast<OutputContext*>(AllocBlock(sizeof(OutputContext)));
    if (ctx == nullptr) return OUT_OPEN_FAILED;
    *handle = ctx;
    // The handle already names the context here, so if this or the next allocation fails the
    // caller must still pass it to OutputClose. ContextOf rejects such a context everywhere else.
    ctx->list = static_cast<OutputList*>(AllocBlock(sizeof(OutputList)));
    if (ctx->list == nullptr) return OUT_OPEN_FAILED;
    if (!AllocNode(&ctx->commandHead, kCommandNodeCapacity)) return OUT_OPEN_FAILED;
    ctx->interfaceLevel = 0;
    return OUT_OPEN_OK;
}

QX_API int16_t QX_CALL OutputInit(OutputContext** handle, const JobSettings* settings) {
    OutputContext* ctx = ContextOf(handle);
    if (ctx == nullptr || settings == nullptr) return OUT_ERR_PARAM;
    if (!ModelAccepted(settings->modelId)) return OUT_ERR_PARAM;
    FreeBands(ctx);
    // With the rings just freed, a leftover 1 would send OutputInitPart down its continuous path,
    // which returns success without allocating any.
    ctx->continuous = 0;
    platform::Resource table{};
    if (!platform::FindTableResource(settings->moduleHandle, &table) ||
        table.size < resource::kTableSize) {
        // Clearing the table makes a later OutputInitPart fail in FullPageSetUp instead of working
        // with the previous job's table.
        ctx->table = platform::Resource{};
        return OUT_ERR_RESOURCE;
    }
    ctx->table = table;
    ctx->initDone = 0;
    const std::int16_t status = OutputInitPart(handle, settings);
    if (status < 0) return status;
    // Tells the next OutputInitPart that the first page is already set up. It must stay 0 during
    // the call above, which would otherwise return before doing the work.
    ctx->initDone = 1;
    return OUT_OK;
}

QX_API int16_t QX_CALL OutputInitTwo(OutputContext** handle, const JobSettings* settings,
                                     int16_t modelId) {
    OutputContext* ctx = ContextOf(handle);
    if (ctx == nullptr || settings == nullptr) return OUT_ERR_PARAM;
    ctx->settings = *settings;
    ctx->settings.modelId = modelId;
    ctx->modelId = modelId;
    ctx->interfaceLevel = kInterfaceLevelTwo;
    // Passes the context's own copy, so the model check sees the separate id and OutputInitPart
    // skips copying the settings onto themselves.
    return OutputInit(handle, &ctx->settings);
}

QX_API int16_t QX_CALL OutputInitPart(OutputContext** handle, const JobSettings* settings) {
    OutputContext* ctx = ContextOf(handle);
    if (ctx == nullptr || settings == nullptr) return OUT_ERR_PARAM;
    ctx->lastDataLine = 0;
    if (ctx->interfaceLevel >= kInterfaceLevelTwo && settings != &ctx->settings) {
        // The caller's record may hold a different model id, so the one given to OutputInitTwo is
        // kept across the copy.
        const std::int16_t model = ctx->settings.modelId;
        ctx->settings = *settings;
        ctx->settings.modelId = model;
    }
    // Consumed once per job: the first page's call returns here, and the second page's call goes
    // on to a reset or a full set-up.
    if (ctx->initDone == 1) {
        ctx->initDone = 0;
        return OUT_OK;
    }
    // Continuous pages keep their rings and whatever bands these still hold; only the line
    // positions and the blank-band count start over.
    if (ctx->continuous == 1) {
        for (Plane& plane : ctx->planes) ResetLineStates(&plane);
        ctx->pendingBlankBands = 0;
        return OUT_OK;
    }
    return FullPageSetUp(ctx, settings);
}

QX_API void QX_CALL OutputClose(OutputContext** handle) {
    OutputContext* ctx = handle != nullptr ? *handle : nullptr;  // also a partly built one
    if (ctx == nullptr) return;
    // The rings, command chain and list are reached through the context, so its own block has to
    // be freed last.
    FreeBands(ctx);
    FreeChain(&ctx->commandHead);
    FreeBlock(ctx->list);
    FreeRaw(ctx);
}

}  // extern "C"
