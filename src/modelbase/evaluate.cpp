// The decision-tree walk: chooses the leaf that answers an item under a query context.
#include <cstdlib>

#include "engine.h"
#include "fault.h"
#include "image/image_rules.h"
#include "platform.h"

namespace qxmb {
namespace {

// Deeper nesting than any valid image holds means the image is inconsistent (a cycle);
// the walk stops there instead of exhausting the stack.
constexpr uint32_t kMaxDepth = kMaxTreeDepth + 8;

// Walks one decision tree down to the leaf that answers an item. EvaluateNode builds a Walk and
// hands it the root's two words; Node picks a handler by tag, and sequences and switches come back
// to Node with depth + 1 for the nodes they lead to. Within a walk DB_NO_VALUE lets an enclosing
// sequence try its next child, while DB_OK and errors pass straight up. The chosen leaf's two
// words go out through leaf_, still unconverted. A printer-data switch runs a second Walk to find
// the name of the value it reads.
class Walk {
  public:
    // The item is cut to 16 bits because Leaf compares it with the 16-bit high half of a word. A
    // null node table counts as zero nodes, so ReadNodeAt refuses each index instead of reading
    // through null.
    Walk(const DatabaseHeader& h, uint32_t item, const QueryContext* ctx, LeafWords* leaf)
        : h_(h),
          item_(item & 0xFFFF),
          ctx_(ctx),
          leaf_(leaf),
          nodeCount_(h.nodes ? h.nodeCount : 0) {}

    int32_t Node(NodeWords n, uint32_t depth) {
        // The root has depth 0, and each child or case target adds one, so a cycle in the image
        // ends here as DB_ERROR.
        if (depth > kMaxDepth) return DB_ERROR;
        switch (n.tag()) {
            case kLeafBytes:
            case kLeafInt32:
            case kLeafInt8:
            case kLeafInt16:
            case kLeafUInt8:
            case kLeafUInt16:
            case kLeafWideString:
            case kLeafComputed:
                return Leaf(n);
            case kSequence:
            case kGate:
                return Sequence(n, depth, false);
            case kGatedSequence:
                return Sequence(n, depth, true);
            case kSwitchInt:
            case kSwitchPrinterData:
            case kSwitchLocale:
            case kSwitchMasked:
                return ValueSwitch(n, depth);
            case kSwitchString:
                return StringSwitch(n, depth);
            default:
                return DB_ERROR;  // case nodes, masks and unknown tags are no nodes
        }
    }

  private:
    // A leaf answers when it carries the queried item number.
    int32_t Leaf(NodeWords n) {
        // Another item's leaf is no error: DB_NO_VALUE lets the enclosing sequence go on to its
        // next child.
        if (n.high() != item_) return DB_NO_VALUE;
        *leaf_ = LeafWords{n.a, n.b};
        return DB_OK;
    }

    bool ReadNodeAt(uint64_t i, NodeWords* out) const {
        // The index is compared at 64 bits, before it is narrowed; one that passes is below a
        // 32-bit count and so fits.
        if (i >= nodeCount_) return false;
        *out = ReadNode(h_, uint32_t(i));
        return true;
    }

    // Integer option k of the context: -3 when it has none such.
    int32_t IntOption(uint32_t k, int32_t* v) const {
        // Callers must have checked ctx_ for null, as Sequence and IntSwitchValue do.
        if (!ctx_->intOpts || ctx_->intOptCount <= k) return DB_NO_INT_OPTION;
        *v = ctx_->intOpts[k];
        return DB_OK;
    }

    // Children in stored order; the first that gives anything but 1 decides. In a gated
    // sequence a Gate child is skipped unless option k equals its value.
    int32_t Sequence(NodeWords n, uint32_t depth, bool gated) {
        // The children are low() consecutive nodes from operand(); with none the sequence gives
        // DB_NO_VALUE.
        for (uint32_t i = 0; i < n.low(); ++i) {
            NodeWords child;
            if (!ReadNodeAt(uint64_t(n.operand()) + i, &child)) return DB_ERROR;
            // With 3 in the sequence's high half and 2 in the gate's, the gate is entered only
            // when intOpts[3] is 2. Once entered it runs as a plain sequence over its own
            // children.
            if (gated && child.tag() == kGate) {
                int32_t v;
                // A missing option ends the walk instead of skipping the gate, but children stored
                // ahead of the first gate have been tried by then.
                if (!ctx_) return DB_NO_INT_OPTION;
                if (IntOption(n.high(), &v) != DB_OK) return DB_NO_INT_OPTION;
                if (v != int32_t(child.high())) continue;
            }
            int32_t r = Node(child, depth + 1);
            if (r != DB_NO_VALUE) return r;
        }
        return DB_NO_VALUE;
    }

    // The switch value of a SwitchInt or SwitchMasked.
    int32_t IntSwitchValue(NodeWords n, int32_t* v) const {
        // A missing context is DB_ERROR here, whereas a gated sequence reports DB_NO_INT_OPTION
        // for it.
        if (!ctx_) return DB_ERROR;
        return IntOption(n.high(), v);
    }

