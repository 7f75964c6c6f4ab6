// Band production: OutputProduce, band blocks, band emission, skips and colour sets.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "context.h"
#include "linecode.h"
#include "memory.h"
#include "printer_command.h"

namespace qxro {
namespace {

constexpr char kBlackPlane[] = "K";
constexpr char kFourPlanes[] = "KYMC";
constexpr std::uint16_t kPageHeaderMode = 1;
constexpr std::int64_t kMaxSkip = 32767;
constexpr std::size_t kLongestCommand = 16;  // of those written here
// Highest band number a line may lie in, so that band arithmetic a ring ahead stays in range.
constexpr std::int64_t kMaxBand = INT32_MAX - 4 * kMaxRingSize;

// How many bytes a node may hold: its capacity, and for a staging node no more than a ring
// node holds, since OutputComplete moves the staged block into the ring.
long Room(const OutputContext* ctx, int plane, const BufferNode* node) {
    const Plane& pl = ctx->planes[plane];
    long limit = node->capacity;
    if (node == &pl.staging) limit = std::min<long>(limit, pl.ring[0].capacity);
    return limit - (node->write - node->start);
}

// Appends `count` blank lines (80 each) to a block.
std::int16_t AppendBlankLines(OutputContext* ctx, int plane, BufferNode* node, long count) {
    if (count <= 0) return OUT_OK;
    if (count > Room(ctx, plane, node)) return OUT_ERR_RESOURCE;
    if (count == 1)
        *node->write = kEndOfLine;  // the common case: one blank line of a plane
    else
        std::memset(node->write, kEndOfLine, static_cast<std::size_t>(count));
    CommitBlockBytes(node, static_cast<int>(count));
    return OUT_OK;
}

// Appends the plane's current line, encoded, to a block; the non-blank bytes are first
// rewritten with the plane's dot patterns when it has a pattern mode.
std::int16_t AppendLine(OutputContext* ctx, int plane, BufferNode* node, const LineRecord* line) {
    const LineState& s = ctx->planes[plane].current;
    if (s.blank != kLineData) return AppendBlankLines(ctx, plane, node, 1);
    if (MaxLineCodeLength(s.firstByte, s.lastByte) > Room(ctx, plane, node))
        return OUT_ERR_RESOURCE;
    std::uint8_t* bytes = line->plane[plane].data;
    const int mode = ctx->patternMode[plane];
    if (mode != 0) SubstitutePatterns(bytes + s.firstByte, s.lastByte - s.firstByte + 1, mode, ctx);
    const int written = EncodeLine(node->write, bytes, s.firstByte, s.lastByte, false);
    assert(written <= MaxLineCodeLength(s.firstByte, s.lastByte));
    CommitBlockBytes(node, written);
    return OUT_OK;
}

// Adds the line to the band in the ring: blank lines for the lines the caller skipped, then
// the line itself, plane by plane.
std::int16_t AddToBand(OutputContext* ctx, const LineRecord* line) {
    for (int p = 0; p < kPlanes; ++p) {
        Plane& plane = ctx->planes[p];
        BufferNode* node = RingNode(ctx, p, plane.previous.bandNumber);
        const long skipped = plane.current.lineInBand - 1 - plane.previous.lineInBand;
        if (std::int16_t st = AppendBlankLines(ctx, p, node, skipped); st != OUT_OK) return st;
        if (skipped > 0) plane.previous.lineInBand = plane.current.lineInBand - 1;
        if (std::int16_t st = AppendLine(ctx, p, node, line); st != OUT_OK) return st;
    }
    return OUT_OK;
}

// The line lies in a later band: completes the previous band, stages the line, and emits
// the bands from the previous one up to the new one (at most a ring's worth).
std::int16_t OpenBand(OutputContext* ctx, const LineRecord* line) {
    for (int p = 0; p < kPlanes; ++p) {
        Plane& plane = ctx->planes[p];
        if (std::int16_t st = PadBand(ctx, p); st != OUT_OK) return st;
        if (std::int16_t st = AppendBlankLines(ctx, p, &plane.staging, plane.current.lineInBand);
            st != OUT_OK)
            return st;
        if (std::int16_t st = AppendLine(ctx, p, &plane.staging, line); st != OUT_OK) return st;
    }
    const std::int64_t previous = ctx->planes[kPlaneK].previous.bandNumber;
    const std::int64_t current = ctx->planes[kPlaneK].current.bandNumber;
    const std::int64_t limit = std::min(previous + ctx->ringSize, current);
    for (std::int64_t band = previous; band < limit; ++band) {
        SetPreviousBand(ctx, band);
        if (std::int16_t st = EmitBand(ctx); st != OUT_OK) return st;
    }
    SetPreviousBand(ctx, previous);
    if (current - limit > 0) return EmitSkip(ctx, current - limit);
    return OUT_OK;
}

// Takes the first empty command node of the pool, appending a new one when all are used.
BufferNode* TakeCommandNode(OutputContext* ctx) {
    BufferNode* node = &ctx->commandHead;
    while (node->write != node->start) {
        if (node->next == nullptr) {
            auto* added = static_cast<BufferNode*>(AllocBlock(sizeof(BufferNode)));
            if (added == nullptr) return nullptr;
            if (!AllocNode(added, kCommandNodeCapacity)) {
                FreeRaw(added);
                return nullptr;
            }
            node->next = added;
        }
        node = node->next;
    }
    return node;
}

}  // namespace

void StartList(OutputContext* ctx) {
    ctx->list->count = 0;
    ctx->list->first = &ctx->list->pieces[0];
}

std::int16_t AddPiece(OutputContext* ctx, const std::uint8_t* begin, const BufferNode* node) {
    OutputList* list = ctx->list;
    if (list->count >= OUT_LIST_PIECES) return OUT_ERR_RESOURCE;
    OutputPiece& piece = list->pieces[list->count++];
    piece.data = begin;
    piece.length = static_cast<std::uint16_t>(node->write - begin);
    piece.reserved = 0;
    return OUT_OK;
}

std::int16_t AddCommand(OutputContext* ctx, const std::uint8_t* bytes, int count) {
    if (ctx->list->count >= OUT_LIST_PIECES) return OUT_ERR_RESOURCE;
    BufferNode* node = TakeCommandNode(ctx);
    if (node == nullptr) return OUT_ERR_RESOURCE;
    std::memcpy(node->write, bytes, static_cast<std::size_t>(count));
    node->write += count;
    return AddPiece(ctx, node->start, node);
}

std::int16_t AddPageHeader(OutputContext* ctx) {
    std::uint8_t header[kLongestCommand];
    qxcommon::CommandWriter w(header);
    w.Command('I', 1).Byte(kPageHeaderMode).Command('J', 1).Byte(std::uint32_t(ctx->bandHeight));
    return AddCommand(ctx, header, static_cast<int>(w.size()));
}

// ESC ( L: the planes that the band blocks after it hold.
static std::int16_t AddColourSet(OutputContext* ctx, ColourSet set) {
    const char* planes = set == kColourSetBlack ? kBlackPlane : kFourPlanes;
    const auto n = static_cast<std::uint16_t>(std::strlen(planes));
    std::uint8_t command[kLongestCommand];
    qxcommon::CommandWriter w(command);
    w.Command('L', n).Bytes(planes, n);
    return AddCommand(ctx, command, static_cast<int>(w.size()));
}

std::int16_t PadBand(OutputContext* ctx, int plane) {
    Plane& pl = ctx->planes[plane];
    BufferNode* node = RingNode(ctx, plane, pl.previous.bandNumber);
    const long missing = ctx->bandHeight - 1 - pl.previous.lineInBand;
    if (std::int16_t st = AppendBlankLines(ctx, plane, node, missing); st != OUT_OK) return st;
    pl.previous.lineInBand = static_cast<std::int16_t>(ctx->bandHeight - 1);
    return OUT_OK;
}

std::int16_t EmitBand(OutputContext* ctx) {
    const std::int64_t band = ctx->planes[kPlaneK].previous.bandNumber;
    BufferNode* nodes[kPlanes];
    bool data[kPlanes];
    for (int p = 0; p < kPlanes; ++p) {
        nodes[p] = RingNode(ctx, p, p == kPlaneK ? band : band + 1);
        const std::uint16_t length = BlockLength(nodes[p]);
        data[p] = length != 0 && length != ctx->bandHeight;
        if (!data[p]) ResetBlock(nodes[p]);
    }
    const ColourSet set = (data[1] || data[2] || data[3]) ? kColourSetAll
                          : data[kPlaneK]                 ? kColourSetBlack
                                                          : kColourSetNone;
    if (set == kColourSetNone) {
        ++ctx->pendingBlankBands;
        return OUT_OK;
    }
    if (ctx->pendingBlankBands > 0) {
        if (std::int16_t st = EmitSkip(ctx, ctx->pendingBlankBands); st != OUT_OK) return st;
        ctx->pendingBlankBands = 0;
    }
    if (set != ctx->colourSet) {
        if (std::int16_t st = AddColourSet(ctx, set); st != OUT_OK) return st;
        ctx->colourSet = set;
    }
    const int planes = set == kColourSetBlack ? 1 : kPlanes;
    for (int p = 0; p < planes; ++p)
        if (std::int16_t st = AddPiece(ctx, nodes[p]->start, nodes[p]); st != OUT_OK) return st;
    return OUT_OK;
}

std::int16_t EmitSkip(OutputContext* ctx, std::int64_t n) {
    for (;;) {
        const std::int64_t part = std::min(n, kMaxSkip);
        std::uint8_t skip[kLongestCommand];
        qxcommon::CommandWriter w(skip);
        w.Command('e', 2).Be16(static_cast<std::uint32_t>(part));
        if (std::int16_t st = AddCommand(ctx, skip, static_cast<int>(w.size())); st != OUT_OK)
            return st;
        n -= part;
        if (n <= 0) return OUT_OK;
    }
}

void EmptyCommandPool(OutputContext* ctx) {
    BufferNode* head = &ctx->commandHead;
    if (head->next != nullptr) {
        BufferNode rest = *head->next;
        FreeRaw(head->next);
        FreeChain(&rest);
        head->next = nullptr;
    }
    head->write = head->start;
}

std::int16_t FailOutput(OutputContext* ctx, std::int16_t status) {
    EmptyCommandPool(ctx);
    ctx->outputPending = 0;
    ctx->productionState = kProducedNothing;
    ctx->ready = 0;
    return status;
}

}  // namespace qxro

