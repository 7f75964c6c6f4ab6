// The query frame: the export call, item lookup, leaf copy and derived contexts.
#include <algorithm>
#include <cstring>

#include "engine.h"
#include "fault.h"
#include "platform.h"

namespace qxmb {
namespace {

// Takes a query from the caller's context to bytes in the caller's buffer. AccessDatabase checks
// the item's range, opens the printer if need be, and either passes a driver item on or runs
// LookupItem and then CopyLeaf: the first has EvaluateNode choose a leaf, the second sizes and
// converts it. DeriveContext and FreeContext make and release the contexts for nested queries,
// such as the name lookup of a printer-data switch. The range and shape tables are both indexed by
// database number.
struct Range {
    uint32_t first, last;
};
// A row's position is its Database value, so the rows must keep the order of that enum. Both ends
// belong to the range.
constexpr Range kRanges[] = {
    {QX_ROOT_FIRST_ITEM, QX_ROOT_LAST_ITEM}, {QX_DRV_FIRST_ITEM, QX_DRV_LAST_ITEM},
    {QX_LM_FIRST_ITEM, QX_LM_LAST_ITEM},     {QX_MNT_FIRST_ITEM, QX_MNT_LAST_ITEM},
    {QX_PA_FIRST_ITEM, QX_PA_LAST_ITEM},     {QX_SM_FIRST_ITEM, QX_SM_LAST_ITEM}};

// Integer and string options of each context shape.
struct Shape {
    uint32_t ints, strs;
};
// Indexed like kRanges; DeriveContext sizes its block from these counts.
constexpr Shape kShapes[] = {{QX_ROOT_INT_OPTIONS, 1}, {QX_DRV_INT_OPTIONS, 0},
                             {QX_LM_INT_OPTIONS, 5},   {QX_MNT_INT_OPTIONS, 0},
                             {QX_PA_INT_OPTIONS, 0},   {QX_SM_INT_OPTIONS, 9}};

}  // namespace

int32_t AccessDatabase(const DatabaseHeader& h, Database db, uint32_t item,
                       const QueryContext* context, uint32_t bufferSize, void* buffer,
                       uint32_t* sizeOut) {
    if (!context) return DB_NO_CONTEXT;
    uint32_t number = item & 0xFFFF;
    // The test of db comes first because it guards the index into kRanges.
    if (db > kSM || number < kRanges[db].first || number > kRanges[db].last) return DB_NO_VALUE;
    // A shallow copy: an opened handle goes into it and not into the caller's context, while the
    // option arrays stay shared.
    QueryContext local = *context;
    bool opened = false;
    // A handle supplied by the caller is used as it is and not closed here. A failed open does not
    // end the query; a printer-data switch will then report DB_NO_CONTEXT, and other items can
    // still be answered.
    if (!local.hPrinter && local.printerName)
        opened = OpenPrinter(local.printerName, &local.hPrinter);
    int32_t result;
    if (db == kDrv) {
        result = DispatchDriverItem(h, number, &local, bufferSize, buffer, sizeOut);
    } else {
        LeafWords leaf;
        result = LookupItem(h, number, &local, &leaf);
        // The leaf is set only on DB_OK, so it must not be read otherwise.
        if (result == DB_OK) result = CopyLeaf(h, &local, bufferSize, buffer, sizeOut, leaf);
    }
    // Nothing returns between the opening and this line, so a printer opened here is closed on
    // failures too.
    if (opened && local.hPrinter) platform::ClosePrinterHandle(local.hPrinter);
    return result;
}

int32_t LookupItem(const DatabaseHeader& h, uint32_t item, const QueryContext* context,
                   LeafWords* leaf) {
    if (!h.keyItems || !h.keyRoots || !h.nodes || h.keyCount == 0) return DB_ERROR;
    uint32_t number = item & 0xFFFF;
    for (uint32_t k = 0; k < h.keyCount; ++k) {
        if (ReadLe16(h.keyItems + 2 * static_cast<uint64_t>(k)) != number) continue;
        uint32_t root = ReadLe32(h.keyRoots + 4 * static_cast<uint64_t>(k));
        if (root >= h.nodeCount) return DB_ERROR;
        NodeWords n = ReadNode(h, root);
        // The first entry with the number decides. DB_UNKNOWN_ITEM thus means there is no key,
        // DB_NO_VALUE that the key's tree had no answer.
        return EvaluateNode(h, number, context, n.a, n.b, leaf);
    }
    return DB_UNKNOWN_ITEM;
}

namespace {

// The bytes a leaf of tags 1 to 7 needs in the buffer, and the pool it reads.
struct LeafPool {
    const uint8_t* pool;
    // Counted in elements of the pool, not in bytes, to be compared with a leaf's offset plus
    // length.
    uint32_t count;
    uint32_t unitBytes;  // bytes a value takes in the buffer
};

LeafPool PoolOf(const DatabaseHeader& h, uint32_t tag) {
    switch (tag) {
        case kLeafBytes:
            return {h.bytePool, h.bytePoolSize, 1};
        case kLeafInt32:
            return {h.pool32, h.pool32Count, 4};
        case kLeafInt8:
        case kLeafUInt8:
            // One byte in the pool but four in the buffer, since the narrow integers are delivered
            // as 32-bit words.
            return {h.bytePool, h.bytePoolSize, 4};
        case kLeafInt16:
        case kLeafUInt16:
            return {h.pool16, h.pool16Count, 4};
        case kLeafWideString:
            return {h.bytePool, h.bytePoolSize, 2};
        default:
            return {nullptr, 0, 0};
    }
}

// Converts n values of the leaf's pool into the buffer, little-endian.
void ConvertLeaf(uint32_t tag, const uint8_t* pool, uint32_t off, uint32_t n, uint8_t* out) {
    // Does no bounds checks; CopyLeaf has compared the offset and count with the pool and the size
    // with the buffer.
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t at = uint64_t(off) + i;
        uint32_t v;
        switch (tag) {
            case kLeafBytes:
                out[i] = pool[at];
                // Continues the for loop, passing by the PutWord that serves the integer tags.
                continue;
            case kLeafWideString:
                out[2 * i] = pool[at];
                out[2 * i + 1] = 0;
                continue;
            case kLeafInt32:
                v = ReadLe32(pool + 4 * at);
                break;
            case kLeafInt8:
                // The casts extend the sign: byte 0xFE becomes -2, stored as 0xFFFFFFFE, where
                // kLeafUInt8 would give 254.
                v = uint32_t(int32_t(int8_t(pool[at])));
                break;
            case kLeafUInt8:
                v = pool[at];
                break;
            case kLeafInt16:
                v = uint32_t(int32_t(int16_t(uint16_t(ReadLe16(pool + 2 * at)))));
                break;
            default:
                v = ReadLe16(pool + 2 * at);
                break;
        }
        PutWord(out, i, v);
    }
}

}  // namespace

