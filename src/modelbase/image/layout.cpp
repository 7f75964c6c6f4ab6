/*
 * Turns a description into the little-endian byte tables of an image. The string-match pool is
 * built first; then items and composites are placed depth first, which fills slots_ and the value
 * pools as they are met. Directory entries are written along the way, while pools and nodes are
 * copied out only after all placing is done. Slots are addressed by index because their vector
 * moves as it grows. Errors are thrown as CompileError and can leave the output partly written.
 */
#include "layout.h"

#include <algorithm>
#include <map>

namespace qxmb::compile {
namespace {

// The low byte goes first, so 0x1234 becomes 0x34, 0x12.
void PutLe16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void PutLe32(std::vector<uint8_t>& v, uint32_t x) {
    for (int k = 0; k < 4; ++k) v.push_back(uint8_t(x >> (8 * k)));
}

// Returns the offset, in elements, of the data in the pool, reusing any equal run even if it spans
// earlier entries. With pool {1, 2, 3}, data {2, 3} gives 1, while {3, 4} is appended whole at 3,
// since a partial overlap at the end is not used. Empty data gives 0 and adds nothing.
template <typename T>
uint32_t FindOrAppend(std::vector<T>& pool, const std::vector<T>& data) {
    if (data.empty()) return 0;
    auto it = std::search(pool.begin(), pool.end(), data.begin(), data.end());
    if (it != pool.end()) return uint32_t(it - pool.begin());
    uint32_t at = uint32_t(pool.size());
    pool.insert(pool.end(), data.begin(), data.end());
    return at;
}

class Layout {
  public:
    Layout(const Description& p, CompiledImage& out) : p_(p), out_(out) {}

    void Run() {
        // Must come before any placing: StringNode looks offsets up with operator[], which would
        // yield 0 for a text not yet entered.
        BuildStringPool();
        // Items in ascending order of their numbers, each root placed in statement order.
        std::map<uint32_t, std::pair<uint32_t, SourcePlace>> keys;
        for (const ItemStmt& s : p_.items) {
            // Placed once per statement, so all items of the statement share one root index.
            uint32_t root = Place(s.root);
            for (uint32_t item : s.items) {
                // Also catches a number repeated within a single statement, as each item is
                // entered before the next is looked up.
                if (keys.count(item))
                    throw CompileError{s.place, "item " + std::to_string(item) +
                                                    " defined twice (first at " +
                                                    keys[item].second.file + ":" +
                                                    std::to_string(keys[item].second.line) + ")"};
                keys[item] = {root, s.place};
            }
        }
        for (auto& [item, rp] : keys) {
            PutLe16(out_.keyItems, item);
            PutLe32(out_.keyRoots, rp.first);
            out_.keyPlaces.push_back(rp.second);
        }
        for (const CompositeStmt& s : p_.composites) {
            PutLe16(out_.compItems, s.item);
            PutLe16(out_.compCounts, uint32_t(s.parts.size()));
            // Taken before the parts are appended, and in entries rather than bytes: 12 bytes
            // already written make the next composite start at part 3.
            PutLe32(out_.compFirst, uint32_t(out_.compParts.size() / 4));
            for (Node* part : s.parts) PutLe32(out_.compParts, Place(part));
            out_.compositePlaces.push_back(s.place);
        }
        // Running start in elements, not bytes. Lists of 2, 0 and 3 elements start at 0, 2 and 2.
        uint32_t elements = 0;
        for (const ListStmt& s : p_.lists) {
            PutLe16(out_.listKeys, s.key);
            PutLe16(out_.listLengths, uint32_t(s.elems.size()));
            PutLe32(out_.listFirst, elements);
            for (auto& [v, id] : s.elems) {
                PutLe16(out_.elemValues, v);
                PutLe32(out_.elemNameIds, id);
            }
            elements += uint32_t(s.elems.size());
            out_.listPlaces.push_back(s.place);
        }
        std::vector<uint8_t>* tables[4] = {&out_.colourA, &out_.colourB, &out_.colourC,
                                           &out_.colourD};
        for (int t = 0; t < 4; ++t)
            for (auto& rec : p_.colourRecords[t])
                tables[t]->insert(tables[t]->end(), rec.begin(), rec.end());
        for (const ColourIndexStmt& s : p_.colourIndex) {
            // Six keys of two bytes fill the first 12 bytes, which puts the record indices at byte
            // 12, where CheckColourIndex reads them.
            for (int k = 0; k < 6; ++k) PutLe16(out_.colourIndex, uint32_t(s.keys[k]));
            for (int k = 0; k < 4; ++k) PutLe16(out_.colourIndex, ColourRecord(s.recs[k], k));
            out_.colourPlaces.push_back(s.place);
        }
        // Placing items and composites adds to the pools and slots, so they can be written only
        // from here on.
        for (uint32_t v : pool16_) PutLe16(out_.pool16, v);
        for (uint32_t v : pool32_) PutLe32(out_.pool32, v);
        out_.bytePool = bytePool_;
        out_.stringPool = stringPool_;
        for (const Slot& s : slots_) {
            PutLe32(out_.nodes, s.a);
            PutLe32(out_.nodes, s.b);
            out_.nodePlaces.push_back(s.place);
        }
    }