    // The country code of the user's default locale, as atoi reads its text.
    int32_t LocaleValue(int32_t* v) const {
        // The first call asks only for the length, the second fills a block of that size; *v is
        // set only when the second succeeds.
        int len = platform::LocaleCountry(nullptr, 0);
        if (len <= 0) return DB_ERROR;
        char* text = static_cast<char*>(AllocBlock(size_t(len)));
        if (!text) return DB_ERROR;
        int got = platform::LocaleCountry(text, len);
        if (got > 0) *v = std::atoi(text);
        FreeBlock(text);
        return got > 0 ? DB_OK : DB_ERROR;
    }

    // The printer-data steps: the value name from item 8, then the value from the printer.
    // Sets *readOk to false when the value cannot be read.
    int32_t PrinterDataValue(NodeWords n, uint32_t depth, int32_t* v, bool* readOk) const {
        if (!h_.keyItems || !h_.keyRoots || !h_.nodes || h_.keyCount == 0) return DB_ERROR;
        uint32_t k = 0;
        // The first key entry with the number wins, as in LookupItem; k equal to keyCount
        // afterwards means there was none.
        while (k < h_.keyCount && ReadLe16(h_.keyItems + 2 * uint64_t(k)) != QX_ROOT_VALUE_NAME)
            ++k;
        if (k == h_.keyCount) return DB_UNKNOWN_ITEM;
        NodeWords root;
        if (!ReadNodeAt(ReadLe32(h_.keyRoots + 4 * uint64_t(k)), &root)) return DB_ERROR;
        // The name is looked up under a fresh context with no printer, where slot 0 holds the
        // switch's high half and other slots stay zero. The const_cast writes into the block
        // DeriveContext has just allocated, and needs the root shape to have at least one integer
        // slot.
        QueryContext* named = DeriveContext(kRoot, nullptr);
        if (!named) return DB_ERROR;
        const_cast<int32_t*>(named->intOpts)[0] = int32_t(n.high());
        LeafWords nameLeaf;
        // The inner walk has its own leaf, so leaf_ stays untouched, and it carries the depth on,
        // so a name tree that leads back to this switch still ends at kMaxDepth.
        int32_t r = Walk(h_, QX_ROOT_VALUE_NAME, named, &nameLeaf).Node(root, depth + 1);
        FreeContext(named);
        // DB_NO_VALUE becomes DB_ERROR too; passed on as it is, it would make an outer sequence
        // skip the switch.
        if (r != DB_OK) return DB_ERROR;
        // The printer is asked for only after the name is resolved, so a faulty name tree is
        // reported ahead of a missing printer.
        if (!ctx_ || !ctx_->hPrinter) return DB_NO_CONTEXT;
        NodeWords name{nameLeaf.a, nameLeaf.b};
        // The name is stored one byte a character. The sum is taken at 64 bits: offset 100 and
        // length 20 need a pool of at least 120 bytes.
        if (name.tag() != kLeafWideString || !h_.bytePool ||
            uint64_t(name.operand()) + name.low() > h_.bytePoolSize)
            return DB_ERROR;
        // The widened name, with a terminator of our own after the stored one.
        auto* wide =
            static_cast<char16_t*>(AllocBlock((size_t(name.low()) + 1) * sizeof(char16_t)));
        if (!wide) return DB_ERROR;
        // The last slot is not written; it is zero because AllocBlock zero-fills, and that ends
        // the string.
        for (uint32_t i = 0; i < name.low(); ++i)
            wide[i] = char16_t(h_.bytePool[name.operand() + i]);
        // The zeroes fill up a value shorter than four bytes: 05 00 reads as 5.
        uint8_t data[4] = {0, 0, 0, 0};
        uint32_t type = 0, needed = 0;
        uint32_t err = ReadPrinterValue(ctx_->hPrinter, wide, &type, data, sizeof data, &needed);
        FreeBlock(wide);
        *readOk = err == 0;
        *v = int32_t(ReadLe32(data));
        // A failed read still returns DB_OK, since readOk tells ValueSwitch to fall back on a
        // default case.
        return DB_OK;
    }

