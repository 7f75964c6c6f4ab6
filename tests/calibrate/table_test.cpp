// Tone-table patching of calibrated copies, read back from the files the call makes:
// chunk lookup, record chunks of each version, both tone-table layouts, and the built-in
// tables themselves.
#include <gtest/gtest.h>

#include "cal_support.h"

namespace qxtest {
namespace {

// What one calibrate call left behind, held by value so that a test can go on comparing after
// patch has returned and its directory object is gone.
struct Patched {
    int16_t code;
    // On success it names a file in the calibration directory; on failure the structured-chunk
    // test expects the source's own name, "Tab0.TBL".
    std::string resultName;
    Bytes copy;                   // the copy's bytes when the call succeeded
    std::set<std::string> files;  // what the calibration directory holds afterwards
};

// Calibrates `source` with `values` into a fresh directory.
Patched patch(const Bytes& source, Values values) {
    // Each call gets its own Scratch, so a copy made for one set of values can't be picked up by
    // the next call, even though the keys are the same default ones.
    Scratch dir;
    writeFile(dir.src() / "Tab0.TBL", source);
    CallResult r = calibrate(dir.src(), dir.cal(), Keys{}, values);
    Patched p{r.code, r.resultName, {}, visibleFiles(dir.cal())};
    // On any code but CAL_OK the copy stays empty, so callers check the code before they index
    // into it.
    if (r.code == CAL_OK) p.copy = readFile(dir.cal() / r.resultName);
    return p;
}

// A file with one record chunk naming `id`, and its tone-table chunk.
Bytes singleChunkFile(int16_t id, const Bytes& tones, std::vector<size_t>* at = nullptr) {
    // The builder reports data offsets in the order the chunks were added: at[0] is the record
    // chunk and at[1] the tone-table chunk. Tests that use at[1] rely on this order.
    TableFileBuilder b;
    b.records(1000, 0, {id});
    b.tones(id, tones);
    return b.build(at);
}

// Sample points of the key -3 tables (entries 32, 64, 128, 192, 255), by group and slot.
struct Samples {
    // at[k] is the expected entry at index kSamplePositions[k]; the two arrays have to stay in
    // step.
    int group, slot;
    uint16_t at[5];
};
// Slot 3 of groups 1204 to 1209 and all of group 1216 have no row, because their key -3 table is
// the plain 16 * i ramp and is compared whole instead. The plain-chunk test reads kSamples[2] as
// group 1200, slot 2, so the first rows must keep their places.
const Samples kSamples[] = {
    {1200, 0, {204, 436, 995, 1932, 4080}},   {1200, 1, {230, 485, 1079, 2012, 4080}},
    {1200, 2, {233, 485, 1072, 2031, 4080}},  {1200, 3, {320, 618, 1216, 1973, 4080}},
    {1201, 0, {263, 554, 1240, 2276, 4080}},  {1201, 1, {295, 617, 1360, 2398, 4080}},
    {1201, 2, {308, 616, 1295, 2304, 4080}},  {1201, 3, {325, 622, 1221, 1991, 4080}},
    {1202, 0, {266, 553, 1196, 2133, 4080}},  {1202, 1, {309, 622, 1307, 2232, 4080}},
    {1202, 2, {334, 663, 1340, 2214, 4080}},  {1202, 3, {329, 664, 1251, 2011, 4080}},
    {1204, 0, {307, 608, 1340, 2104, 4080}},  {1204, 1, {326, 634, 1407, 2162, 4080}},
    {1204, 2, {344, 683, 1481, 2261, 4080}},  {1206, 0, {427, 902, 1762, 2451, 4080}},
    {1206, 1, {403, 828, 1647, 2380, 4080}},  {1206, 2, {387, 782, 1600, 2350, 4080}},
    {1207, 0, {237, 478, 949, 1499, 3264}},   {1207, 1, {232, 462, 916, 1462, 3264}},
    {1207, 2, {239, 490, 1001, 1692, 3264}},  {1208, 0, {446, 976, 1945, 2832, 4080}},
    {1208, 1, {426, 908, 1856, 2744, 4080}},  {1208, 2, {443, 952, 1954, 2939, 4080}},
    {1209, 0, {485, 1024, 1921, 2697, 4080}}, {1209, 1, {479, 997, 1921, 2759, 4080}},
    {1209, 2, {487, 1010, 1922, 2793, 4080}},
};
const int kSamplePositions[] = {32, 64, 128, 192, 255};

// Values 3, 0, -3, 0 adjust slots 0 and 2 only. A table takes 512 bytes, so slot 2 starts 1024
// bytes into the chunk data.
TEST(TonePatch, PlainChunkTakesTheKeyTableOfEachAdjustedSlot) {
    std::vector<size_t> at;
    Bytes source = singleChunkFile(1200, plainToneChunk(4, 10), &at);
    Patched p = patch(source, {3, 0, -3, 0});
    ASSERT_EQ(p.code, CAL_OK);
    std::vector<uint16_t> t0 = getTable(p.copy, at[1]);
    std::vector<uint16_t> t2 = getTable(p.copy, at[1] + 1024);
    // These are nine tenths of the key -3 entries 0, 6, 12, 18, 24, 30, 36, 42, rounded: 10.8
    // gives 11 and 16.2 gives 16.
    EXPECT_EQ(std::vector<uint16_t>(t0.begin(), t0.begin() + 8),
              (std::vector<uint16_t>{0, 5, 11, 16, 22, 27, 32, 38}));
    // Derived from the first row of kSamples. 204 gives 183.6 and so 184; 995 gives 895.5, the
    // half that shows the rounding goes up, to 896.
    const uint16_t key3Slot0[] = {184, 392, 896, 1739, 3672};  // 0.9 x, rounded half up
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(t0[kSamplePositions[k]], key3Slot0[k]);
        EXPECT_EQ(t2[kSamplePositions[k]], kSamples[2].at[k]);
    }
    // Everything but tables 0 and 2 keeps its bytes.
    Bytes expected = p.copy;
    // The source's bytes go back over the two patched tables. If the result then equals the
    // source, the header, directories, other chunks and tables 1 and 3 were copied unchanged and
    // the length is the same.
    std::copy(source.begin() + at[1], source.begin() + at[1] + 512, expected.begin() + at[1]);
    std::copy(source.begin() + at[1] + 1024, source.begin() + at[1] + 1536,
              expected.begin() + at[1] + 1024);
    EXPECT_EQ(expected, source);
}

// The 72 built-in tables, read back from copies made with all values -3 and all values 3.
TEST(TonePatch, BuiltInTablesKeepTheirProperties) {
    // Nine groups with four slots and two keys each make the 72 tables. One record chunk names all
    // nine groups, so it is at[0] and the tone chunk of groups[g] is at[g + 1].
    const int groups[] = {1200, 1201, 1202, 1204, 1206, 1207, 1208, 1209, 1216};
    TableFileBuilder b;
    std::vector<int32_t> ids(std::begin(groups), std::end(groups));
    b.records(1000, 0, ids);
    for (int g : groups) b.tones(int16_t(g), plainToneChunk(4, 1));
    std::vector<size_t> at;
    Bytes source = b.build(&at);
    // Two calls are enough, since each one sets all four slots to the same key and so exposes half
    // of the tables.
    Patched minus = patch(source, {-3, -3, -3, -3});
    Patched plus = patch(source, {3, 3, 3, 3});
    ASSERT_EQ(minus.code, CAL_OK);
    ASSERT_EQ(plus.code, CAL_OK);
    std::vector<uint16_t> identity(256);
    for (int i = 0; i < 256; ++i) identity[i] = uint16_t(16 * i);
    for (size_t g = 0; g < 9; ++g) {
        int group = groups[g];
        // The groups fall into two families. In this one the key 3 table is 9/10 of the key -3
        // table; in the others it is about 15/17 of it, except in slot 3.
        bool nineTenths = group <= 1202 || group == 1216;
        for (int slot = 0; slot < 4; ++slot) {
            SCOPED_TRACE(std::to_string(group) + " slot " + std::to_string(slot));
            std::vector<uint16_t> m = getTable(minus.copy, at[g + 1] + 512 * slot);
            std::vector<uint16_t> p = getTable(plus.copy, at[g + 1] + 512 * slot);
            // Whatever the group, a table starts at 0 and never falls.
            for (const auto* t : {&m, &p}) {
                EXPECT_EQ((*t)[0], 0);
                EXPECT_TRUE(std::is_sorted(t->begin(), t->end()));
            }
            // Group 1216 has the ramp in all slots for key -3, but its key 3 tables are still
            // scaled by 9/10. Slot 3 of the 15/17 family is the ramp for both keys.
            bool identitySlot = group == 1216 || (!nineTenths && slot == 3);
            if (identitySlot) {
                EXPECT_EQ(m, identity);
            }
            for (const Samples& s : kSamples) {
                if (s.group != group || s.slot != slot) continue;
                for (int k = 0; k < 5; ++k) EXPECT_EQ(m[kSamplePositions[k]], s.at[k]);
            }
            for (int i = 0; i < 256; ++i) {
                if (nineTenths) {
                    // Integer form of p = 0.9 * m rounded half up, which keeps 10p - 9m above -5
                    // and at most 5. For m = 995, p is 896 and the error is 8960 - 8955 = 5, the
                    // allowed upper end; rounding down to 895 would give -5 and fail.
                    int error = 10 * p[i] - 9 * m[i];  // rounded half up
                    ASSERT_TRUE(error > -5 && error <= 5) << i;
                } else if (slot == 3) {
                    ASSERT_EQ(p[i], 16 * i);
                } else {
                    // Dividing by 17 shows the bound: p lies within 1 of 15/17 * m, with no
                    // rounding direction laid down.
                    ASSERT_LE(std::abs(17 * p[i] - 15 * m[i]), 17) << i;
                }
            }
            // The last entries follow from the same ratios. 4080 * 9/10 = 3672 and 4080 * 15/17 =
            // 3600. Slots 0 to 2 of group 1207 end lower, at 3264, and 3264 * 15/17 = 2880.
            int minusEnd = group == 1207 && slot < 3 ? 3264 : 4080;
            int plusEnd = nineTenths ? 3672 : slot == 3 ? 4080 : group == 1207 ? 2880 : 3600;
            EXPECT_EQ(m[255], minusEnd);
            EXPECT_EQ(p[255], plusEnd);
            if (group == 1200 && slot == 0) {
                EXPECT_EQ(std::vector<uint16_t>(m.begin(), m.begin() + 8),
                          (std::vector<uint16_t>{0, 6, 12, 18, 24, 30, 36, 42}));
            }
        }
    }
}

// Expected copies are built from the source by putting in the tables that a plain chunk of the
// same group receives, so this test ties the structured layout to the plain one and needs no table
// values of its own.
TEST(TonePatch, StructuredChunksByTheirItems) {
    // Only block items with this value are filled in. The "block outside the chunk" case gives
    // another value, which the builder writes as it stands.
    const uint32_t kOffset = 0xFFFFFFFFu;  // the builder fills in the block's offset
    struct Case {
        const char* what;
        std::vector<Item> items;
        std::vector<Block> blocks;
        int16_t code;
        // Failing cases leave this empty. So do cases without blocks that succeed, and there the
        // copy must equal the source.
        std::vector<int> key;  // per block: the key whose table it gets, 0 for unchanged
    };
    // Values 3, -3, 0, 3 for slots 0 to 3.
    const Case cases[] = {
        {"count, block, ignored, block",
         {{kCountTag, 2}, {kBlockTag, kOffset}, {kIgnoredTag, 5}, {kBlockTag, kOffset}},
         {{0}, {1}},
         CAL_OK,
         {3, -3}},
        {"neutral slot and later count",
         {{kCountTag, 1}, {kBlockTag, kOffset}, {kCountTag, 2}, {kBlockTag, kOffset}},
         {{2}, {3}},
         CAL_OK,
         {0, 3}},
        {"count 0", {{kCountTag, 0}}, {}, CAL_OK, {}},
        {"negative count", {{kCountTag, 0xFFFFFFFFu}, {kIgnoredTag, 0}}, {}, CAL_OK, {}},
        {"no count at all", {{kIgnoredTag, 0}}, {}, CAL_OK, {}},
        {"block before count", {{kBlockTag, kOffset}, {kCountTag, 1}}, {{0}}, CAL_ERR_FILE, {}},
        {"block after a negative count",
         {{kCountTag, 0xFFFFFFFFu}, {kBlockTag, kOffset}},
         {{0}},
         CAL_ERR_FILE,
         {}},
        {"more blocks than the count",
         {{kCountTag, 1}, {kBlockTag, kOffset}, {kBlockTag, kOffset}},
         {{0}, {1}},
         CAL_ERR_FILE,
         {}},
        {"count 8", {{kCountTag, 8}}, {}, CAL_ERR_FILE, {}},
        {"unknown item kind", {{kCountTag, 1}, {0x11000000u, 0}}, {}, CAL_ERR_FILE, {}},
        {"128-entry array",
         {{kCountTag, 1}, {kBlockTag, kOffset}},
         {{0, 0xF8000010u, 0x44000080u}},
         CAL_ERR_FILE,
         {}},
        {"slot item of another kind",
         {{kCountTag, 1}, {kBlockTag, kOffset}},
         {{0, 0xDC000010u}},
         CAL_ERR_FILE,
         {}},
        // Not defined by the layout: fewer blocks than announced, a block or table outside
        // the chunk data. Each is a layout error.
        {"fewer blocks than the count",
         {{kCountTag, 2}, {kBlockTag, kOffset}},
         {{0}},
         CAL_ERR_FILE,
         {}},
        {"block outside the chunk",
         {{kCountTag, 1}, {kBlockTag, 0x7FFFFFF0u}},
         {{0}},
         CAL_ERR_FILE,
         {}},
    };
    // Slots 0 and 1 get opposite keys, so a mix-up of slots shows in the first case. Slot 2 is 0,
    // which must leave its block unchanged although the block is well formed.
    Values values{3, -3, 0, 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<size_t> at;
        Bytes source = singleChunkFile(1201, structuredToneChunk(c.items, c.blocks), &at);
        Patched p = patch(source, values);
        ASSERT_EQ(p.code, c.code);
        // A layout error leaves no visible file behind, not even a partly patched one, and the
        // call hands back the source's name.
        if (c.code != CAL_OK) {
            EXPECT_EQ(p.resultName, "Tab0.TBL");
            EXPECT_EQ(p.files, std::set<std::string>{});
            continue;
        }
        Bytes expected = source;
        for (size_t k = 0; k < c.key.size(); ++k) {
            // With 4 items, the first table is at 16 + 32 + 64 = 112 in the chunk data and the
            // second 576 bytes further on, at 688.
            size_t table = at[1] + structuredTableAt(c.items.size(), k);
            if (c.key[k] == 0) continue;
            // The key's table for the block's slot, from a plain chunk of the same group.
            std::vector<size_t> plainAt;
            // Only the block's slot gets a key, so the plain copy holds the wanted table at 512 *
            // slot. What the plain chunk held before doesn't matter, because patching replaces the
            // whole table.
            Values one{0, 0, 0, 0};
            one[c.blocks[k].slot] = int16_t(c.key[k]);
            Patched plain = patch(singleChunkFile(1201, plainToneChunk(4, 1), &plainAt), one);
            putTable(expected, table, getTable(plain.copy, plainAt[1] + 512 * c.blocks[k].slot));
        }
        // Comparing the whole file also catches changes to items, slot fields and descriptors
        // around the tables.
        EXPECT_EQ(p.copy, expected);
    }
}

TEST(TonePatch, RecordChunksOfEachVersionNameTheirTables) {
    TableFileBuilder b;
    b.records(1000, 0, {1200});
    b.records(1009, 1, {1201, 1200});
    b.records(1102, 2, {1202});
    b.records(1128, 3, {1204});  // another version: names nothing
    b.records(1019, 0, {1206});  // 19 is not among the scanned numbers
    for (int16_t id : {1200, 1201, 1202, 1204, 1206}) b.tones(id, plainToneChunk(4, 1));
    std::vector<size_t> at;
    Bytes source = b.build(&at);
    Patched p = patch(source, {-3, 0, 0, 0});
    ASSERT_EQ(p.code, CAL_OK);
    // Five record chunks are added before the tone chunks, so at[5] is the data of tone chunk
    // 1200. Adding a record chunk above means raising this number.
    const size_t firstTone = 5;
    for (size_t k = 0; k < 5; ++k) {
        // 1200, 1201 and 1202 are named by records of versions 0, 1 and 2. 1204 and 1206 are
        // present in the file but must stay as they were.
        bool named = k < 3;
        std::vector<uint16_t> t = getTable(p.copy, at[firstTone + k]);
        EXPECT_EQ(t != getTable(source, at[firstTone + k]), named) << "chunk " << k;
        // Only slot 0 has a value, so the table of slot 1 must be unchanged even in the chunks
        // that are named.
        EXPECT_EQ(getTable(p.copy, at[firstTone + k] + 512),
                  getTable(source, at[firstTone + k] + 512));
    }
}

TEST(TonePatch, ChunkLookupAndFailuresOfThePass) {
    struct Case {
        const char* what;
        std::function<Bytes()> build;
        int16_t code;
    };
    auto records = [](TableFileBuilder& b, std::vector<int32_t> ids) { b.records(1000, 0, ids); };
    // A file whose record chunk names `count` distinct tone tables without a built-in group.
    auto manyTables = [&](int count) {
        TableFileBuilder b;
        std::vector<int32_t> ids;
        for (int i = 0; i < count; ++i) {
            // Numbers from 2000 up have no built-in tables, so a 4-byte chunk will do: these cases
            // test how many distinct tables may be named, and 255 is the most that passes.
            ids.push_back(2000 + i);
            b.tones(int16_t(2000 + i), Bytes(4));
        }
        records(b, ids);
        return b.build();
    };
    const Case cases[] = {
        {"referenced chunk missing",
         [&] {
             TableFileBuilder b;
             records(b, {1200});
             b.tones(1201, plainToneChunk(4, 1));
             return b.build();
         },
         CAL_ERR_FILE},
        {"referenced chunk only under the other kind",
         [&] {
             TableFileBuilder b;
             records(b, {1200});
             // The entry sits in the tone directory but states the record kind, so being listed in
             // the right directory is not enough for a chunk to be found.
             b.chunk(kToneKind, 1200, plainToneChunk(4, 1), kRecordKind);
             return b.build();
         },
         CAL_ERR_FILE},
        {"no group: rewritten unchanged",
         [&] {
             // 1203 lies between the built-in groups 1202 and 1204, and 1300 has only two bytes of
             // data. Success with an equal copy shows that neither is patched nor checked for
             // size.
             TableFileBuilder b;
             records(b, {1203, 1300});
             b.tones(1203, plainToneChunk(4, 1));
             b.tones(1300, Bytes(2));
             return b.build();
         },
         CAL_OK},
        {"plain chunk shorter than its tables",
         [&] {
             TableFileBuilder b;
             records(b, {1200});
             // Three tables are 1536 bytes, while the four adjusted slots need 2048.
             b.tones(1200, plainToneChunk(3, 1));
             return b.build();
         },
         CAL_ERR_FILE},
        {"record count beyond the chunk data",
         [&] {
             TableFileBuilder b;
             // The count says 2, but there is data for one version 1 record: 12 + 296 = 308 bytes
             // where 604 would be needed.
             b.chunk(kRecordKind, 1000, recordChunk(1, {1200}, 2));
             b.tones(1200, plainToneChunk(4, 1));
             return b.build();
         },
         CAL_ERR_FILE},
        {"255 tone tables", [&] { return manyTables(255); }, CAL_OK},
        {"256 tone tables", [&] { return manyTables(256); }, CAL_ERR_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes source = c.build();
        // All four slots have a key, so a source that comes back unchanged can't be explained by
        // neutral values.
        Patched p = patch(source, {3, 3, 3, 3});
        EXPECT_EQ(p.code, c.code);
        if (c.code == CAL_OK) {
            EXPECT_EQ(p.copy, source);
        }
        if (c.code != CAL_OK) {
            EXPECT_EQ(p.files, std::set<std::string>{});
        }
    }
}

TEST(TonePatch, FirstOfTwoDirectoryEntriesIsPatched) {
    TableFileBuilder b;
    b.records(1000, 0, {1200});
    b.tones(1200, plainToneChunk(4, 1));
    b.tones(1200, plainToneChunk(4, 2));
    std::vector<size_t> at;
    Bytes source = b.build(&at);
    Patched p = patch(source, {-3, 0, 0, 0});
    ASSERT_EQ(p.code, CAL_OK);
    // The key -3 table ends at 4080; the unpatched pattern with seed 1 ends at 256 + 255 * 7 + 3 =
    // 2044.
    EXPECT_EQ(getTable(p.copy, at[1])[255], 4080);
    // The second chunk 1200 was added last, so its data runs to the end of the file and this
    // covers all of it.
    EXPECT_EQ(Bytes(p.copy.begin() + at[2], p.copy.end()),
              Bytes(source.begin() + at[2], source.end()));
}

// Each case calibrates twice with the same keys and values and changes only the source's
// identification text in between. Whether the first copy survives tells if it was reused.
TEST(TonePatch, IdentificationTextsDecideReuse) {
    struct Case {
        std::string first, second;
        bool reused;
    };
    // The changed text below keeps 35 of these characters and adds five others, so both are 40
    // long and differ only past the 31st.
    const std::string longText(40, 'x');
    const Case cases[] = {
        {"", "", true},
        {"same", "same", true},
        {"same", "Same", false},
        {longText, longText, true},
        // Texts longer than 31 characters are compared whole.
        {longText, longText.substr(0, 35) + "yyyyy", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + " / " + c.second);
        Scratch dir;
        writeFile(dir.src() / "Tab0.TBL", standardSource(c.first));
        ASSERT_EQ(calibrate(dir.src(), dir.cal(), Keys{}, {0, 0, 0, 0}).code, CAL_OK);
        Bytes marked = readFile(dir.cal() / "tab1.tbl");
        // Flipping one bit at the end marks the copy. Without the mark, a reused copy and a
        // rewritten one would look the same when both sources are equal.
        marked.back() ^= 1;
        writeFile(dir.cal() / "tab1.tbl", marked);
        Bytes second = standardSource(c.second);
        writeFile(dir.src() / "Tab0.TBL", second);
        ASSERT_EQ(calibrate(dir.src(), dir.cal(), Keys{}, {0, 0, 0, 0}).code, CAL_OK);
        // With all values 0 nothing is patched, so a rewritten tab1.tbl equals the second source
        // byte for byte, while a reused one still carries the mark.
        EXPECT_EQ(readFile(dir.cal() / "tab1.tbl"), c.reused ? marked : second);
    }
}

}  // namespace
}  // namespace qxtest
