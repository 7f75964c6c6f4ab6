/*
 * Turns the node tables of a database image into indented text, appending to the caller's string.
 * PrintImage walks the key index, the composites and the lists, while PrintItemTree picks the keys
 * and composites of one item. Both hand each root to PrintNodeTree, and from there PrintNode and
 * PrintCase call each other down the tree, with LeafValues formatting the leaves. Nodes refer to
 * one another and to the pools by index, so damaged references inside a tree are reported as a
 * note in angle brackets and printing goes on with the next sibling.
 */
#include "tree_print.h"

#include <cstdio>

namespace qxmb {
namespace {

// Deep enough for any valid image; guards the printer against cyclic test images.
constexpr int kMaxPrintDepth = 64;

void Indent(std::string& out, int n) { out.append(size_t(2 * n), ' '); }

// Sixteen bytes hold the longest result, 0xFFFFFFFF with its terminator, which takes eleven.
std::string Hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

// The bytes as quoted text, after the given lead (" " before a leaf's text).
std::string Quote(const uint8_t* p, uint32_t n, const char* lead = "") {
    std::string s = lead;
    s += '"';
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t c = p[i];
        if (c == '\n')
            s += "\\n";
        else if (c == '"' || c == '\\') {
            s += '\\';
            s += char(c);
        } else if (c >= 0x20 && c < 0x7F)
            s += char(c);
        else {
            // Two digits are written even for small values, so byte 7 becomes \x07.
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            s += b;
        }
    }
    return s + "\"";
}

// Appends a separator and a number (in two steps: the joined temporary of
// `" " + std::to_string(v)` draws a false -Wrestrict from GCC 12).
void AppendNumber(std::string& s, const char* sep, long long v) {
    s += sep;
    s += std::to_string(v);
}

// Newline counts as printable because Quote writes it as \n, so text of several lines stays one
// quoted run.
bool Printable(uint8_t c) { return (c >= 0x20 && c < 0x7F) || c == '\n'; }

// Bytes as the description writes them: runs of four or more printable characters as
// quoted text, everything else as hex pairs.
std::string ByteList(const uint8_t* p, uint32_t n) {
    std::string s;
    char b[8];
    // The index moves by a whole run or by one byte. For example, 1B 40 41 42 43 gives 1B as hex
    // and then the run "@ABC".
    for (uint32_t i = 0; i < n;) {
        uint32_t run = 0;
        while (i + run < n && Printable(p[i + run])) ++run;
        // A shorter run gives up only its first byte as hex. The rest is measured again, is
        // shorter still, and so ends up as hex too.
        if (run >= 4) {
            s += Quote(p + i, run, " ");
            i += run;
            continue;
        }
        std::snprintf(b, sizeof b, " %02X", p[i]);
        s += b;
        ++i;
    }
    return s;
}

// The values of a leaf, or a note when its range lies outside its pool.
std::string LeafValues(const DatabaseHeader& h, const NodeWords& n) {
    // The offset and the count are in elements of the leaf's pool, not in bytes, which is why the
    // wider pools scale them by 2 or 4 below.
    uint32_t off = n.operand(), cnt = n.low();
    std::string s;
    // The sum is formed in 64 bits: offset 0xFFFFFFFF with count 1 would wrap to 0 in 32 bits and
    // pass the test. A missing pool counts as outside even for an empty leaf.
    auto outside = [&](uint64_t size, const uint8_t* pool) {
        return !pool || uint64_t(off) + cnt > size;
    };
    switch (n.tag()) {
        case kLeafBytes:
            if (outside(h.bytePoolSize, h.bytePool)) return " <outside the byte pool>";
            return ByteList(h.bytePool + off, cnt);
        case kLeafWideString:
            if (outside(h.bytePoolSize, h.bytePool)) return " <outside the byte pool>";
            // The stored count includes the terminating zero, which is left out of the quoted
            // text: "abc" has count 4. The count is tested first so that an empty leaf does not
            // read the byte before its offset.
            if (cnt > 0 && h.bytePool[off + cnt - 1] == 0)
                return Quote(h.bytePool + off, cnt - 1, " ");
            return Quote(h.bytePool + off, cnt, " ") + " <no terminator>";
        case kLeafInt8:
        case kLeafUInt8:
            if (outside(h.bytePoolSize, h.bytePool)) return " <outside the byte pool>";
            for (uint32_t i = 0; i < cnt; ++i) {
                // The tag alone decides the sign: byte FF prints as -1 for int8 and as 255 for
                // uint8.
                int v = n.tag() == kLeafInt8 ? int(int8_t(h.bytePool[off + i]))
                                             : int(h.bytePool[off + i]);
                AppendNumber(s, " ", v);
            }
            return s;
        case kLeafInt16:
        case kLeafUInt16:
            if (outside(h.pool16Count, h.pool16)) return " <outside the 16-bit pool>";
            for (uint32_t i = 0; i < cnt; ++i) {
                uint32_t u = ReadLe16(h.pool16 + 2 * (uint64_t(off) + i));
                // Narrowing to 16 bits before widening restores the sign, so FFFE prints as -2 in
                // an int16 leaf and as 65534 in a uint16 leaf.
                long v = n.tag() == kLeafInt16 ? long(int16_t(uint16_t(u))) : long(u);
                AppendNumber(s, " ", v);
            }
            return s;
        case kLeafInt32:
            if (outside(h.pool32Count, h.pool32)) return " <outside the 32-bit pool>";
            for (uint32_t i = 0; i < cnt; ++i)
                AppendNumber(s, " ", int32_t(ReadLe32(h.pool32 + 4 * (uint64_t(off) + i))));
            return s;
        default:
            return s;
    }
}

void PrintCase(const DatabaseHeader& h, uint32_t idx, std::string& out, int indent, int depth);

// The indent only lays out the text, while depth counts the levels below the root and stops the
// recursion.
void PrintNode(const DatabaseHeader& h, uint32_t idx, std::string& out, int indent, int depth) {
    Indent(out, indent);
    out += "[#" + std::to_string(idx) + "] ";
    // This must come before ReadNode, since child, part and root indices arrive here unchecked.
    if (idx >= h.nodeCount || !h.nodes) {
        out += "<node index out of range>\n";
        return;
    }
    // Depths 0 to 64 are printed, and a node at depth 65 becomes dots.
    if (depth > kMaxPrintDepth) {
        out += "...\n";
        return;
    }
    NodeWords n = ReadNode(h, idx);
    // Indexed directly by tag, so the order must follow the tag values from kLeafBytes to
    // kLeafWideString.
    static const char* kLeafNames[] = {"",      "bytes", "int32",  "int8",
                                       "int16", "uint8", "uint16", "wstr"};
    uint32_t t = n.tag();
    // Prints a consecutive run of nodes between braces; the flag tells whether they are case
    // entries or plain nodes.
    auto children = [&](const std::string& head, uint32_t first, uint32_t count, bool cases) {
        out += head + " {\n";
        for (uint64_t i = first; i < uint64_t(first) + count; ++i) {
            if (cases)
                PrintCase(h, uint32_t(i), out, indent + 1, depth + 1);
            else
                PrintNode(h, uint32_t(i), out, indent + 1, depth + 1);
        }
        Indent(out, indent);
        out += "}\n";
    };
    if (t >= kLeafBytes && t <= kLeafWideString) {
        AppendNumber(out, "@", n.high());
        out += std::string(" ") + kLeafNames[t] + LeafValues(h, n) + "\n";
    } else if (t == kLeafComputed) {
        out += "@" + std::to_string(n.high()) + " computed " + std::to_string(n.low()) + "\n";
    } else if (t == kSequence) {
        children("seq", n.operand(), n.low(), false);
    } else if (t == kGatedSequence) {
        children("gated int " + std::to_string(n.high()), n.operand(), n.low(), false);
    } else if (t == kGate) {
        children("gate " + std::to_string(n.high()), n.operand(), n.low(), false);
    } else if (t == kSwitchInt) {
        children("switch int " + std::to_string(n.high()), n.operand(), n.low(), true);
    } else if (t == kSwitchString) {
        children("switch str " + std::to_string(n.high()), n.operand(), n.low(), true);
    } else if (t == kSwitchPrinterData) {
        children("switch printerdata " + std::to_string(n.high()), n.operand(), n.low(), true);
    } else if (t == kSwitchLocale) {
        children("switch locale", n.operand(), n.low(), true);
    } else if (t == kSwitchMasked) {
        // A masked switch has one more step than the others: its operand names a mask node, which
        // holds the mask and the index of the first case. The number of cases still comes from the
        // switch itself.
        if (n.operand() >= h.nodeCount || ReadNode(h, n.operand()).tag() != kMask) {
            out += "switch int " + std::to_string(n.high()) + " mask <bad mask node " +
                   std::to_string(n.operand()) + ">\n";
            return;
        }
        NodeWords m = ReadNode(h, n.operand());
        children("switch int " + std::to_string(n.high()) + " mask " + Hex(m.b) + " [mask #" +
                     std::to_string(n.operand()) + "]",
                 m.operand(), n.low(), true);
    } else {
        out += "<tag " + std::to_string(t) + " where a node belongs>\n";
    }
}

// A case entry holds its match value in b and its target node in the operand. The node table is
// known to exist, as PrintNode, the only caller, has tested it.
void PrintCase(const DatabaseHeader& h, uint32_t idx, std::string& out, int indent, int depth) {
    if (idx >= h.nodeCount) {
        Indent(out, indent);
        out += "[#" + std::to_string(idx) + "] <case index out of range>\n";
        return;
    }
    NodeWords c = ReadNode(h, idx);
    std::string label;
    switch (c.tag()) {
        case kCaseEqual:
            label = std::to_string(int32_t(c.b));
            break;
        case kCaseDefault:
            label = "default";
            break;
        case kCaseRange:
            // Here b is the pool index of the lower bound and the upper bound follows it, so both
            // must fit. With 10 entries, b = 8 is the last that passes.
            if (!h.pool32 || uint64_t(c.b) + 1 >= h.pool32Count)
                label = "<range outside the 32-bit pool>";
            else
                label = std::to_string(int32_t(ReadLe32(h.pool32 + 4 * uint64_t(c.b)))) + ".." +
                        std::to_string(int32_t(ReadLe32(h.pool32 + 4 * (uint64_t(c.b) + 1))));
            break;
        case kCaseString: {
            // The text is two steps away: b names a node, and that node gives the offset and
            // length in the string pool.
            if (c.b >= h.nodeCount) {
                label = "<string node out of range>";
                break;
            }
            NodeWords s = ReadNode(h, c.b);
            if (!h.stringPool || uint64_t(s.operand()) + s.low() > h.stringPoolSize)
                label = "<string outside the pool>";
            else
                label = Quote(h.stringPool + s.operand(), s.low());
            break;
        }
        // Without a case tag the operand cannot be taken as a target, so nothing below this entry
        // is followed.
        default:
            Indent(out, indent);
            out += "[#" + std::to_string(idx) + "] <tag " + std::to_string(c.tag()) +
                   " in a case list>\n";
            return;
    }
    Indent(out, indent);
    out += label + ":   # case #" + std::to_string(idx) + "\n";
    // Depth is passed on unchanged because the switch already added one for this case; only the
    // indent grows.
    PrintNode(h, c.operand(), out, indent + 1, depth);
}

// Composite j of the directory with the trees of its parts.
void PrintComposite(const DatabaseHeader& h, uint32_t j, std::string& out) {
    const uint32_t item = ReadLe16(h.compItems + 2 * j);
    uint32_t first = ReadLe32(h.compFirst + 4 * j), count = ReadLe16(h.compCounts + 2 * j);
    out += "composite " + std::to_string(item) + " {\n";
    for (uint64_t i = first; i < uint64_t(first) + count; ++i) {
        // Each missing part gets its own note, so the output still shows how many parts the
        // composite claims.
        if (!h.compParts || i >= h.partCount) {
            out += "  <part outside the part list>\n";
            continue;
        }
        PrintNodeTree(h, ReadLe32(h.compParts + 4 * i), out, 1);
    }
    out += "}\n";
}

}  // namespace

