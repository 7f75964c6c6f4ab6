/*
 * Validates the tables of a header by plain numeric bounds, in an order the passes depend on. The
 * test for absent arrays gates the rest, because later passes read an array wherever its count is
 * nonzero. The directory passes then check their own ranges, one sweep over keys, parts and nodes
 * collects in roles_ how nodes are referenced, and a second sweep tests each node's tag, operand
 * and roles together. The search for cycles and excess depth comes last and runs only when nothing
 * was reported before it. Faults go through one callback and one counter, which becomes the
 * result.
 */
#include "image_rules.h"

#include <algorithm>
#include <vector>

namespace qxmb {
namespace {

// The ways a node can be named, gathered before the per-node checks.
enum Role : uint8_t {
    // Each role is a separate bit, so a node named in several ways keeps them all and CheckNode
    // can detect forbidden mixtures. A node named both as a mask and as a string node holds 8 | 16
    // = 24.
    kRoleNode = 1,        // root, child, case target or composite part: evaluated as a node
    kRoleValueCase = 2,   // in the case list of a value switch
    kRoleStringCase = 4,  // in the case list of a string switch
    kRoleMask = 8,        // named by a SwitchMasked
    kRoleString = 16,     // named by a CaseString as its string node
};

// Keeps references to the header and the callback, so both must outlive the object; CheckImage
// meets this by using a temporary within one call. An object serves a single Run, since the fault
// count and role bits accumulate and are not reset.
class Checker {
  public:
    Checker(const DatabaseHeader& h, const std::function<void(const ImageFault&)>& report)
        : h_(h), report_(report), roles_(h.nodes ? h.nodeCount : 0, 0) {}

    uint32_t Run() {
        // The passes below dereference the arrays for every counted element, so a failed table
        // check has to end the run here.
        if (!CheckTables()) return faults_;
        CheckKeys();
        CheckComposites();
        CheckLists();
        CheckColourIndex();
        // Roles must be complete before the first CheckNode, because a node can be named by one
        // with a higher index.
        GatherRoles();
        for (uint32_t i = 0; i < NodeCount(); ++i) CheckNode(i);
        // Successors drops indices outside the table, so on a faulty image the walk would measure
        // a tree with pieces cut off.
        if (faults_ == 0) CheckDepth();
        return faults_;
    }

  private:
    // Treats a null node array as empty, so bounds tests against this value reject every index
    // instead of leading to a read.
    uint32_t NodeCount() const { return h_.nodes ? h_.nodeCount : 0; }

    void Fault(ImagePlace place, uint32_t index, std::string reason) {
        ++faults_;
        report_(ImageFault{place, index, std::move(reason)});
    }

    // A table with elements must be present.
    bool CheckTables() {
        struct T {
            const void* p;
            uint32_t n;
            const char* name;
        } tables[] = {
            {h_.nodes, h_.nodeCount, "node table"},
            {h_.keyItems, h_.keyCount, "key index items"},
            {h_.keyRoots, h_.keyCount, "key index roots"},
            {h_.compItems, h_.compositeCount, "composite directory items"},
            {h_.compCounts, h_.compositeCount, "composite directory counts"},
            {h_.compFirst, h_.compositeCount, "composite directory first parts"},
            {h_.compParts, h_.partCount, "composite part list"},
            {h_.listKeys, h_.listCount, "list directory keys"},
            {h_.listLengths, h_.listCount, "list directory lengths"},
            {h_.listFirst, h_.listCount, "list directory first elements"},
            {h_.elemValues, h_.elementCount, "list element values"},
            {h_.elemNameIds, h_.elementCount, "list element name ids"},
            {h_.pool32, h_.pool32Count, "32-bit pool"},
            {h_.pool16, h_.pool16Count, "16-bit pool"},
            {h_.bytePool, h_.bytePoolSize, "byte pool"},
            {h_.stringPool, h_.stringPoolSize, "string-match pool"},
            {h_.colourIndex, h_.colourIndexCount, "colour index table"},
            {h_.colourA, h_.colourACount, "colour record table A"},
            {h_.colourB, h_.colourBCount, "colour record table B"},
            {h_.colourC, h_.colourCCount, "colour record table C"},
            {h_.colourD, h_.colourDCount, "colour record table D"},
        };
        // All tables are examined even after a failure, so one run reports every absent array. A
        // null array with a count of 0 is accepted, as the loops over it never start.
        bool ok = true;
        for (const T& t : tables) {
            if (t.n != 0 && t.p == nullptr) {
                Fault(ImagePlace::kHeader, 0, std::string(t.name) + " has a count but no array");
                ok = false;
            }
        }
        // The highest index a 24-bit operand can hold is 0xFFFFFF, so exactly 0x1000000 nodes
        // still fit; the last node of a larger table could not be named.
        if (h_.nodeCount > 0x1000000) {
            Fault(ImagePlace::kHeader, 0, "node count exceeds the 24-bit operand");
            ok = false;
        }
        return ok;
    }

