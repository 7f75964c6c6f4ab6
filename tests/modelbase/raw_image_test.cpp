// Broken images built table by table: the walk and the copy fail with -1 where the image
// is inconsistent, and the image rules reject every one of them.
#include "image/image_rules.h"
#include "mb_test_util.h"

namespace qxtest {
namespace {

// An image assembled from node words, keys and pools.
struct RawImage {
    // Every table is kept as raw little-endian bytes, so a test can hold any inconsistent value
    // and the image does not depend on the host's byte order.
    std::vector<uint8_t> nodes, keyItems, keyRoots, pool32, pool16, bytes, strings;
    DatabaseHeader h{};

    // Appends the low n bytes of x, lowest first: 0x1234 with n = 2 gives 34 12. Higher bytes are
    // dropped silently.
    static void Le(std::vector<uint8_t>& v, uint32_t x, int n) {
        for (int k = 0; k < n; ++k) v.push_back(uint8_t(x >> (8 * k)));
    }
    // A node is 8 bytes: the tag in the top 8 bits of the first word, the operand in the low 24,
    // then b. An operand above 0xFFFFFF would run into the tag.
    RawImage& Node(uint32_t tag, uint32_t operand, uint32_t b) {
        Le(nodes, tag << 24 | operand, 4);
        Le(nodes, b, 4);
        return *this;
    }
    // Packs two 16-bit halves, so B(5, 3) is 0x00050003. A low part above 0xFFFF would alter the
    // high one.
    static uint32_t B(uint32_t high, uint32_t low) { return high << 16 | low; }
    // Items and roots are parallel arrays: entry i of one belongs to entry i of the other, so they
    // must grow together.
    RawImage& Key(uint32_t item, uint32_t root) {
        Le(keyItems, item, 2);
        Le(keyRoots, root, 4);
        return *this;
    }
    // Call this after the last table change: the header points into the vectors, and a later
    // append may move their storage. Counts come from the byte sizes (8 per node, 4 or 2 per pool
    // entry), and an empty table becomes a null pointer.
    const DatabaseHeader& Header() {
        h = DatabaseHeader{};
        h.nodes = nodes.empty() ? nullptr : nodes.data();
        h.nodeCount = uint32_t(nodes.size() / 8);
        h.keyItems = keyItems.empty() ? nullptr : keyItems.data();
        h.keyRoots = keyRoots.empty() ? nullptr : keyRoots.data();
        h.keyCount = uint32_t(keyItems.size() / 2);
        h.pool32 = pool32.empty() ? nullptr : pool32.data();
        h.pool32Count = uint32_t(pool32.size() / 4);
        h.pool16 = pool16.empty() ? nullptr : pool16.data();
        h.pool16Count = uint32_t(pool16.size() / 2);
        h.bytePool = bytes.empty() ? nullptr : bytes.data();
        h.bytePoolSize = uint32_t(bytes.size());
        h.stringPool = strings.empty() ? nullptr : strings.data();
        h.stringPoolSize = uint32_t(strings.size());
        return h;
    }
};

// Only the returned number of faults matters here, so the callback ignores the details.
uint32_t Faults(const DatabaseHeader& h) {
    return CheckImage(h, [](const ImageFault&) {});
}

// The options in ints and strs steer the query to the broken node; with others it could take a
// different path and never meet the fault.
struct BrokenCase {
    const char* what;
    RawImage image;
    std::vector<int32_t> ints;
    std::vector<const char*> strs;
    int32_t code;  // of a query for item 5
};

std::vector<BrokenCase> BrokenImages() {
    using R = RawImage;
    std::vector<BrokenCase> c;
    auto add = [&](const char* what, RawImage img, int32_t code, std::vector<int32_t> ints = {0},
                   std::vector<const char*> strs = {}) {
        // Gives each image four pool bytes, so that a one-byte leaf at offset 0 is valid and the
        // case fails for the reason it names.
        img.bytes.resize(4, 1);
        c.push_back({what, std::move(img), std::move(ints), std::move(strs), code});
    };
    add("child index at the node count", R().Node(kSequence, 1, R::B(0, 1)).Key(5, 0), -1);
    // Two cases are announced from node 1, but only node 1 exists. Option value 1 does not match
    // 7, so the walk goes on to the absent node 2.
    add("case index at the node count",
        R().Node(kSwitchInt, 1, R::B(0, 2)).Node(kCaseEqual, 0, 7).Key(5, 0), -1, {1});
    add("target index at the node count",
        R().Node(kSwitchInt, 1, R::B(0, 1)).Node(kCaseDefault, 9, 0).Key(5, 0), -1);
    add("key root at the node count", R().Node(kLeafInt8, 0, R::B(5, 1)).Key(5, 1), -1);
    add("string node index at the node count",
        R().Node(kSwitchString, 1, R::B(0, 1)).Node(kCaseString, 0, 5).Key(5, 0), -1, {}, {"x"});
    // The second word of a string case is the index of its string node; 0 leads back to the switch
    // itself.
    add("string node that is not tag 1",
        R().Node(kSwitchString, 1, R::B(0, 1)).Node(kCaseString, 0, 0).Key(5, 0), -1, {}, {"x"});
    add("mask index at the node count", R().Node(kSwitchMasked, 1, R::B(0, 1)).Key(5, 0), -1);
    add("mask node of another tag",
        R().Node(kSwitchMasked, 1, R::B(0, 1)).Node(kCaseDefault, 0, 0).Key(5, 0), -1);
    // Offset 2 plus 3 elements ends at 5, past the four pool bytes.
    add("leaf outside its pool when copied", R().Node(kLeafInt8, 2, R::B(5, 3)).Key(5, 0), -1);
    add("16-bit leaf without a 16-bit pool", R().Node(kLeafInt16, 0, R::B(5, 1)).Key(5, 0), -1);
    add("tag 0", R().Node(0, 0, 0).Key(5, 0), -1);
    add("tag 22", R().Node(22, 0, 0).Key(5, 0), -1);
    add("case node evaluated as a node", R().Node(kCaseDefault, 0, 0).Key(5, 0), -1);
    add("mask evaluated as a node", R().Node(kMask, 0, 0).Key(5, 0), -1);
    add("leaf in a case list",
        R().Node(kSwitchInt, 1, R::B(0, 1)).Node(kLeafInt8, 0, R::B(5, 1)).Key(5, 0), -1);
    add("string case in a value switch",
        R().Node(kSwitchInt, 1, R::B(0, 1)).Node(kCaseString, 0, 0).Key(5, 0), -1);
    add("value case in a string switch",
        R().Node(kSwitchString, 1, R::B(0, 1)).Node(kCaseEqual, 0, 0).Key(5, 0), -1, {}, {"x"});
    // The nodes are all valid here; only the key index is short, as it holds item 5 alone.
    add("locale switch without 20495",
        R().Node(kSwitchLocale, 1, R::B(5, 1))
            .Node(kCaseDefault, 2, 0)
            .Node(kLeafInt8, 0, R::B(5, 1))
            .Key(5, 0),
        -1);
    // The only child of the sequence is the sequence itself, so the query has to end with -1
    // instead of recursing without limit.
    add("cycle", R().Node(kSequence, 0, R::B(0, 1)).Key(5, 0), -1);
    {
        RawImage r;
        r.Node(kSwitchInt, 1, R::B(0, 1))
            .Node(kCaseRange, 2, 0)
            .Node(kLeafInt8, 0, R::B(5, 1))
            .Key(5, 0);
        // A range case takes its low bound from entry i and its high bound from i + 1; with i = 0
        // and one entry, the second is absent.
        R::Le(r.pool32, 1, 4);  // entry i is the last of the pool: no high bound
        add("range bounds at the end of the pool", std::move(r), -1, {1});
    }
    {
        RawImage r;
        // The string node covers bytes 1 to 4 of a 3-byte pool. The option "bcd" agrees with the
        // two bytes that exist, so a comparison without a range check would read on past the end.
        r.Node(kSwitchString, 1, R::B(0, 1)).Node(kCaseString, 2, 3).Node(kLeafInt8, 0, R::B(5, 1));
        r.Node(kLeafBytes, 1, R::B(0, 4)).Key(5, 0);
        r.strings = {'a', 'b', 'c'};
        add("string node outside the string-match pool", std::move(r), -1, {}, {"bcd"});
    }
    return c;
}

TEST(BrokenImage, QueriesFailWithErrorAndTheRulesRejectThem) {
    for (BrokenCase& c : BrokenImages()) {
        // The header points into c.image, which is why the loop takes each case by reference and
        // keeps it alive during both checks.
        const DatabaseHeader& h = c.image.Header();
        Ctx ctx(c.ints, c.strs);
        EXPECT_EQ(Query(h, kRoot, 5, ctx.p()).code, c.code) << c.what;
        EXPECT_GT(Faults(h), 0u) << c.what;
    }
}

// Lookup only selects a leaf, and the size follows from its count: 3 elements of 4 bytes are 12.
// The pool is first needed when bytes are copied, and there 2 + 3 exceeds the 3 bytes present.
TEST(BrokenImage, PoolRangeIsCheckedAtCopyNotAtChoice) {
    RawImage r;
    r.Node(kLeafInt8, 2, RawImage::B(5, 3)).Key(5, 0);
    r.bytes = {1, 2, 3};
    const DatabaseHeader& h = r.Header();
    LeafWords leaf;
    EXPECT_EQ(LookupItem(h, 5, nullptr, &leaf), 0);
    uint32_t size = 0;
    EXPECT_EQ(CopyLeaf(h, nullptr, 0, nullptr, &size, leaf), 2);  // the size needs no pool
    EXPECT_EQ(size, 12u);
    uint8_t buf[12];
    // The marker 99 shows that a failed copy leaves the caller's size untouched.
    size = 99;
    EXPECT_EQ(CopyLeaf(h, nullptr, sizeof buf, buf, &size, leaf), -1);
    EXPECT_EQ(size, 99u);
}

TEST(BrokenImage, MissingTables) {
    RawImage none;
    Ctx ctx;
    EXPECT_EQ(Query(none.Header(), kRoot, 5, ctx.p()).code, -1);  // no key index
    RawImage noKey8;
    noKey8.Node(kSwitchPrinterData, 1, RawImage::B(2, 1)).Node(kCaseDefault, 2, 0);
    noKey8.Node(kLeafInt8, 0, RawImage::B(5, 1)).Key(5, 0);
    noKey8.bytes = {1};
    // Code 3 is an answer about the query, not a broken image: the rules find no fault in the same
    // tables.
    EXPECT_EQ(Query(noKey8.Header(), kRoot, 5, ctx.p()).code, 3);
    EXPECT_EQ(Faults(noKey8.Header()), 0u);
}

TEST(BrokenImage, ValidImagesPassTheRules) {
    RawImage r;
    r.Node(kSwitchInt, 1, RawImage::B(0, 2)).Node(kCaseEqual, 3, 1).Node(kCaseDefault, 4, 0);
    // Option value 1 matches the first case, whose target is node 3: one int8 at offset 0,
    // returned widened to the 32-bit word 9. The leaf with count 0 shows that an empty leaf is
    // legal.
    r.Node(kLeafInt8, 0, RawImage::B(5, 1)).Node(kLeafInt8, 0, RawImage::B(5, 0)).Key(5, 0);
    r.bytes = {9};
    EXPECT_EQ(Faults(r.Header()), 0u);
    Ctx one({1});
    Answer a = Query(r.Header(), kRoot, 5, one.p());
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.Words(), std::vector<int32_t>{9});
}

}  // namespace
}  // namespace qxtest