int32_t CopyLeaf(const DatabaseHeader& h, const QueryContext* context, uint32_t bufferSize,
                 void* buffer, uint32_t* sizeOut, LeafWords leaf) {
    if (!sizeOut) return DB_ERROR;  // a value would be copied with nowhere to put its size
    NodeWords n{leaf.a, leaf.b};
    uint32_t tag = n.tag();
    uint32_t required = 0;
    if (tag == kLeafComputed) {
        // A first call without a buffer only asks for the size, so DB_BUFFER_TOO_SMALL is an
        // expected answer.
        int32_t r = ComputeItem(h, n.low(), context, 0, nullptr, &required);
        if (r == DB_NO_VALUE)
            required = 0;
        else if (r != DB_OK && r != DB_BUFFER_TOO_SMALL)
            return r;
    } else if (tag >= kLeafBytes && tag <= kLeafWideString) {
        // Three kLeafInt8 values need 12 bytes, three wide characters 6. The count has 16 bits, so
        // the product cannot overflow.
        required = n.low() * PoolOf(h, tag).unitBytes;
    } else {
        return DB_ERROR;
    }
    // A null buffer counts as too small whatever bufferSize says, which lets a caller ask for the
    // size first.
    if (bufferSize < required || !buffer) {
        *sizeOut = required;
        return DB_BUFFER_TOO_SMALL;
    }
    if (tag == kLeafComputed) {
        int32_t r = ComputeItem(h, n.low(), context, bufferSize, buffer, &required);
        // *sizeOut stays unwritten on this path.
        if (r != DB_OK) return r;
    } else {
        LeafPool p = PoolOf(h, tag);
        if (!p.pool || uint64_t(n.operand()) + n.low() > p.count) return DB_ERROR;
        ConvertLeaf(tag, p.pool, n.operand(), n.low(), static_cast<uint8_t*>(buffer));
    }
    *sizeOut = required;
    return DB_OK;
}

QueryContext* DeriveContext(uint32_t shape, const QueryContext* source) {
    if (shape >= sizeof kShapes / sizeof kShapes[0]) return nullptr;
    const Shape s = kShapes[shape];
    // The record, the integer slots, then the string slots (aligned for pointers; on
    // 32-bit targets they follow the integer slots directly).
    const size_t intsAt = sizeof(QueryContext);
    // Rounds up to the alignment of a pointer: if the integers end at byte 52, the strings start
    // at 56 with 8-byte pointers and at 52 with 4-byte ones.
    const size_t strsAt = (intsAt + s.ints * sizeof(int32_t) + alignof(const char*) - 1) &
                          ~(alignof(const char*) - 1);
    // One block holds everything, so a single FreeBlock releases it. Its zero fill is what gives
    // slots the source does not cover the value 0 or null.
    void* block = AllocBlock(strsAt + s.strs * sizeof(const char*));
    if (!block) return nullptr;
    auto* ctx = static_cast<QueryContext*>(block);
    auto* ints = reinterpret_cast<int32_t*>(static_cast<uint8_t*>(block) + intsAt);
    auto* strs = reinterpret_cast<const char**>(static_cast<uint8_t*>(block) + strsAt);
    ctx->hPrinter = source ? source->hPrinter : nullptr;
    ctx->reserved = source ? source->reserved : 0;
    // The handle is borrowed from the source and must stay open while this context is in use; with
    // no name, AccessDatabase will not open a printer for it.
    ctx->printerName = nullptr;
    ctx->intOptCount = s.ints;
    ctx->intOpts = s.ints ? ints : nullptr;
    ctx->strOptCount = s.strs;
    ctx->strOpts = s.strs ? strs : nullptr;
    if (source) {
        // Copies as many as both sides have: a shape with 5 strings takes the first 5 of a source
        // with 9. Only the string pointers are copied, so the texts must outlive the new context.
        uint32_t ni = source->intOpts ? std::min(s.ints, source->intOptCount) : 0;
        uint32_t ns = source->strOpts ? std::min(s.strs, source->strOptCount) : 0;
        for (uint32_t i = 0; i < ni; ++i) ints[i] = source->intOpts[i];
        for (uint32_t i = 0; i < ns; ++i) strs[i] = source->strOpts[i];
    }
    return ctx;
}

void FreeContext(QueryContext* context) { FreeBlock(context); }

}  // namespace qxmb