    void CheckKeys() {
        for (uint32_t k = 0; k < h_.keyCount; ++k) {
            uint32_t item = ReadLe16(h_.keyItems + 2 * k);
            // Compares with earlier keys only, and the break limits a key to one duplicate fault.
            // Items 7, 9, 7, 7 give faults at positions 2 and 3. The keys need not be sorted, and
            // the cost grows with the square of their number.
            for (uint32_t j = 0; j < k; ++j) {
                if (ReadLe16(h_.keyItems + 2 * j) == item) {
                    Fault(ImagePlace::kKey, k, "item " + std::to_string(item) + " has two keys");
                    break;
                }
            }
            uint32_t root = ReadLe32(h_.keyRoots + 4 * k);
            if (root >= NodeCount())
                Fault(ImagePlace::kKey, k,
                      "root node index " + std::to_string(root) + " out of range");
        }
    }

    void CheckComposites() {
        for (uint32_t j = 0; j < h_.compositeCount; ++j) {
            // Held in 64 bits so that the sum cannot wrap: first 0xFFFFFFFF with count 2 gives
            // 0x100000001 and is rejected, where 32 bits would give 1.
            uint64_t first = ReadLe32(h_.compFirst + 4 * j);
            uint64_t count = ReadLe16(h_.compCounts + 2 * j);
            if (first + count > h_.partCount) {
                Fault(ImagePlace::kComposite, j, "part range outside the composite part list");
                // Leaving this entry keeps the loop below from reading past the part list.
                continue;
            }
            for (uint64_t i = first; i < first + count; ++i) {
                uint32_t node = ReadLe32(h_.compParts + 4 * i);
                if (node >= NodeCount())
                    Fault(ImagePlace::kComposite, j,
                          "part node index " + std::to_string(node) + " out of range");
            }
        }
    }

    // Tests only the ranges, not the values or name ids inside them. A list with first 3 and
    // length 2 fits a table of 5 elements, and an empty list may start at the very end.
    void CheckLists() {
        for (uint32_t j = 0; j < h_.listCount; ++j) {
            uint64_t first = ReadLe32(h_.listFirst + 4 * j);
            uint64_t count = ReadLe16(h_.listLengths + 2 * j);
            if (first + count > h_.elementCount)
                Fault(ImagePlace::kList, j, "element range outside the list element table");
        }
    }

    void CheckColourIndex() {
        const uint32_t counts[4] = {h_.colourACount, h_.colourBCount, h_.colourCCount,
                                    h_.colourDCount};
        for (uint32_t j = 0; j < h_.colourIndexCount; ++j) {
            const uint8_t* rec = h_.colourIndex + kColourIndexSize * j;
            for (int t = 0; t < 4; ++t) {
                // The four indices follow 12 bytes that are not examined here, so they lie at
                // bytes 12, 14, 16 and 18, for tables A to D in that order. An empty table rejects
                // every index, since even 0 is not below its count.
                uint32_t idx = ReadLe16(rec + 12 + 2 * t);
                if (idx >= counts[t])
                    Fault(ImagePlace::kColourIndex, j,
                          std::string("record index in colour record table ") + char('A' + t) +
                              " out of range");
            }
        }
    }

    void Mark(uint32_t node, uint8_t role) {
        // An index outside the table is dropped without a fault, since this pass only collects;
        // reporting is left to the range checks.
        if (node < NodeCount()) roles_[node] |= role;
    }

    // Records how every node is named: by the key index, the part list and the nodes.
    void GatherRoles() {
        for (uint32_t k = 0; k < h_.keyCount; ++k) Mark(ReadLe32(h_.keyRoots + 4 * k), kRoleNode);
        // Walks the whole part list rather than the composites, so a part that no composite covers
        // still counts as named.
        for (uint32_t i = 0; i < h_.partCount; ++i) Mark(ReadLe32(h_.compParts + 4 * i), kRoleNode);
        for (uint32_t i = 0; i < NodeCount(); ++i) {
            NodeWords n = ReadNode(h_, i);
            switch (n.tag()) {
                case kSequence:
                case kGatedSequence:
                case kGate:
                    MarkRange(n.operand(), n.low(), kRoleNode);
                    break;
                case kSwitchInt:
                case kSwitchPrinterData:
                case kSwitchLocale:
                    MarkRange(n.operand(), n.low(), kRoleValueCase);
                    break;
                case kSwitchString:
                    MarkRange(n.operand(), n.low(), kRoleStringCase);
                    break;
                case kSwitchMasked:
                    Mark(n.operand(), kRoleMask);
                    // The case range of a masked switch is split over two nodes: the start is the
                    // mask node's operand, the length is in the switch itself. If the named node
                    // is not a mask, its operand has another meaning, so no cases are marked.
                    if (n.operand() < NodeCount()) {
                        NodeWords m = ReadNode(h_, n.operand());
                        if (m.tag() == kMask) MarkRange(m.operand(), n.low(), kRoleValueCase);
                    }
                    break;
                case kCaseEqual:
                case kCaseDefault:
                case kCaseRange:
                    Mark(n.operand(), kRoleNode);
                    break;
                case kCaseString:
                    Mark(n.operand(), kRoleNode);
                    // Here the second word is a node index too. Its separate role makes CheckNode
                    // test that node against the string-match pool.
                    Mark(n.b, kRoleString);
                    break;
                default:
                    break;
            }
        }
    }