using namespace qxro;

extern "C" QX_API int16_t QX_CALL OutputProduce(OutputContext** handle, const LineRecord* line,
                                                OutputList** list) {
    OutputContext* ctx = ContextOf(handle);
    if (ctx == nullptr || line == nullptr || list == nullptr) return OUT_ERR_PARAM;
    if (ctx->outputPending) return OUT_ERR_BUSY;
    if (!ctx->ready) return OUT_ERR_PARAM;
    const std::int64_t band = line->lineNumber / ctx->bandHeight;
    const LineState& previous = ctx->planes[kPlaneK].previous;
    if (line->lineNumber < 0 || band > kMaxBand) return OUT_ERR_PARAM;
    // A line of an earlier band than the one being filled would overwrite a band not sent.
    if (previous.lineInBand != -1 && band < previous.bandNumber) return OUT_ERR_PARAM;

    ctx->outputPending = 1;
    StartList(ctx);
    if (ctx->pageStarted != kPageStarted) {
        if (std::int16_t st = AddPageHeader(ctx); st != OUT_OK) return FailOutput(ctx, st);
        ctx->pageStarted = kPageStarted;
    }
    AnalyseLine(ctx, line);

    std::int16_t st;
    if (band == previous.bandNumber) {
        ctx->productionState = kProducedInBand;
        st = AddToBand(ctx, line);
    } else if (previous.lineInBand == -1) {
        // First line of a page that begins below band 0: the bands above it are blank.
        ctx->productionState = kProducedFirstBelowTop;
        ctx->pendingBlankBands = static_cast<std::int32_t>(band);
        for (Plane& plane : ctx->planes) {
            plane.previous = plane.current;
            plane.previous.lineInBand = -1;
        }
        st = AddToBand(ctx, line);
    } else {
        ctx->productionState = kProducedNewBand;
        st = OpenBand(ctx, line);
    }
    if (st != OUT_OK) return FailOutput(ctx, st);
    *list = ctx->list;
    return OUT_OK;
}