  private:
    // A node under construction. The first word holds the tag in its top byte and a 24-bit operand
    // below; the meaning of the second depends on the tag.
    struct Slot {
        uint32_t a = 0, b = 0;
        SourcePlace place;
    };

    const Description& p_;
    CompiledImage& out_;
    std::vector<Slot> slots_;
    // Keyed by the resolved node, so different names for one node share an entry. The entry is
    // made before the node is filled, so only its absence from inProgress_ shows that the slot's
    // words are final.
    std::map<const Node*, uint32_t> placed_;
    std::set<const Node*> inProgress_;
    std::vector<uint8_t> bytePool_, stringPool_;
    std::vector<uint16_t> pool16_;
    std::vector<uint32_t> pool32_;
    std::map<std::string, uint32_t> stringOffsets_, stringNodes_;

    [[noreturn]] static void Fail(const SourcePlace& p, const std::string& why) {
        throw CompileError{p, why};
    }

    // A reference without a name carries its index directly, and that index is not compared with
    // the table size here. A named one must belong to the table of its column, 0 to 3 for A to D.
    uint32_t ColourRecord(const ColourRef& r, int table) {
        if (r.name.empty()) return uint32_t(r.index);
        auto it = p_.colourNames.find(r.name);
        if (it == p_.colourNames.end()) Fail(r.place, "unknown colour record '" + r.name + "'");
        if (it->second.first != table)
            Fail(r.place, std::string("colour record '") + r.name + "' is not in table " +
                              char('A' + table));
        return it->second.second;
    }

