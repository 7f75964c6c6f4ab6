// The model database engine: answers item queries from any database image given by its
// header record. The shared library binds it to this model's image; tests and fuzz
// targets bind it to images of their own.
#pragma once

#include <cstdint>

#include "image/image_format.h"
#include "qxcore/modelbase.h"
#include "qxcore/modelbase_items.h"

namespace qxmb {

// The six databases, in the order of their context shapes.
enum Database : uint32_t { kRoot = 0, kDrv = 1, kLM = 2, kMnt = 3, kPA = 4, kSM = 5 };

// The leaf words of a chosen leaf.
struct LeafWords {
    uint32_t a = 0;
    uint32_t b = 0;
};

// One export call: context check, range check, printer open by name, answer, close.
int32_t AccessDatabase(const DatabaseHeader& h, Database db, uint32_t item,
                       const QueryContext* context, uint32_t bufferSize, void* buffer,
                       uint32_t* sizeOut);

// Finds the item in the key index and walks its tree.
int32_t LookupItem(const DatabaseHeader& h, uint32_t item, const QueryContext* context,
                   LeafWords* leaf);

// Copies the chosen leaf's value into the buffer with the size protocol.
int32_t CopyLeaf(const DatabaseHeader& h, const QueryContext* context, uint32_t bufferSize,
                 void* buffer, uint32_t* sizeOut, LeafWords leaf);

// A fresh context of a database's shape, with options copied from source (may be null).
QueryContext* DeriveContext(uint32_t shape, const QueryContext* source);
void FreeContext(QueryContext* context);

// Walks the tree from the node given by its words for one item.
int32_t EvaluateNode(const DatabaseHeader& h, uint32_t item, const QueryContext* context,
                     uint32_t wordA, uint32_t wordB, LeafWords* leaf);

// The computed driver items (functions 1 to 8).
int32_t ComputeItem(const DatabaseHeader& h, uint32_t number, const QueryContext* context,
                    uint32_t bufferSize, void* buffer, uint32_t* sizeOut);

// Whether the minute of the day `now` lies in the quiet window [start, end] (minutes
// after midnight), which may run past midnight; equal bounds mean no quiet period.
bool InQuietWindow(uint32_t start, uint32_t end, uint32_t now);

// The Drv database's items: lists, composites, the colour record set and ordinary items.
int32_t DispatchDriverItem(const DatabaseHeader& h, uint32_t item, const QueryContext* context,
                           uint32_t bufferSize, void* buffer, uint32_t* sizeOut);

// Little-endian words in callers' buffers.
inline uint32_t GetWord(const void* buf, uint32_t i) {
    return ReadLe32(static_cast<const uint8_t*>(buf) + 4 * i);
}
inline void PutWord(void* buf, uint32_t i, uint32_t v) {
    uint8_t* p = static_cast<uint8_t*>(buf) + 4 * i;
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

}  // namespace qxmb
