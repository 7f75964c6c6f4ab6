// The tables of a model database image and how they are read.
//
// Every table is a byte array in little-endian order, so that an image compiled on one
// machine reads the same on any host (also a big-endian one). A null table pointer means
// that the table is missing from the image. This header is shared by the image compiler,
// the engine and the tools; it depends on nothing but the C++ standard library and the
// public item numbers.
#pragma once

#include <cstdint>

#include "qxcore/modelbase_items.h"

namespace qxmb {

// Node tags (word A bits 31-24).
enum Tag : uint32_t {
    kLeafBytes = 1,
    kLeafInt32 = 2,
    kLeafInt8 = 3,
    kLeafInt16 = 4,
    kLeafUInt8 = 5,
    kLeafUInt16 = 6,
    kLeafWideString = 7,
    kSequence = 8,
    kGatedSequence = 9,
    kGate = 10,
    kSwitchInt = 11,
    kSwitchString = 12,
    kSwitchPrinterData = 13,
    kSwitchLocale = 14,
    kCaseEqual = 15,
    kCaseString = 16,
    kCaseDefault = 17,
    kLeafComputed = 18,
    kSwitchMasked = 19,
    kMask = 20,
    kCaseRange = 21,
};

// The high half of a SwitchLocale's word B: the item number that stands for the locale.
constexpr uint32_t kLocaleItem = QX_INT_LOCALE;

// Record sizes of the colour tables.
constexpr uint32_t kColourIndexSize = 20;
constexpr uint32_t kColourASize = 48;
constexpr uint32_t kColourBSize = 40;
constexpr uint32_t kColourCSize = 36;
constexpr uint32_t kColourDSize = 48;

// The database header: references to all tables of an image and their element counts.
struct DatabaseHeader {
    const uint8_t* nodes;        // 8 bytes a node: word A, word B (32-bit LE each)
    const uint8_t* keyItems;     // 16-bit item numbers
    const uint8_t* keyRoots;     // 32-bit root node indices
    const uint8_t* compItems;    // composite directory: 16-bit item numbers
    const uint8_t* compCounts;   //   16-bit part counts
    const uint8_t* compFirst;    //   32-bit first part
    const uint8_t* compParts;    // composite part list: 32-bit node indices
    const uint8_t* listKeys;     // list directory: 16-bit keys
    const uint8_t* listLengths;  //   16-bit lengths
    const uint8_t* listFirst;    //   32-bit first element
    const uint8_t* elemValues;   // list element table: 16-bit values
    const uint8_t* elemNameIds;  //   32-bit name ids
    const uint8_t* pool32;       // signed 32-bit values
    const uint8_t* pool16;       // 16-bit units
    const uint8_t* bytePool;     // bytes
    const uint8_t* stringPool;   // string-match pool bytes
    const uint8_t* colourIndex;  // 20-byte records
    const uint8_t* colourA;      // 48-byte records
    const uint8_t* colourB;      // 40-byte records
    const uint8_t* colourC;      // 36-byte records
    const uint8_t* colourD;      // 48-byte records
    uint32_t nodeCount;
    uint32_t keyCount;
    uint32_t compositeCount;
    uint32_t partCount;
    uint32_t listCount;
    uint32_t elementCount;
    uint32_t pool32Count;
    uint32_t pool16Count;
    uint32_t bytePoolSize;
    uint32_t stringPoolSize;
    uint32_t colourIndexCount;
    uint32_t colourACount;
    uint32_t colourBCount;
    uint32_t colourCCount;
    uint32_t colourDCount;
};

inline uint32_t ReadLe16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t ReadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The two words of a node.
struct NodeWords {
    uint32_t a;
    uint32_t b;
    uint32_t tag() const { return a >> 24; }
    uint32_t operand() const { return a & 0xFFFFFF; }
    uint32_t low() const { return b & 0xFFFF; }
    uint32_t high() const { return b >> 16; }
};

// Reads node i; the caller has checked i against the node count.
inline NodeWords ReadNode(const DatabaseHeader& h, uint32_t i) {
    const uint8_t* p = h.nodes + 8 * static_cast<uint64_t>(i);
    return NodeWords{ReadLe32(p), ReadLe32(p + 4)};
}

inline bool IsLeafTag(uint32_t t) {
    return (t >= kLeafBytes && t <= kLeafWideString) || t == kLeafComputed;
}
inline bool IsCaseTag(uint32_t t) {
    return t == kCaseEqual || t == kCaseString || t == kCaseDefault || t == kCaseRange;
}

}  // namespace qxmb