    // Texts of string cases: the longest first, so that shorter ones can lie inside them.
    void BuildStringPool() {
        // The set drops repeated texts. For "abc" and "bc" the longer goes in first and "bc" is
        // found at offset 1, three bytes in all; the other order would take five.
        std::set<std::string> texts;
        for (const Node& n : p_.nodes)
            for (const Case& c : n.cases)
                if (c.kind == Case::kString) texts.insert(c.text);
        std::vector<std::string> sorted(texts.begin(), texts.end());
        std::stable_sort(
            sorted.begin(), sorted.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        for (const std::string& s : sorted)
            stringOffsets_[s] = FindOrAppend(stringPool_, std::vector<uint8_t>(s.begin(), s.end()));
    }

    // Reserves consecutive slots, which parents rely on because they store only a first index and
    // a count. The limit is tested before anything is added.
    uint32_t Alloc(uint32_t count, const SourcePlace& p) {
        uint32_t at = uint32_t(slots_.size());
        if (uint64_t(at) + count > 0xFFFFFF) Fail(p, "node table exceeds 16777215 nodes");
        for (uint32_t i = 0; i < count; ++i) slots_.push_back(Slot{0, 0, p});
        return at;
    }

    // Follows names until a real node is reached. The set of visited references ends chains such
    // as a to b to a, which would otherwise loop forever.
    const Node* Resolve(const Node* n) {
        std::set<const Node*> seen;
        while (n->kind == Node::kRef) {
            if (!seen.insert(n).second) Fail(n->place, "name '" + n->ref + "' refers to itself");
            auto it = p_.names.find(n->ref);
            if (it == p_.names.end()) {
                if (p_.colourNames.count(n->ref))
                    Fail(n->place, "'" + n->ref + "' is a colour record, not a node");
                if (p_.byteLists.count(n->ref))
                    Fail(n->place, "'" + n->ref +
                                       "' is a byte list, not a node (a byte list is used after "
                                       "its bytes_def)");
                Fail(n->place, "unknown name '" + n->ref + "'");
            }
            n = it->second;
        }
        return n;
    }

    // Gives the node its own slot (once) and returns its index.
    uint32_t Place(const Node* ref) {
        const Node* n = Resolve(ref);
        auto it = placed_.find(n);
        // A node placed before is shared by index. If it is still being filled, the reference
        // comes from inside its own subtree.
        if (it != placed_.end()) {
            if (inProgress_.count(n)) Fail(ref->place, "cycle: the subtree contains itself");
            return it->second;
        }
        uint32_t slot = Alloc(1, n->place);
        Fill(n, slot);
        return slot;
    }

    // Puts a child into the given slot: the node itself, or a copy of a node placed before.
    void FillChild(const Node* ref, uint32_t slot) {
        const Node* n = Resolve(ref);
        auto it = placed_.find(n);
        if (it != placed_.end()) {
            if (inProgress_.count(n)) Fail(ref->place, "cycle: the subtree contains itself");
            // Children must sit in their parent's block, so a shared node cannot be named by index
            // and its two words are copied. The copy points at the same descendants, which are not
            // duplicated. The words are final, as the node is no longer in progress.
            slots_[slot].a = slots_[it->second].a;
            slots_[slot].b = slots_[it->second].b;
            slots_[slot].place = ref->place;
            return;
        }
        Fill(n, slot);
    }

    void Fill(const Node* n, uint32_t slot) {
        placed_[n] = slot;
        inProgress_.insert(n);
        slots_[slot].place = n->place;
        switch (n->kind) {
            case Node::kLeaf:
                FillLeaf(n, slot);
                break;
            case Node::kSeq:
            case Node::kGated:
            case Node::kGate: {
                uint32_t tag = n->kind == Node::kSeq     ? kSequence
                               : n->kind == Node::kGated ? kGatedSequence
                                                         : kGate;
                uint32_t count = uint32_t(n->kids.size());
                // The whole block is reserved before any child is filled, so grandchildren land
                // behind it. A root in slot 0 with two children takes slots 1 and 2, and the first
                // child's own children start at 3.
                uint32_t first = count ? Alloc(count, n->place) : 0;
                Set(slot, tag, first, (n->kind == Node::kSeq ? 0 : n->param) << 16 | count);
                for (uint32_t i = 0; i < count; ++i) FillChild(n->kids[i], first + i);
                break;
            }
            case Node::kSwitch:
                FillSwitch(n, slot);
                break;
            case Node::kRef:
                break;  // resolved before
        }
        inProgress_.erase(n);
    }

    void Set(uint32_t slot, uint32_t tag, uint32_t operand, uint32_t b) {
        slots_[slot].a = tag << 24 | (operand & 0xFFFFFF);
        slots_[slot].b = b;
    }

    uint32_t CheckOperand(uint32_t v, const Node* n, const char* what) {
        if (v > 0xFFFFFF) Fail(n->place, std::string(what) + " offset exceeds 24 bits");
        return v;
    }

    void FillLeaf(const Node* n, uint32_t slot) {
        uint32_t operand = 0, count = 0;
        switch (n->tag) {
            case kLeafBytes:
            case kLeafInt8:
            case kLeafUInt8:
            case kLeafWideString:
                operand = FindOrAppend(bytePool_, n->bytes);
                count = uint32_t(n->bytes.size());
                break;
            case kLeafInt16:
            case kLeafUInt16: {
                std::vector<uint16_t> v(n->words.begin(), n->words.end());
                operand = FindOrAppend(pool16_, v);
                count = uint32_t(v.size());
                break;
            }
            case kLeafInt32:
                operand = FindOrAppend(pool32_, n->words);
                count = uint32_t(n->words.size());
                break;
            // This leaf stores nothing in a pool: its count is the first word, so the list must
            // not be empty, and the operand stays 0.
            case kLeafComputed:
                count = n->words[0];
                break;
        }
        // The count shares a word with the item number, and a larger one would spill into it. Item
        // 5 with 3 values gives 5 * 65536 + 3 = 327683.
        if (count > 65535) Fail(n->place, "more than 65535 values in a leaf");
        Set(slot, n->tag, CheckOperand(operand, n, "pool"), n->item << 16 | count);
    }

    void FillSwitch(const Node* n, uint32_t slot) {
        uint32_t count = uint32_t(n->cases.size());
        uint32_t param = n->param;
        // A value name, when given, replaces the numeric parameter with its number from the
        // description.
        if (n->tag == kSwitchPrinterData && !n->valueName.empty()) {
            auto it = p_.valueNameNumbers.find(n->valueName);
            if (it == p_.valueNameNumbers.end())
                Fail(n->place, "no value name \"" + n->valueName + "\" in valuenames");
            param = it->second;
        }
        uint32_t first;
        // The mask needs a full 32-bit word, so it gets a node of its own. That node also takes
        // the start of the case block, while the case count stays in the switch.
        if (n->tag == kSwitchMasked) {
            uint32_t mask = Alloc(1, n->place);
            first = count ? Alloc(count, n->place) : 0;
            Set(slot, kSwitchMasked, mask, n->param << 16 | count);
            slots_[mask].a = kMask << 24 | first;
            slots_[mask].b = n->mask;
        } else {
            first = count ? Alloc(count, n->place) : 0;
            Set(slot, n->tag, first, (param & 0xFFFF) << 16 | count);
        }
        for (uint32_t i = 0; i < count; ++i) {
            const Case& c = n->cases[i];
            uint32_t cs = first + i;
            slots_[cs].place = c.place;
            // A case stores its target's index, so the target may lie in any slot and a shared one
            // needs no copy.
            uint32_t target = Place(c.target);
            switch (c.kind) {
                case Case::kEqual:
                    Set(cs, kCaseEqual, target, uint32_t(c.lo));
                    break;
                case Case::kDefault:
                    Set(cs, kCaseDefault, target, 0);
                    break;
                case Case::kRange: {
                    // Only the offset of the pair is stored, so the low bound must come directly
                    // before the high one. With pool {1, 5, 9}, the range 5 to 9 reuses offset 1.
                    uint32_t at = FindOrAppend(
                        pool32_, std::vector<uint32_t>{uint32_t(c.lo), uint32_t(c.hi)});
                    Set(cs, kCaseRange, target, at);
                    break;
                }
                case Case::kString:
                    Set(cs, kCaseString, target, StringNode(c));
                    break;
            }
        }
    }

    // Makes one node per distinct text, shared by all cases that use it. The upper half of its
    // second word stays 0, the item number CheckNode demands of a string node.
    uint32_t StringNode(const Case& c) {
        auto it = stringNodes_.find(c.text);
        if (it != stringNodes_.end()) return it->second;
        uint32_t slot = Alloc(1, c.place);
        Set(slot, kLeafBytes, stringOffsets_[c.text], uint32_t(c.text.size()));
        stringNodes_[c.text] = slot;
        return slot;
    }
};

}  // namespace

// Most tables are appended to, and list starts count from 0, so the output must be empty on entry.
void LayOut(const Description& description, CompiledImage& out) { Layout(description, out).Run(); }

}  // namespace qxmb::compile