namespace qxtest {
namespace {

// Images that the rules accept are safe to query: random changes to the node table of a
// valid image either break a rule or leave an image every query answers with a code.
TEST(BrokenImage, AcceptedMutantsAnswerEveryQuery) {
    TextImage base(R"(
valuenames { 2: "ZelUI_CustomECPMode" }
item 4 = seq { switch int 0 { 1 2: int8 1  3..9: @5 int16 2 3  default: @6 wstr "x" } @4 uint8 4 }
item 5 6 = gated int 1 { gate 1 { @5 int32 7 } switch str 0 { "A": @6 bytes 01  default: @5 int8 2 } }
item 7 = switch int 0 mask 0xF0 { 0x10: computed 4  default: switch printerdata 2 { default: int8 3 } }
item 9 = switch locale { 1: int8 1 }
)");
    // A fixed seed makes each round repeatable, so the round number printed on failure is enough
    // to find the mutant again.
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    uint32_t accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        // Each round starts from the valid nodes and overwrites one to three bytes, so changes do
        // not pile up. Keys and pools stay those of the base image.
        std::vector<uint8_t> nodes = base.img.nodes;
        // The shifts skip the low bits of the generator, which repeat with short periods.
        for (int k = 0, n = 1 + int(next() % 3); k < n; ++k)
            nodes[(next() >> 8) % nodes.size()] = uint8_t(next() >> 16);
        DatabaseHeader h = base.h;
        h.nodes = nodes.data();
        if (Faults(h) != 0) continue;
        ++accepted;
        for (uint32_t item : {4u, 5u, 6u, 7u, 8u, 9u}) {
            for (int32_t opt : {0, 1, 3, 0x10}) {
                // Option 1 is set to 1 to open the gate of items 5 and 6. The varied option 0
                // reaches the cases for 1, for 3..9 and for 0x10 under the mask, as well as the
                // defaults.
                Ctx ctx = Ctx::Ints(60).Set(0, opt).Set(1, 1);
                ctx.strs = {"A"};
                // strs was assigned directly, so the context still has the old pointer and count
                // until this call.
                ctx.Sync();
                Answer a = Query(h, kRoot, item, ctx.p(), 64);
                EXPECT_TRUE(a.code >= -4 && a.code <= 3) << round;
            }
        }
    }
    // Without an accepted mutant the loop would have queried nothing and the test would pass
    // emptily.
    EXPECT_GT(accepted, 0u);
    RecordProperty("accepted", int(accepted));
}

}  // namespace
}  // namespace qxtest
