// The Drv database's own items: list entries, composite command items and the colour
// record set; every other Drv item is an ordinary lookup and copy.
#include <cstring>

#include "engine.h"
#include "fault.h"
#include "platform.h"

namespace qxmb {
namespace {

constexpr uint32_t kEntryWords = 5;
constexpr uint32_t kEntryBytes = 4 * kEntryWords;
constexpr uint32_t kColourSetSize = 192;
constexpr uint32_t kNoKey = 0xFFFFFFFF;

// What the entry completion of a list item does.
struct ListRule {
    uint32_t item;
    uint32_t fullListKey;  // list directory key of a full list item, or kNoKey
    uint32_t nameKey;      // list key for the name ids, or kNoKey
    uint32_t option;       // integer option of the per-entry lookups, or kNoKey
    uint32_t word2Item;    // item looked up into word 2 (0: none)
    uint32_t word3Item;    // item looked up into word 3 (0: none)
    uint32_t pairItem;     // default pair item (0: no default marks)
};

// The list keys of this database are the integer option indices whose values they hold.
constexpr uint32_t kSources = QX_OPT_SOURCE, kMedia = QX_OPT_MEDIA, kPapers = QX_OPT_PAPER;
constexpr uint32_t kOption7 = QX_OPT_OPTION7;

constexpr ListRule kListRules[] = {
    {QX_DRV_SOURCE_LIST, kNoKey, kSources, QX_OPT_SOURCE, QX_INT_SOURCE_VALUE_A,
     QX_INT_SOURCE_VALUE_B, QX_INT_SOURCE_DEFAULT},
    {QX_DRV_ALL_SOURCES, kSources, kSources, QX_OPT_SOURCE, QX_INT_SOURCE_VALUE_A,
     QX_INT_SOURCE_VALUE_B, QX_INT_SOURCE_DEFAULT},
    {QX_DRV_MEDIA_LIST, kNoKey, kMedia, kNoKey, 0, 0, QX_INT_MEDIA_DEFAULT},
    {QX_DRV_ALL_MEDIA, kMedia, kMedia, kNoKey, 0, 0, QX_INT_MEDIA_DEFAULT},
    {QX_DRV_PAPER_LIST, kNoKey, kPapers, QX_OPT_PAPER, QX_INT_PAPER_NAME_ID, 0, 0},
    {QX_DRV_ALL_PAPERS, kNoKey, kPapers, QX_OPT_PAPER, QX_INT_PAPER_NAME_ID, 0, 0},
    {QX_DRV_OPTION7_LIST, kNoKey, kOption7, kNoKey, 0, 0, QX_INT_OPTION7_DEFAULT},
    {QX_DRV_ALL_OPTION7, kOption7, kOption7, kNoKey, 0, 0, QX_INT_OPTION7_DEFAULT},
    {QX_DRV_COLOUR_LIST, kNoKey, kNoKey, kNoKey, 0, 0, QX_INT_COLOUR_DEFAULT},
    {QX_DRV_BORDERLESS_CHOICES, kNoKey, kNoKey, kNoKey, 0, 0, QX_INT_BORDERLESS_DEFAULT},
    {QX_DRV_ALL_BORDERLESS_CHOICES, kNoKey, kNoKey, kNoKey, 0, 0, QX_INT_BORDERLESS_DEFAULT},
    {QX_DRV_BORDERLESS_MEDIA, kNoKey, kMedia, kNoKey, 0, 0, 0},
    {QX_DRV_BORDERLESS_PAPERS, kNoKey, kPapers, QX_OPT_PAPER, QX_INT_PAPER_NAME_ID, 0,
     QX_INT_BORDERLESS_PAPER_DEFAULT},
};

const ListRule* FindListRule(uint32_t item) {
    for (const ListRule& r : kListRules)
        if (r.item == item) return &r;
    return nullptr;
}

// The size protocol of the special items: the required size and 2, or -1 when there is
// no out size to write it to.
int32_t TooSmall(uint32_t* sizeOut, uint32_t size) {
    if (!sizeOut) return DB_ERROR;
    *sizeOut = size;
    return DB_BUFFER_TOO_SMALL;
}

// Finds the list directory entry of a key; false when there is none.
bool FindList(const DatabaseHeader& h, uint32_t key, uint32_t* first, uint32_t* length) {
    if (!h.listKeys || !h.listLengths || !h.listFirst) return false;
    for (uint32_t j = 0; j < h.listCount; ++j) {
        if (ReadLe16(h.listKeys + 2 * uint64_t(j)) != key) continue;
        *first = ReadLe32(h.listFirst + 4 * uint64_t(j));
        *length = ReadLe16(h.listLengths + 2 * uint64_t(j));
        return true;
    }
    return false;
}

// Looks an item up and copies one 32-bit value of it into word `word` of the buffer.
int32_t LookupWord(const DatabaseHeader& h, uint32_t item, const QueryContext* ctx, void* buffer,
                   uint32_t word) {
    LeafWords leaf;
    int32_t r = LookupItem(h, item, ctx, &leaf);
    if (r != DB_OK) return r;
    uint32_t size = 0;
    return CopyLeaf(h, ctx, 4, static_cast<uint8_t*>(buffer) + 4 * word, &size, leaf);
}

// Looks up an item's tree and copies its values to the buffer's start; n is the count.
int32_t TreeValues(const DatabaseHeader& h, uint32_t item, const QueryContext* ctx,
                   uint32_t bufferSize, void* buffer, uint32_t* sizeOut, uint32_t* n) {
    LeafWords leaf;
    int32_t r = LookupItem(h, item, ctx, &leaf);
    if (r != DB_OK) return r;
    *n = leaf.b & 0xFFFF;
    if (!buffer || bufferSize / kEntryBytes < *n) return TooSmall(sizeOut, kEntryBytes * *n);
    uint32_t size = 0;
    return CopyLeaf(h, ctx, bufferSize, buffer, &size, leaf);
}

// All elements of a list directory entry as the values of a full list item.
int32_t FullListValues(const DatabaseHeader& h, uint32_t key, uint32_t bufferSize, void* buffer,
                       uint32_t* sizeOut, uint32_t* n) {
    uint32_t first, length;
    if (!h.elemValues || !h.elemNameIds || !FindList(h, key, &first, &length)) return DB_NO_VALUE;
    *n = length;
    if (!buffer || bufferSize / kEntryBytes < length)
        return TooSmall(sizeOut, kEntryBytes * length);
    for (uint32_t m = 0; m < length; ++m) {
        uint64_t e = uint64_t(first) + m;
        if (e >= h.elementCount) return DB_ERROR;
        PutWord(buffer, m, ReadLe16(h.elemValues + 2 * e));
    }
    return DB_OK;
}

// Moves value i from word i to word 0 of entry i, clearing word i.
void SpreadEntries(void* buffer, uint32_t n) {
    for (uint32_t i = n; i-- > 1;) {
        PutWord(buffer, kEntryWords * i, GetWord(buffer, i));
        PutWord(buffer, i, 0);
    }
}

// Word 1 of every entry: the name id of its value in the list with the key.
int32_t NameIds(const DatabaseHeader& h, uint32_t key, void* buffer, uint32_t n) {
    uint32_t first, length;
    if (!h.elemValues || !h.elemNameIds || !FindList(h, key, &first, &length)) return DB_NO_VALUE;
    if (n > length) return DB_ERROR;
    for (uint32_t e = 0; e < n; ++e) {
        uint32_t value = GetWord(buffer, kEntryWords * e);
        bool found = false;
        for (uint32_t m = 0; m < length && !found; ++m) {
            uint64_t at = uint64_t(first) + m;
            if (at >= h.elementCount) return DB_ERROR;
            if (ReadLe16(h.elemValues + 2 * at) == value) {
                PutWord(buffer, kEntryWords * e + 1, ReadLe32(h.elemNameIds + 4 * at));
                found = true;
            }
        }
        if (!found) return DB_NO_VALUE;
    }
    return DB_OK;
}

// Per-entry lookups: with integer option `option` set to each entry's value, item
// word2Item into word 2 and word3Item into word 3 (itemA into word 1 for 4118).
int32_t PerEntryLookups(const DatabaseHeader& h, const QueryContext* ctx, uint32_t option,
                        const uint32_t* items, const uint32_t* words, uint32_t count, void* buffer,
                        uint32_t n) {
    if (!ctx) return DB_ERROR;
    if (!ctx->intOpts || ctx->intOptCount <= option) return DB_NO_INT_OPTION;
    QueryContext* d = DeriveContext(kDrv, ctx);
    if (!d) return DB_ERROR;
    int32_t r = DB_OK;
    for (uint32_t e = 0; e < n && r == DB_OK; ++e) {
        const_cast<int32_t*>(d->intOpts)[option] = int32_t(GetWord(buffer, kEntryWords * e));
        for (uint32_t k = 0; k < count && r == DB_OK; ++k)
            r = LookupWord(h, items[k], d, buffer, kEntryWords * e + words[k]);
    }
    FreeContext(d);
    return r;
}

// Word 3 of item 4113's entries: 0 when the size is also in item 4112's list, else 1.
int32_t NotPrintableFlags(const DatabaseHeader& h, const QueryContext* ctx, void* buffer,
                          uint32_t n) {
    LeafWords leaf;
    int32_t r = LookupItem(h, QX_DRV_PAPER_LIST, ctx, &leaf);
    if (r != DB_OK) return r;
    const uint32_t count = leaf.b & 0xFFFF;
    void* block = AllocBlock(size_t(count) * 4);
    if (!block) return DB_ERROR;
    uint32_t size = 0;
    r = CopyLeaf(h, ctx, count * 4, block, &size, leaf);
    if (r == DB_OK && size != count * 4) r = DB_ERROR;
    for (uint32_t e = 0, p = 0; e < n && r == DB_OK; ++e) {
        if (p >= count) {
            r = DB_ERROR;
            break;
        }
        bool printable = GetWord(buffer, kEntryWords * e) == GetWord(block, p);
        PutWord(buffer, kEntryWords * e + 3, printable ? 0 : 1);
        if (printable) ++p;
    }
    FreeBlock(block);
    return r;
}

// Reads a default pair item into (value, mark).
int32_t ReadPair(const DatabaseHeader& h, uint32_t item, const QueryContext* ctx, uint32_t* v,
                 uint32_t* m) {
    LeafWords leaf;
    int32_t r = LookupItem(h, item, ctx, &leaf);
    if (r != DB_OK) return r;
    uint8_t pair[8];
    uint32_t size = 0;
    r = CopyLeaf(h, ctx, sizeof pair, pair, &size, leaf);
    if (r != DB_OK) return r;
    if (size != 8) return DB_ERROR;
    *v = GetWord(pair, 0);
    *m = GetWord(pair, 1);
    return DB_OK;
}

// Word 4: the pair's mark on the entries of the pair's value, 0 on every other entry.
void MarkDefaults(void* buffer, uint32_t n, uint32_t v, uint32_t m) {
    for (uint32_t e = 0; e < n; ++e)
        PutWord(buffer, kEntryWords * e + 4, GetWord(buffer, kEntryWords * e) == v ? m : 0);
}

// The entry completion of the list items (all but 4118 and 4119).
int32_t CompleteEntries(const DatabaseHeader& h, const ListRule& rule, const QueryContext* ctx,
                        void* buffer, uint32_t n) {
    SpreadEntries(buffer, n);
    int32_t r;
    if (rule.nameKey != kNoKey && (r = NameIds(h, rule.nameKey, buffer, n)) != DB_OK) return r;
    if (rule.option != kNoKey) {
        const uint32_t items[2] = {rule.word2Item, rule.word3Item};
        const uint32_t words[2] = {2, 3};
        if ((r = PerEntryLookups(h, ctx, rule.option, items, words, rule.word3Item ? 2 : 1, buffer,
                                 n)) != DB_OK)
            return r;
    }
    if (rule.item == QX_DRV_ALL_PAPERS && (r = NotPrintableFlags(h, ctx, buffer, n)) != DB_OK)
        return r;
    if (rule.pairItem == 0) return DB_OK;
    for (uint32_t e = 0; e < n; ++e) PutWord(buffer, kEntryWords * e + 4, 0);
    uint32_t v, m;
    r = ReadPair(h, rule.pairItem, ctx, &v, &m);
    if (r == DB_NO_VALUE || r == DB_UNKNOWN_ITEM) return DB_OK;
    if (r != DB_OK) return r;
    MarkDefaults(buffer, n, v, m);
    return DB_OK;
}

int32_t ListItem(const DatabaseHeader& h, const ListRule& rule, const QueryContext* ctx,
                 uint32_t bufferSize, void* buffer, uint32_t* sizeOut) {
    uint32_t n = 0;
    int32_t r = rule.fullListKey != kNoKey
                    ? FullListValues(h, rule.fullListKey, bufferSize, buffer, sizeOut, &n)
                    : TreeValues(h, rule.item, ctx, bufferSize, buffer, sizeOut, &n);
    if (r != DB_OK) return r;
    return CompleteEntries(h, rule, ctx, buffer, n);
}

// Items 4118 and 4119: the quality levels with their own completion.
int32_t QualityList(const DatabaseHeader& h, uint32_t item, const QueryContext* ctx,
                    uint32_t bufferSize, void* buffer, uint32_t* sizeOut) {
    uint32_t n = 0;
    int32_t r = TreeValues(h, item, ctx, bufferSize, buffer, sizeOut, &n);
    if (r != DB_OK) return r;
    SpreadEntries(buffer, n);
    if (item == QX_DRV_QUALITY_LIST) {
        const uint32_t items[2] = {QX_INT_QUALITY_VALUE_A, QX_INT_QUALITY_VALUE_B};
        const uint32_t words[2] = {1, 2};
        if ((r = PerEntryLookups(h, ctx, QX_OPT_QUALITY, items, words, 2, buffer, n)) != DB_OK)
            return r;
    }
    uint32_t v, m;
    if ((r = ReadPair(h, QX_INT_QUALITY_DEFAULT, ctx, &v, &m)) != DB_OK) return r;
    MarkDefaults(buffer, n, v, m);
    return DB_OK;
}

// Items 4120 to 4125: the values of the composite's parts for item 20488, joined.
int32_t CompositeItem(const DatabaseHeader& h, uint32_t item, const QueryContext* ctx,
                      uint32_t bufferSize, void* buffer, uint32_t* sizeOut) {
    if (!h.compItems || !h.compCounts || !h.compFirst || !h.compParts) return DB_NO_VALUE;
    uint32_t j = 0;
    while (j < h.compositeCount && ReadLe16(h.compItems + 2 * uint64_t(j)) != item) ++j;
    if (j == h.compositeCount) return DB_NO_VALUE;
    const uint32_t first = ReadLe32(h.compFirst + 4 * uint64_t(j));
    const uint32_t count = ReadLe16(h.compCounts + 2 * uint64_t(j));
    auto* slots = static_cast<LeafWords*>(AllocBlock(size_t(count) * sizeof(LeafWords)));
    if (!slots) return DB_ERROR;
    int32_t r = DB_OK;
    uint32_t filled = 0;
    for (uint32_t i = 0; i < count && r == DB_OK; ++i) {
        uint64_t pos = uint64_t(first) + i;
        if (pos >= h.partCount) {
            r = DB_ERROR;
            break;
        }
        uint32_t node = ReadLe32(h.compParts + 4 * pos);
        if (!h.nodes || node >= h.nodeCount) {
            r = DB_ERROR;
            break;
        }
        NodeWords n = ReadNode(h, node);
        LeafWords leaf;
        int32_t e = EvaluateNode(h, QX_INT_COMMAND_PART, ctx, n.a, n.b, &leaf);
        if (e == DB_OK)
            slots[filled++] = leaf;
        else if (e != DB_NO_VALUE)
            r = e;
    }
    uint64_t total = 0;
    for (uint32_t i = 0; i < filled && r == DB_OK; ++i) {
        uint32_t size = 0;
        int32_t e = CopyLeaf(h, ctx, 0, nullptr, &size, slots[i]);
        if (e != DB_OK && e != DB_BUFFER_TOO_SMALL) r = e;
        total += size;
        if (total > 0xFFFFFFFFull) r = DB_ERROR;
    }
    if (r == DB_OK && (total > bufferSize || !buffer)) r = TooSmall(sizeOut, uint32_t(total));
    uint32_t written = 0;
    for (uint32_t i = 0; i < filled && r == DB_OK; ++i) {
        uint32_t size = 0;
        r = CopyLeaf(h, ctx, bufferSize - written, static_cast<uint8_t*>(buffer) + written, &size,
                     slots[i]);
        written += size;
    }
    FreeBlock(slots);
    if (r != DB_OK) return r;
    if (!sizeOut) return DB_ERROR;
    *sizeOut = written;
    return DB_OK;
}

// Item 4126: four colour records chosen by integer options 4, 9, 5, 8, 6 and 81.
int32_t ColourRecordSet(const DatabaseHeader& h, const QueryContext* ctx, uint32_t bufferSize,
                        void* buffer, uint32_t* sizeOut) {
    if (!ctx || !h.colourIndex || !h.colourA || !h.colourB || !h.colourC || !h.colourD)
        return DB_ERROR;
    if (!ctx->intOpts || ctx->intOptCount <= QX_OPT_BORDERLESS) return DB_NO_INT_OPTION;
    if (!buffer || bufferSize < kColourSetSize) return TooSmall(sizeOut, kColourSetSize);
    static constexpr uint32_t kKeyOptions[6] = {QX_OPT_SOURCE, QX_OPT_MODE_SELECTOR,
                                                QX_OPT_MEDIA,  QX_OPT_QUALITY,
                                                QX_OPT_COLOUR, QX_OPT_BORDERLESS};
    for (uint32_t j = 0; j < h.colourIndexCount; ++j) {
        const uint8_t* rec = h.colourIndex + kColourIndexSize * uint64_t(j);
        bool match = true;
        for (int k = 0; k < 6 && match; ++k)
            match =
                int32_t(int16_t(uint16_t(ReadLe16(rec + 2 * k)))) == ctx->intOpts[kKeyOptions[k]];
        if (!match) continue;
        struct Table {
            const uint8_t* recs;
            uint32_t count, size, at;
        } tables[4] = {
            {h.colourA, h.colourACount, kColourASize, 0},
            {h.colourB, h.colourBCount, kColourBSize, 48},
            {h.colourC, h.colourCCount, kColourCSize, 88},
            {h.colourD, h.colourDCount, kColourDSize, 124},
        };
        for (int t = 0; t < 4; ++t)
            if (ReadLe16(rec + 12 + 2 * t) >= tables[t].count) return DB_ERROR;
        if (!sizeOut) return DB_ERROR;
        for (const Table& t : tables) {
            uint32_t idx = ReadLe16(rec + 12 + 2 * (&t - tables));
            std::memcpy(static_cast<uint8_t*>(buffer) + t.at, t.recs + uint64_t(t.size) * idx,
                        t.size);
        }
        *sizeOut = kColourSetSize;
        return DB_OK;
    }
    return DB_NO_VALUE;
}

}  // namespace

int32_t DispatchDriverItem(const DatabaseHeader& h, uint32_t item, const QueryContext* context,
                           uint32_t bufferSize, void* buffer, uint32_t* sizeOut) {
    item &= 0xFFFF;
    if (const ListRule* rule = FindListRule(item))
        return ListItem(h, *rule, context, bufferSize, buffer, sizeOut);
    if (item == QX_DRV_QUALITY_LIST || item == QX_DRV_ALL_QUALITIES)
        return QualityList(h, item, context, bufferSize, buffer, sizeOut);
    if (item >= QX_DRV_FIRST_COMPOSITE && item <= QX_DRV_LAST_COMPOSITE)
        return CompositeItem(h, item, context, bufferSize, buffer, sizeOut);
    if (item == QX_DRV_COLOUR_RECORDS)
        return ColourRecordSet(h, context, bufferSize, buffer, sizeOut);
    LeafWords leaf;
    int32_t r = LookupItem(h, item, context, &leaf);
    if (r != DB_OK) return r;
    return CopyLeaf(h, context, bufferSize, buffer, sizeOut, leaf);
}

}  // namespace qxmb
