// The output context of rasterout and the operations its parts share.
#pragma once

#include <cstdint>

#include "platform.h"
#include "qxcore/rasterout.h"

namespace qxro {

inline constexpr int kPlanes = 4;  // K, Y, M, C
inline constexpr int kPlaneK = 0;
inline constexpr int kMaxRingSize = 19;
inline constexpr std::uint32_t kCommandNodeCapacity = 80;
inline constexpr int kBlockHeaderSize = 5;  // 1B 28 46 ll hh
inline constexpr std::int16_t kInterfaceLevelTwo = 0x0103;

// One working buffer: a band block, a staging block or a command group.
struct BufferNode {
    std::uint8_t* start;  // first byte of the buffer (owned)
    BufferNode* next;     // next node of a command chain (owned), or null
    std::uint8_t* write;  // where the next byte goes; empty when write == start
    std::uint32_t capacity;
};

// The analysis of one line of one plane.
struct LineState {
    std::int32_t firstByte;
    std::int32_t lastByte;
    std::int16_t lineInBand;  // -1: no line of the band yet
    std::int32_t lineNumber;
    std::int32_t bandNumber;
    std::int16_t blank;  // LineContent
};

// What a line of a plane holds (LineState::blank).
enum LineContent : std::int16_t { kLineBlank = 1, kLineData = -2 };

// Whether the page header went out (OutputContext::pageStarted).
enum PageState : std::int16_t { kPageNotStarted = 0, kPageStarted = 2 };

// The planes the printer was last told to print (OutputContext::colourSet).
enum ColourSet : std::int16_t { kColourSetNone = 0, kColourSetBlack = 1, kColourSetAll = 2 };

struct Plane {
    BufferNode ring[kMaxRingSize];  // node k holds the bands b with b mod ring size == k
    LineState previous;             // how far the band in the ring is filled
    LineState current;              // the line being produced
    std::int16_t pixelShift;        // log2 of pixels per byte: 3, 2 or 1
    BufferNode staging;             // first line of a newly opened band
};

// The generator's draws made ahead of the dot-pattern substitution (patterns.cpp).
inline constexpr int kDrawCacheSize = 1024;
struct DrawCache {
    std::uint32_t state;  // the generator's state before the draw at `pos`
    std::uint32_t made;   // the state after the last draw made
    std::int16_t pos, filled;
    std::int16_t kind;  // how the picks were made; 0: none yet
    std::uint8_t picks[kDrawCacheSize];
};

// What the last output call did; read by OutputComplete.
enum ProductionState : std::int16_t {
    kProducedNothing = 0,
    kProducedInBand = 1,
    kProducedFirstBelowTop = 2,
    kProducedNewBand = 3,
    kProducedFlush = 4,
    kProducedFormFeed = 5,
};

}  // namespace qxro

// One per job; opaque to the caller.
struct OutputContext {
    OutputList* list;
    std::int16_t initDone;
    std::int16_t ringSize;
    qxro::Plane planes[qxro::kPlanes];
    qxro::BufferNode commandHead;
    std::int16_t bandHeight;
    std::int16_t productionState;
    std::int16_t pageStarted;  // qxro::PageState
    std::int16_t colourSet;    // qxro::ColourSet
    std::int16_t continuous;
    std::int32_t formFeedLength;
    std::int32_t pendingBlankBands;
    std::int16_t outputPending;
    qxro::platform::Resource table;
    std::int16_t interfaceLevel;
    JobSettings settings;
    std::int16_t patternMode[qxro::kPlanes];
    std::uint32_t generator;
    qxro::DrawCache draws;  // the draws after `generator`, when made from it
    std::uint8_t alternation[7];
    std::int16_t modelId;
    std::int32_t lastDataLine;
    // 1 while the rings, staging nodes and line states form a complete set-up that output
    // calls may work on; 0 before the first set-up, after the rings were freed and after a
    // call failed half-way.
    std::int16_t ready;
};