    // First settles the value v, the first case node and the starting position by switch kind,
    // then scans the cases in stored order.
    int32_t ValueSwitch(NodeWords n, uint32_t depth) {
        uint32_t first = n.operand();
        uint32_t start = 0;
        int32_t v = 0;
        int32_t r;
        switch (n.tag()) {
            case kSwitchInt:
                if ((r = IntSwitchValue(n, &v)) != DB_OK) return r;
                break;
            case kSwitchMasked: {
                NodeWords mask;
                // A masked switch reaches its cases through a mask node: that node's operand is
                // the first case and its word B the mask, while the case count stays in the
                // switch. Option 0x0105 under mask 0x00FF is compared as 5.
                if (!ReadNodeAt(n.operand(), &mask) || mask.tag() != kMask) return DB_ERROR;
                first = mask.operand();
                if ((r = IntSwitchValue(n, &v)) != DB_OK) return r;
                v = int32_t(uint32_t(v) & mask.b);
                break;
            }
            case kSwitchLocale:
                if (n.high() != kLocaleItem) return DB_ERROR;
                if ((r = LocaleValue(&v)) != DB_OK) return r;
                break;
            default: {  // kSwitchPrinterData
                bool readOk = false;
                if ((r = PrinterDataValue(n, depth, &v, &readOk)) != DB_OK) return r;
                if (!readOk) {
                    // No value: only a trailing CaseDefault can answer.
                    if (n.low() == 0) return DB_NO_VALUE;
                    NodeWords last;
                    if (!ReadNodeAt(uint64_t(first) + n.low() - 1, &last)) return DB_ERROR;
                    if (last.tag() != kCaseDefault) return DB_NO_VALUE;
                    // With first 10 and four cases the default is node 13 and start becomes 3, so
                    // the scan sees that case alone and v is not compared.
                    start = n.low() - 1;
                }
                break;
            }
        }
        // Tested after the value is fetched, so a missing option is reported even by a switch
        // without cases.
        if (n.low() == 0) return DB_NO_VALUE;
        for (uint32_t i = start; i < n.low(); ++i) {
            NodeWords c;
            if (!ReadNodeAt(uint64_t(first) + i, &c)) return DB_ERROR;
            bool match;
            switch (c.tag()) {
                case kCaseEqual:
                    // The whole of word B is the value, so negative ones work: 0xFFFFFFFF matches
                    // -1.
                    match = v == int32_t(c.b);
                    break;
                case kCaseDefault:
                    // A default matches wherever it stands, so cases stored behind it are not
                    // reached.
                    match = true;
                    break;
                case kCaseRange: {
                    uint64_t j = c.b;
                    // The bounds are two neighbouring entries of pool32, both inclusive. j has 64
                    // bits so that j + 1 cannot wrap to 0 and pass the check.
                    if (!h_.pool32 || j + 1 >= h_.pool32Count) return DB_ERROR;
                    int32_t lo = int32_t(ReadLe32(h_.pool32 + 4 * j));
                    int32_t hi = int32_t(ReadLe32(h_.pool32 + 4 * (j + 1)));
                    match = lo <= v && v <= hi;
                    break;
                }
                default:
                    return DB_ERROR;
            }
            // The first match is final: if its target gives DB_NO_VALUE, later cases are not
            // tried.
            if (match) return Target(c, depth);
        }
        return DB_NO_VALUE;
    }

    // The target of a matching case decides the switch's result.
    int32_t Target(NodeWords c, uint32_t depth) {
        NodeWords t;
        if (!ReadNodeAt(c.operand(), &t)) return DB_ERROR;
        return Node(t, depth + 1);
    }

    int32_t StringSwitch(NodeWords n, uint32_t depth) {
        const uint32_t k = n.high();
        for (uint32_t i = 0; i < n.low(); ++i) {
            NodeWords c;
            if (!ReadNodeAt(uint64_t(n.operand()) + i, &c)) return DB_ERROR;
            if (c.tag() == kCaseDefault) return Target(c, depth);
            if (c.tag() != kCaseString) return DB_ERROR;
            NodeWords s;
            // Word B of a string case is the index of a kLeafBytes node holding the text's offset
            // and length; here these refer to stringPool, not bytePool.
            if (!ReadNodeAt(c.b, &s) || s.tag() != kLeafBytes) return DB_ERROR;
            // Checked inside the loop, so a default stored ahead of the string cases answers even
            // without a context.
            if (!ctx_ || !ctx_->strOpts || ctx_->strOptCount <= k) return DB_NO_STRING_OPTION;
            // A null option compares as empty text and so matches a case of length 0.
            const char* opt = ctx_->strOpts[k] ? ctx_->strOpts[k] : "";
            if (!h_.stringPool || uint64_t(s.operand()) + s.low() > h_.stringPoolSize)
                return DB_ERROR;
            const uint8_t* text = h_.stringPool + s.operand();
            uint32_t j = 0;
            while (j < s.low() && opt[j] != 0 && uint8_t(opt[j]) == text[j]) ++j;
            // Both texts must end together: for a stored "A4", option "A4R" stops at j = 2 with
            // 'R' left over, and option "A" stops at j = 1.
            if (j == s.low() && opt[j] == 0) return Target(c, depth);
        }
        return DB_NO_VALUE;
    }

    const DatabaseHeader& h_;
    uint32_t item_;
    const QueryContext* ctx_;
    LeafWords* leaf_;
    uint32_t nodeCount_;
};

}  // namespace

int32_t EvaluateNode(const DatabaseHeader& h, uint32_t item, const QueryContext* context,
                     uint32_t wordA, uint32_t wordB, LeafWords* leaf) {
    // *leaf is written only when the result is DB_OK.
    return Walk(h, item, context, leaf).Node(NodeWords{wordA, wordB}, 0);
}

}  // namespace qxmb
