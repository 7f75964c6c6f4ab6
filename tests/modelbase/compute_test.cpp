// The computed driver items, called as the leaf copy calls them.
#include "mb_test_util.h"
#include "qxcore/modelbase_items.h"

namespace qxtest {
namespace {

// The image is built on the first call and kept for the rest of the run, so the returned reference
// stays valid. It names the printer value that the silent mode tests below store.
const DatabaseHeader& Image() {
    static TextImage img("valuenames { 154: \"ZelUI_SilentModeTime\" }\n");
    return img.h;
}

// Fills the buffer with 0xCC before the call, so bytes that the call leaves alone can be told from
// written ones. A negative size stands for a null buffer of length 0.
Answer Compute(uint32_t fn, const QueryContext* ctx, long bufferSize = 256) {
    Answer a;
    if (bufferSize >= 0) a.bytes.assign(size_t(bufferSize), 0xCC);
    a.code = ComputeItem(Image(), fn, ctx, bufferSize < 0 ? 0 : uint32_t(bufferSize),
                         bufferSize < 0 ? nullptr : a.bytes.data(), &a.size);
    return a;
}

std::vector<uint8_t> Head(const Answer& a, size_t n) {
    return {a.bytes.begin(), a.bytes.begin() + long(n)};
}

// Width and length are in hundredths of a millimetre: 21000 by 29700 is A4.
Ctx PaperCtx(int32_t w, int32_t l, int32_t mode) {
    Ctx c = Ctx::Ints(QX_DRV_INT_OPTIONS);
    c.Set(QX_OPT_USER_WIDTH, w).Set(QX_OPT_USER_LENGTH, l).Set(QX_OPT_MARGIN_MODE, mode);
    return c;
}

TEST(PageFormat, WorkedExamplesByteForByte) {
    Ctx a4 = PaperCtx(21000, 29700, 0);
    Answer a = Compute(1, a4.p());
    ASSERT_EQ(a.code, 0);
    EXPECT_EQ(a.size, 51u);
    // Head takes bytes of the buffer, not of the answer. The 52nd byte is one past the 51 of the
    // answer, and its 0xCC shows that nothing is written there.
    EXPECT_EQ(Head(a, 52), Bytes({0x1B, 0x28, 0x70, 0x2E, 0x00, 0x02, 0xAB, 0x00, 0x00, 0x01, 0xE0,
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x58, 0x00, 0x00, 0x00,
                                  0x50, 0x00, 0x00, 0x00, 0x46, 0x00, 0x00, 0x12, 0xC0, 0x00, 0x00,
                                  0x1A, 0xAB, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x13, 0x61, 0x00, 0x00, 0x1B, 0x68, 0xCC}));
    Ctx a5 = PaperCtx(14800, 21000, 5);
    Answer b = Compute(1, a5.p());
    ASSERT_EQ(b.code, 0);
    EXPECT_EQ(Head(b, 51),
              Bytes({0x1B, 0x28, 0x70, 0x2E, 0x00, 0x01, 0xF1, 0x00, 0x00, 0x01, 0x4E, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x02, 0x58, 0x00, 0x00, 0x00, 0x50, 0x00, 0x00, 0x00,
                     0x46, 0x00, 0x00, 0x0D, 0x08, 0x00, 0x00, 0x13, 0x61, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0D, 0xA9, 0x00, 0x00, 0x13, 0x61}));
}

TEST(PageFormat, WidthCapsAndPageLength) {
    Ctx letter = PaperCtx(21590, 27940, 0);
    Answer a = Compute(1, letter.p());
    ASSERT_EQ(a.code, 0);
    EXPECT_EQ(Head(a, 11),
              Bytes({0x1B, 0x28, 0x70, 0x2E, 0x00, 0x02, 0x82, 0x00, 0x00, 0x01, 0xE0}));
    // Letter is wider than A4, 21590 against 21000, yet these four bytes equal those of the A4
    // example above: the width has reached its limit.
    EXPECT_EQ(std::vector<uint8_t>(a.bytes.begin() + 27, a.bytes.begin() + 31),
              Bytes({0, 0, 0x12, 0xC0}));
    Ctx a4 = PaperCtx(21000, 29700, 0);
    // One byte too few: code 2 comes back, the size still tells the four bytes needed, and the
    // buffer keeps its fill.
    Answer small = Compute(4, a4.p(), 3);
    EXPECT_EQ(small.code, 2);
    EXPECT_EQ(small.size, 4u);
    EXPECT_EQ(small.bytes, std::vector<uint8_t>(3, 0xCC));
    Answer len = Compute(4, a4.p(), 4);
    EXPECT_EQ(len.code, 0);
    EXPECT_EQ(len.Words(), std::vector<int32_t>{7016});
}

// Function 8 gives the six figures of function 1's command in dots, also where the width is
// capped, the margins are left out and the length arithmetic wraps.
TEST(PageFormat, FiguresAreTheCommandsFields) {
    struct Case {
        int32_t w, l, mode;
    } cases[] = {{21000, 29700, 0}, {14800, 21000, 5}, {65535, 1000000, 0},    {680, 800, 0},
                 {30000, 800, 5},   {21590, 27940, 3}, {0x7FFFFFFF, -5000, 0}, {-1, 0x40000000, 0}};
    const auto be32 = [](const std::vector<uint8_t>& b, size_t at) {
        return int32_t(uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 |
                       uint32_t(b[at + 2]) << 8 | b[at + 3]);
    };
    for (const Case& c : cases) {
        Ctx ctx = PaperCtx(c.w, c.l, c.mode);
        Answer command = Compute(1, ctx.p());
        ASSERT_EQ(command.code, 0);
        Answer small = Compute(8, ctx.p(), 23);
        EXPECT_EQ(small.code, 2);
        EXPECT_EQ(small.size, 24u);
        Answer figures = Compute(8, ctx.p(), 24);
        ASSERT_EQ(figures.code, 0);
        EXPECT_EQ(figures.size, 24u);
        EXPECT_EQ(figures.Words(),
                  (std::vector<int32_t>{be32(command.bytes, 19), be32(command.bytes, 23),
                                        be32(command.bytes, 27), be32(command.bytes, 31),
                                        be32(command.bytes, 43), be32(command.bytes, 47)}))
            << c.w << " x " << c.l << " mode " << c.mode;
    }
}

// In mode 0 function 2 takes 680 from the width and stops at 20320: 21000 gives 20320, 21001 would
// give 20321 but is held, 20999 gives 20319. The length loses 800, so 29700 gives 28900 behind an
// offset of 300. Mode 5 keeps the full length with offset 0. Function 3 does not stop at 20320, as
// 21590 gives 20910.
TEST(PrintableArea, CapsAndMarginModes) {
    struct Case {
        uint32_t fn;
        int32_t w, l, mode;
        std::vector<int32_t> words;
    } cases[] = {
        {2, 21000, 29700, 0, {340, 20320, 300, 28900}},
        {2, 21001, 29700, 0, {340, 20320, 300, 28900}},
        {2, 20999, 29700, 0, {340, 20319, 300, 28900}},
        {2, 21000, 29700, 5, {340, 20320, 0, 29700}},
        {3, 21590, 27940, 0, {340, 20910, 300, 27140}},
        {3, 21590, 27940, 5, {340, 20910, 0, 27940}},
    };
    for (const Case& c : cases) {
        Ctx ctx = Ctx::Ints(QX_DRV_INT_OPTIONS);
        ctx.Set(QX_OPT_MARGIN_MODE, c.mode);
        ctx.Set(c.fn == 2 ? 29 : 25, c.w).Set(c.fn == 2 ? 30 : 26, c.l);
        Answer a = Compute(c.fn, ctx.p(), 16);
        EXPECT_EQ(a.code, 0);
        EXPECT_EQ(a.size, 16u);
        EXPECT_EQ(a.Words(), c.words) << c.fn << " " << c.w << " " << c.mode;
    }
}

TEST(ComputeItem, ChecksInOrder) {
    Ctx few = Ctx::Ints(52);
    Ctx noArray;
    noArray.q.intOptCount = 95;
    Ctx enough = Ctx::Ints(QX_DRV_INT_OPTIONS);
    Ctx eighty = Ctx::Ints(80);
    struct Case {
        uint32_t fn;
        const QueryContext* ctx;
        bool sizeOut;
        int32_t code;
    } cases[] = {
        {1, nullptr, true, -1},         {4, nullptr, true, -1},     {2, nullptr, true, -3},
        {3, nullptr, true, -3},         {6, nullptr, true, -1},     {7, nullptr, true, -3},
        {1, noArray.p(), true, -3},     {2, few.p(), true, -3},     {4, few.p(), true, -3},
        {6, eighty.p(), true, -3},      {1, enough.p(), false, -1}, {2, enough.p(), false, -1},
        {6, enough.p(), false, -1},     {0, enough.p(), true, 1},   {9, enough.p(), true, 1},
        {8, nullptr, true, -1},         {8, few.p(), true, -3},     {8, enough.p(), false, -1},
        {0x10004, enough.p(), true, 0},
    };
    for (const Case& c : cases) {
        uint8_t buf[128];
        uint32_t size = 0xDEADBEEF;
        int32_t r = ComputeItem(Image(), c.fn, c.ctx, sizeof buf, buf, c.sizeOut ? &size : nullptr);
        EXPECT_EQ(r, c.code) << c.fn;
        if (c.code == 1 || c.code < 0) {
            EXPECT_EQ(size, 0xDEADBEEFu) << c.fn;
        }
    }
}

// The block is 7 lead bytes, 36 characters of text, 14 digits and 8 closing characters, 65 in all.
// The digits change with the clock, so they are checked just for being digits.
TEST(SetTimeBlock, SizeAndLayout) {
    Answer small = Compute(5, nullptr, 64);
    EXPECT_EQ(small.code, 2);
    EXPECT_EQ(small.size, 65u);
    Answer a = Compute(5, nullptr, 65);
    ASSERT_EQ(a.code, 0);
    EXPECT_EQ(a.size, 65u);
    std::string text = a.Text();
    EXPECT_EQ(text.substr(0, 7), std::string("\x1B\x5B\x4B\x02\x00\x00\x1F", 7));
    EXPECT_EQ(text.substr(7, 36), "QXLSTART\nControlMode=Common\nSetTime=");
    for (size_t i = 43; i < 57; ++i) EXPECT_TRUE(text[i] >= '0' && text[i] <= '9') << i;
    EXPECT_EQ(text.substr(57), "\nQXLEND\n");
    EXPECT_EQ(text[64], '\n');
}

// In these rows flag 0x10 follows bit 22, 0x40 follows bit 21, and 0x01 is set when bits 20 and 22
// are equal: bit 20 alone gives 0x00, no bit at all gives 0x01.
TEST(ModeFlagsCommand, FlagTable) {
    struct Case {
        uint32_t bits;
        uint8_t flags;
    } cases[] = {
        {1u << 20 | 1u << 22, 0x11},
        {1u << 20, 0x00},
        {1u << 22, 0x10},
        {0, 0x01},
        {1u << 20 | 1u << 21 | 1u << 22, 0x51},
    };
    for (const Case& c : cases) {
        for (uint32_t bit23 : {0u, 1u}) {
            Ctx ctx = Ctx::Ints(QX_DRV_INT_OPTIONS);
            // Bit 23 shows up as byte 7 of the command and leaves the flags alone. Of the setting
            // 0x12345 just the low sixteen bits are sent, high byte first, as 23 45.
            ctx.Set(QX_OPT_MODE_FLAGS, int32_t(c.bits | bit23 << 23))
                .Set(QX_OPT_MODE_SETTING, 0x12345);
            Answer a = Compute(6, ctx.p(), 12);
            ASSERT_EQ(a.code, 0);
            EXPECT_EQ(a.size, 12u);
            EXPECT_EQ(Head(a, 12), Bytes({0x1B, 0x28, 0x24, 0x07, 0x00, 0x01, 0x00, int(bit23),
                                          0x23, 0x45, 0x00, c.flags}))
                << c.bits;
        }
    }
}

// Times are minutes after midnight, and both ends belong to the window. A start later than the end
// wraps round midnight: 1320 to 420 is 22:00 to 07:00, so 0 is quiet and 421 is not. Equal ends
// make an empty window, even at that very minute.
TEST(SilentModeBlock, QuietWindowExamples) {
    struct Case {
        uint32_t start, end, now;
        bool quiet;
    } cases[] = {
        {1320, 420, 23 * 60 + 30, true}, {1320, 420, 0, true},    {1320, 420, 420, true},
        {1320, 420, 1320, true},         {1320, 420, 421, false}, {1320, 420, 1319, false},
        {480, 1020, 480, true},          {480, 1020, 1020, true}, {480, 1020, 479, false},
        {480, 1020, 1021, false},        {600, 600, 600, false},  {600, 600, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InQuietWindow(c.start, c.end, c.now), c.quiet) << c.start << " " << c.now;
}

TEST(SilentModeBlock, BlocksByPrinterData) {
    // Both blocks are 56 bytes long: ON is one character shorter than OFF, and an extra line feed
    // makes up for it.
    const std::string off = std::string("\x1B\x5B\x4B\x02\x00\x00\x1F", 7) +
                            "QXLSTART\nControlMode=Common\nSetSilent=OFF\nQXLEND\n";
    const std::string on = std::string("\x1B\x5B\x4B\x02\x00\x00\x1F", 7) +
                           "QXLSTART\nControlMode=Common\nSetSilent=ON\n\nQXLEND\n";
    StoreDir store;
    // The stored word holds the end in its high half and the start in its low half: 0x059F is
    // 1439. A window of the whole day and one of no length make the result independent of the time
    // of the run.
    store.Write("AllDay", "ZelUI_SilentModeTime=0x059F0000\n");  // 0 to 1439: always quiet
    store.Write("Never", "ZelUI_SilentModeTime=0x02580258\n");   // 600 to 600: never
    store.Write("None", "");
    store.Write("TooLong", "ZelUI_SilentModeTime=hex:0000009F05\n");
    struct Case {
        const char16_t* printer;
        const std::string* block;
    } cases[] = {
        {u"AllDay", &on}, {u"Never", &off}, {u"None", &off}, {u"TooLong", &off}, {nullptr, &off}};
    for (const Case& c : cases) {
        void* handle = nullptr;
        if (c.printer) {
            ASSERT_TRUE(OpenPrinter(c.printer, &handle));
        }
        Ctx ctx;
        ctx.q.hPrinter = handle;
        Answer a = Compute(7, ctx.p(), 56);
        EXPECT_EQ(a.code, 0);
        EXPECT_EQ(a.size, 56u);
        EXPECT_EQ(a.Text(), *c.block);
        if (handle) platform::ClosePrinterHandle(handle);
    }
    Ctx ctx;
    Answer small = Compute(7, ctx.p(), 55);
    EXPECT_EQ(small.code, 2);
    EXPECT_EQ(small.size, 56u);
}

}  // namespace
}  // namespace qxtest