    // Stops at the end of the node table, so an oversized range marks only nodes that exist. The
    // 64-bit counter keeps a start near the 32-bit limit from wrapping to 0.
    void MarkRange(uint32_t first, uint32_t count, uint8_t role) {
        for (uint64_t i = first; i < uint64_t(first) + count && i < NodeCount(); ++i)
            roles_[size_t(i)] |= role;
    }

    // Callers pass 32-bit starts and counts, which cannot overflow once widened to 64 bits. The
    // end may equal the size, so 3 + 2 fits a size of 5.
    bool InRange(uint64_t first, uint64_t count, uint64_t size) const {
        return first + count <= size;
    }

    // Checks one node against the rules of its tag and of the roles it is named in.
    void CheckNode(uint32_t i) {
        NodeWords n = ReadNode(h_, i);
        uint32_t t = n.tag();
        uint8_t r = roles_[i];
        auto fault = [&](const std::string& why) { Fault(ImagePlace::kNode, i, why); };
        // Tags run from 1 to kCaseRange. Without a known tag the operand has no meaning, so the
        // other tests are skipped for this node.
        if (t < 1 || t > kCaseRange) {
            fault("bad tag " + std::to_string(t));
            return;
        }
        // Several string cases may share a string node, because that sets the same bit again; any
        // other bit beside it is a fault.
        if ((r & kRoleString) && (r & ~kRoleString))
            fault("string node also named as another kind of node");
        if ((r & kRoleMask) && (r & ~kRoleMask))
            fault("mask node also named as another kind of node");
        // A node that nothing names has no role bits and passes the role tests, but its operand is
        // still range-checked below.
        if ((r & kRoleNode) && IsCaseTag(t)) fault("case node outside a case list");
        if ((r & kRoleNode) && t == kMask) fault("mask node named outside its switch");
        if ((r & kRoleMask) && t != kMask) fault("a SwitchMasked names a node that is not a mask");
        if ((r & (kRoleValueCase | kRoleStringCase)) && !IsCaseTag(t))
            fault("node in a case list is not a case");
        if ((r & kRoleValueCase) && t == kCaseString)
            fault("string case in the case list of a value switch");
        if ((r & kRoleStringCase) && (t == kCaseEqual || t == kCaseRange))
            fault("value case in the case list of a string switch");
        // A string node carries an ordinary leaf tag, but its offset counts in the string-match
        // pool. It must return before the switch, which would measure the same offset against the
        // byte pool.
        if (r & kRoleString) {
            if (t != kLeafBytes || n.high() != 0)
                fault("string node is not a tag-1 node of item 0");
            else if (!InRange(n.operand(), n.low(), h_.stringPoolSize))
                fault("string node outside the string-match pool");
            return;
        }
        switch (t) {
            case kLeafBytes:
            case kLeafInt8:
            case kLeafUInt8:
            case kLeafWideString:
                if (!InRange(n.operand(), n.low(), h_.bytePoolSize))
                    fault("leaf range outside the byte pool");
                break;
            // Offsets and counts are in values, not bytes: operand 2 with count 3 needs at least
            // five 32-bit values in the pool.
            case kLeafInt32:
                if (!InRange(n.operand(), n.low(), h_.pool32Count))
                    fault("leaf range outside the 32-bit pool");
                break;
            case kLeafInt16:
            case kLeafUInt16:
                if (!InRange(n.operand(), n.low(), h_.pool16Count))
                    fault("leaf range outside the 16-bit pool");
                break;
            case kSequence:
            case kGatedSequence:
            case kGate:
                if (!InRange(n.operand(), n.low(), NodeCount())) fault("child index out of range");
                break;
            case kSwitchLocale:
                if (n.high() != kLocaleItem)
                    fault("locale switch without the locale item number 20495");
                // The item test is extra; a locale switch needs the same case range test as the
                // switches below.
                [[fallthrough]];
            case kSwitchInt:
            case kSwitchString:
            case kSwitchPrinterData:
                if (!InRange(n.operand(), n.low(), NodeCount())) fault("case index out of range");
                break;
            case kSwitchMasked:
                // A named node that exists but is not a mask gets no fault here. The kRoleMask
                // test reports it when that node has its own turn.
                if (n.operand() >= NodeCount())
                    fault("mask index out of range");
                else if (ReadNode(h_, n.operand()).tag() == kMask &&
                         !InRange(ReadNode(h_, n.operand()).operand(), n.low(), NodeCount()))
                    fault("case index out of range");
                break;
            case kCaseEqual:
            case kCaseDefault:
                if (n.operand() >= NodeCount()) fault("target index out of range");
                break;
            case kCaseString:
                if (n.operand() >= NodeCount()) fault("target index out of range");
                if (n.b >= NodeCount()) fault("string node index out of range");
                break;
            case kCaseRange:
                if (n.operand() >= NodeCount()) fault("target index out of range");
                // The bounds take two neighbouring entries, b and b + 1. In a pool of two, b = 0
                // passes and b = 1 fails, as 1 + 1 reaches the count. Widening before the addition
                // stops 0xFFFFFFFF from becoming 0.
                if (uint64_t(n.b) + 1 >= h_.pool32Count)
                    fault("range bounds outside the 32-bit pool");
                break;
            default:
                break;
        }
    }