namespace qxro {

// The context the caller's handle variable names, or null; null as well for a context that
// OutputOpen left partly built (no output list or no command pool), which only OutputClose
// takes.
inline OutputContext* ContextOf(OutputContext** handle) {
    OutputContext* ctx = handle != nullptr ? *handle : nullptr;
    if (ctx == nullptr || ctx->list == nullptr || ctx->commandHead.start == nullptr) return nullptr;
    return ctx;
}

// --- buffer nodes (context.cpp) ---
// Gives a node a zero-filled buffer of `capacity` bytes; false when none can be had.
bool AllocNode(BufferNode* node, std::uint32_t capacity);
// Frees the node's buffer and every further node of its chain.
void FreeChain(BufferNode* node);
// Writes the empty band block into the node and sets the write position behind it.
void ResetBlock(BufferNode* node);
// The length field of the node's band block.
inline std::uint16_t BlockLength(const BufferNode* node) {
    return static_cast<std::uint16_t>(node->start[3] | (node->start[4] << 8));
}
// Appends bytes written at the write position: advances it and updates the length field.
// The field always counts the bytes behind the header, so it is set from the write position
// rather than read back from the bytes just stored.
inline void CommitBlockBytes(BufferNode* node, int count) {
    node->write += count;
    const auto length = static_cast<std::uint16_t>(node->write - node->start - kBlockHeaderSize);
    node->start[3] = static_cast<std::uint8_t>(length);
    node->start[4] = static_cast<std::uint8_t>(length >> 8);
}
// The ring node of band b of a plane. Band numbers are never negative and fit 32 bits on
// every line of a page, where the narrower division is the one taken.
inline BufferNode* RingNode(OutputContext* ctx, int plane, std::int64_t band) {
    if (ctx->ringSize == 1) return &ctx->planes[plane].ring[0];  // no colour delay: one node
    const auto size = static_cast<std::uint32_t>(ctx->ringSize);
    const std::int64_t k = band >= 0 && band <= UINT32_MAX ? static_cast<std::uint32_t>(band) % size
                                                           : band % ctx->ringSize;
    return &ctx->planes[plane].ring[k];
}
// Frees the four band rings and the four staging nodes; the context is no longer ready.
void FreeBands(OutputContext* ctx);
// Sets a plane's previous LineState to the reset values and copies it to the current one.
void ResetLineStates(Plane* plane);
// Sets the previous band number of every plane.
void SetPreviousBand(OutputContext* ctx, std::int64_t band);
// Copies each plane's current LineState to its previous one.
void AdvanceLineStates(OutputContext* ctx);

// --- output list and commands (bands.cpp) ---
// Starts the list at zero pieces.
void StartList(OutputContext* ctx);
// Appends a piece [begin, node write position); OUT_ERR_RESOURCE when the list is full.
std::int16_t AddPiece(OutputContext* ctx, const std::uint8_t* begin, const BufferNode* node);
// Takes a command node, writes `count` bytes into it and adds them as a piece.
std::int16_t AddCommand(OutputContext* ctx, const std::uint8_t* bytes, int count);
// Adds the page header (ESC ( I, ESC ( J) as a piece.
std::int16_t AddPageHeader(OutputContext* ctx);
// Appends blank lines to the ring node of the plane's previous band up to the band height.
std::int16_t PadBand(OutputContext* ctx, int plane);
// Emits the band whose number is the K plane's previous band number.
std::int16_t EmitBand(OutputContext* ctx);
// Adds skip commands for n >= 1 blank bands.
std::int16_t EmitSkip(OutputContext* ctx, std::int64_t n);
// Empties the command pool: frees every node behind the head and empties the head.
void EmptyCommandPool(OutputContext* ctx);
// Ends a failed output call: the context must be set up again before more output.
std::int16_t FailOutput(OutputContext* ctx, std::int16_t status);

// --- line analysis (analysis.cpp) and dot patterns (patterns.cpp) ---
// Fills the current LineState of every plane and updates the last data line; clears the
// pixels outside each plane's valid range in its edge bytes.
void AnalyseLine(OutputContext* ctx, const LineRecord* line);
// Rewrites count bytes in place with the dot patterns of `mode` (1 to 3). The widest form
// this processor runs.
void SubstitutePatterns(std::uint8_t* bytes, int count, int mode, OutputContext* ctx);
// The forms of SubstitutePatterns: byte by byte, which every machine runs, and with 32-byte
// vectors, or null where the processor has none.
using PatternSubstitution = void (*)(std::uint8_t* bytes, int count, int mode, OutputContext* ctx);
PatternSubstitution BaselineSubstitution();
PatternSubstitution WideSubstitution();
// The next value (0 to 32767) of the context's pseudo-random generator.
int NextRandom(OutputContext* ctx);

}  // namespace qxro