void PrintNodeTree(const DatabaseHeader& h, uint32_t node, std::string& out, int indent) {
    // Depth starts at 0 whatever the indent, so each root and each composite part has the full
    // depth limit.
    PrintNode(h, node, out, indent, 0);
}

bool PrintItemTree(const DatabaseHeader& h, uint32_t item, std::string& out) {
    bool found = false;
    // The scan does not stop at a match, so an item with several keys has each of its trees
    // printed, and the index need not be sorted.
    for (uint32_t k = 0; h.keyItems && k < h.keyCount; ++k) {
        if (ReadLe16(h.keyItems + 2 * k) != item) continue;
        uint32_t root = ReadLe32(h.keyRoots + 4 * k);
        out += "item " + std::to_string(item) + " = root #" + std::to_string(root) + "\n";
        PrintNodeTree(h, root, out, 1);
        found = true;
    }
    // Composites are searched even after a key has matched.
    for (uint32_t j = 0; h.compItems && j < h.compositeCount; ++j) {
        if (ReadLe16(h.compItems + 2 * j) != item) continue;
        PrintComposite(h, j, out);
        found = true;
    }
    if (!found) out += "item " + std::to_string(item) + ": not in the image\n";
    return found;
}

void PrintImage(const DatabaseHeader& h, std::string& out) {
    for (uint32_t k = 0; h.keyItems && k < h.keyCount; ++k) {
        uint32_t item = ReadLe16(h.keyItems + 2 * k);
        out += "item " + std::to_string(item) + " = root #" +
               std::to_string(ReadLe32(h.keyRoots + 4 * k)) + "\n";
        PrintNodeTree(h, ReadLe32(h.keyRoots + 4 * k), out, 1);
    }
    for (uint32_t j = 0; h.compItems && j < h.compositeCount; ++j) {
        PrintComposite(h, j, out);
    }
    for (uint32_t j = 0; h.listKeys && j < h.listCount; ++j) {
        uint32_t first = ReadLe32(h.listFirst + 4 * j), count = ReadLe16(h.listLengths + 2 * j);
        out += "list " + std::to_string(ReadLe16(h.listKeys + 2 * j)) + " {";
        for (uint64_t i = first; i < uint64_t(first) + count; ++i) {
            // Indices only rise, so after the first one outside, the rest of the list is outside
            // too and one note is enough.
            if (i >= h.elementCount) {
                out += " <outside the element table>";
                break;
            }
            // An element with value 1 and name id 500 prints as "1: 500".
            AppendNumber(out, " ", ReadLe16(h.elemValues + 2 * i));
            AppendNumber(out, ": ", ReadLe32(h.elemNameIds + 4 * i));
        }
        out += " }\n";
    }
}

}  // namespace qxmb