    // The nodes that evaluating node n may evaluate next (children, cases, targets).
    void Successors(uint32_t i, std::vector<uint32_t>& out) const {
        out.clear();
        NodeWords n = ReadNode(h_, i);
        auto range = [&](uint32_t first, uint32_t count) {
            for (uint64_t k = first; k < uint64_t(first) + count && k < NodeCount(); ++k)
                out.push_back(uint32_t(k));
        };
        switch (n.tag()) {
            case kSequence:
            case kGatedSequence:
            case kGate:
            case kSwitchInt:
            case kSwitchString:
            case kSwitchPrinterData:
            case kSwitchLocale:
                range(n.operand(), n.low());
                break;
            case kSwitchMasked:
                if (n.operand() < NodeCount()) {
                    out.push_back(n.operand());
                    NodeWords m = ReadNode(h_, n.operand());
                    if (m.tag() == kMask) range(m.operand(), n.low());
                }
                break;
            case kCaseEqual:
            case kCaseDefault:
            case kCaseRange:
            case kCaseString:
                if (n.operand() < NodeCount()) out.push_back(n.operand());
                break;
            default:
                break;
        }
    }

    // Finds cycles and measures the deepest chain, without recursion.
    void CheckDepth() {
        const uint32_t count = NodeCount();
        std::vector<uint8_t> state(count, 0);  // 0 new, 1 on the path, 2 done
        std::vector<uint32_t> depth(count, 0);
        struct Frame {
            uint32_t node;
            std::vector<uint32_t> next;
            size_t pos;
        };
        std::vector<Frame> stack;
        for (uint32_t start = 0; start < count; ++start) {
            if (state[start]) continue;
            stack.push_back(Frame{start, {}, 0});
            Successors(start, stack.back().next);
            state[start] = 1;
            while (!stack.empty()) {
                // This reference dies when the push below makes the vector grow. That is why the
                // loop continues straight after the push and fetches the top frame again.
                Frame& f = stack.back();
                if (f.pos < f.next.size()) {
                    uint32_t s = f.next[f.pos++];
                    if (state[s] == 1) {
                        Fault(ImagePlace::kNode, f.node,
                              "cycle: node " + std::to_string(s) + " contains itself");
                        return;
                    }
                    // Nodes in state 2 are skipped, so a shared subtree is walked once however
                    // many parents name it.
                    if (state[s] == 0) {
                        state[s] = 1;
                        stack.push_back(Frame{s, {}, 0});
                        Successors(s, stack.back().next);
                    }
                    continue;
                }
                // Reached only when all successors are done, so their depths are final. A node
                // without successors gets 0, and one with successors of depth 0 and 4 gets 5.
                uint32_t d = 0;
                for (uint32_t s : f.next) d = std::max(d, depth[s] + 1);
                depth[f.node] = d;
                state[f.node] = 2;
                if (d > kMaxTreeDepth) {
                    Fault(ImagePlace::kNode, f.node,
                          "tree deeper than " + std::to_string(kMaxTreeDepth) + " nodes");
                    return;
                }
                stack.pop_back();
            }
        }
    }

    const DatabaseHeader& h_;
    const std::function<void(const ImageFault&)>& report_;
    std::vector<uint8_t> roles_;
    uint32_t faults_ = 0;
};

}  // namespace

uint32_t CheckImage(const DatabaseHeader& h, const std::function<void(const ImageFault&)>& report) {
    return Checker(h, report).Run();
}

}  // namespace qxmb
