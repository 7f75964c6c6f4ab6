// The paper-size tree: sizes, printable areas, margins, lengths in dots, the
// borderless records, the stored page-format commands (seen in the page set-up
// item 4121) and the computed leaves of the user-defined size.
#include <gtest/gtest.h>

#include "drv_tables.h"
#include "qxcore/modelbase_items.h"

namespace qxtest {
namespace {

Ctx PaperCtx(int code, int margin, int bl) {
    return Ctx::Drv()
        .i(QX_OPT_SOURCE, 1)
        .i(QX_OPT_PAPER, code)
        .i(QX_OPT_MARGIN_MODE, margin)
        .i(QX_OPT_BORDERLESS, bl);
}

TEST(PaperTree, SizeAreaMarginsAndDotsOfEveryCode) {
    for (const auto& p : Papers()) {
        for (int margin : {0, 3, 5})
            for (int bl : {0, 1}) {
                SCOPED_TRACE("code " + std::to_string(p.code) + " margin " +
                             std::to_string(margin) + " borderless " + std::to_string(bl));
                Ctx c = PaperCtx(p.code, margin, bl);
                EXPECT_EQ(Ask(Db::Drv, QX_DRV_PAPER_SIZE, c), Ok(I32({p.width, p.length})));
                EXPECT_EQ(Ask(Db::Drv, QX_DRV_USER_SIZE_AREA, c), Rc(1));
                if (!p.printable) {
                    EXPECT_EQ(Ask(Db::Drv, QX_DRV_PRINTABLE_AREA, c), Rc(1));
                    EXPECT_EQ(Ask(Db::Drv, QX_DRV_MARGINS, c), Rc(1));
                    EXPECT_EQ(Ask(Db::Drv, QX_DRV_PAGE_LENGTH_DOTS, c), Rc(1));
                    EXPECT_EQ(Ask(Db::Drv, 4176, c), Rc(1));
                    continue;
                }
                if (margin == 5) {
                    EXPECT_EQ(Ask(Db::Drv, QX_DRV_PRINTABLE_AREA, c),
                              Ok(I32({p.printW, p.length})));
                    EXPECT_EQ(Ask(Db::Drv, QX_DRV_MARGINS, c), Ok(I32({0, 340})));
                    EXPECT_EQ(Ask(Db::Drv, QX_DRV_PAGE_LENGTH_DOTS, c), Ok(I32({p.dots5})));
                    EXPECT_EQ(Ask(Db::Drv, 4176, c), Rc(1));
                } else if (bl == 1 && p.borderless) {
                    EXPECT_EQ(Ask(Db::Drv, QX_DRV_PRINTABLE_AREA, c), Ok(I32({p.width, p.length})));
                    EXPECT_EQ(Ask(Db::Drv, QX_DRV_MARGINS, c), Ok(I32({0, 0})));
                    EXPECT_EQ(Ask(Db::Drv, QX_DRV_PAGE_LENGTH_DOTS, c), Rc(1));
                } else {
                    // Sizes without a borderless variant keep their bordered area.
                    if (bl == 0 || !p.borderless) {
                        EXPECT_EQ(Ask(Db::Drv, QX_DRV_PRINTABLE_AREA, c),
                                  Ok(I32({p.printW, p.printL})));
                        EXPECT_EQ(Ask(Db::Drv, QX_DRV_MARGINS, c), Ok(I32({p.top, p.left})));
                    }
                    EXPECT_EQ(Ask(Db::Drv, QX_DRV_PAGE_LENGTH_DOTS, c), Rc(1));
                    if (bl == 0) {
                        EXPECT_EQ(Ask(Db::Drv, 4176, c), Rc(1));
                    }
                }
            }
    }
}

TEST(PaperTree, BorderlessRecords) {
    struct Row {
        int code;
        std::vector<int32_t> values;
    };
    const Row rows[] = {
        {9, {1, -200, -200, 21500, 30400, 200, 200, 20500, 29000}},
        {1, {1, -200, -200, 22090, 28640, 200, 200, 21090, 27240}},
        {280, {1, -200, -200, 10660, 15940, 200, 200, 9660, 14540}},
    };
    for (const auto& r : rows) {
        Ctx c = PaperCtx(r.code, 0, 1);
        EXPECT_EQ(Ask(Db::Drv, 4176, c), Ok(I32(r.values))) << r.code;
        Ctx m5 = PaperCtx(r.code, 5, 1);
        EXPECT_EQ(Ask(Db::Drv, 4176, m5), Rc(1)) << r.code;
        Ctx bordered = PaperCtx(r.code, 0, 0);
        EXPECT_EQ(Ask(Db::Drv, 4176, bordered), Rc(1)) << r.code;
    }
    for (int code : {11, 13, 5, 20, 27, 8, 256}) {
        Ctx c = PaperCtx(code, 0, 1);
        EXPECT_EQ(Ask(Db::Drv, 4176, c), Rc(1)) << code;
    }
}

TEST(PaperTree, UnknownCodeHasNoValue) {
    for (int code : {0, 2, 10, 255, 258, 281, -9}) {
        Ctx c = PaperCtx(code, 0, 0);
        for (int item : {4097, 4098, 4099, 4100, 4147, 4176}) {
            EXPECT_EQ(Ask(Db::Drv, item, c), Rc(1)) << "code " << code << " item " << item;
        }
    }
}

TEST(PaperTree, WalkOrderDecidesWhichOptionsAreNeeded) {
    // The size leaf stands before the switch on the margin mode.
    Ctx size = Ctx::Drv().ints(29).i(QX_OPT_PAPER, 9);
    EXPECT_EQ(Ask(Db::Drv, QX_DRV_PAPER_SIZE, size), Ok(I32({21000, 29700})));
    Ctx noMargin = Ctx::Drv().ints(52).i(QX_OPT_PAPER, 9);
    EXPECT_EQ(Ask(Db::Drv, QX_DRV_PRINTABLE_AREA, noMargin), Rc(-3));
    EXPECT_EQ(Ask(Db::Drv, QX_DRV_USER_SIZE_AREA, noMargin), Rc(-3));
    Ctx margin5 = Ctx::Drv().ints(53).i(QX_OPT_PAPER, 9).i(QX_OPT_MARGIN_MODE, 5);
    EXPECT_EQ(Ask(Db::Drv, QX_DRV_PRINTABLE_AREA, margin5), Ok(I32({20320, 29700})));
    Ctx full = Ctx::Drv().ints(82).i(QX_OPT_PAPER, 9);
    EXPECT_EQ(Ask(Db::Drv, QX_DRV_USER_SIZE_AREA, full), Rc(1));
    // The paper-size code itself is read at the first gate.
    Ctx noCode = Ctx::Drv().ints(28);
    EXPECT_EQ(Ask(Db::Drv, QX_DRV_PAPER_SIZE, noCode), Rc(-3));
    // A size that can be named but not printed: its size only, from an unsigned leaf.
    Ctx tabloid = Ctx::Drv().i(QX_OPT_PAPER, 3);
    EXPECT_EQ(Ask(Db::Drv, QX_DRV_PAPER_SIZE, tabloid), Ok(I32({27940, 43180})));
    EXPECT_EQ(Ask(Db::Drv, QX_DRV_PRINTABLE_AREA, tabloid), Rc(1));
    EXPECT_EQ(Ask(Db::Drv, QX_DRV_MARGINS, tabloid), Rc(1));
}

TEST(PaperTree, UserDefinedSizeIsComputed) {
    // Printable-area record (function 2): left 340, width capped at 20320 above 21000.
    struct Row {
        int w, l, margin;
        std::vector<int32_t> area;
    };
    const Row rows[] = {
        {21000, 29700, 0, {340, 20320, 300, 28900}},
        {21001, 29700, 0, {340, 20320, 300, 28900}},
        {20999, 29700, 0, {340, 20319, 300, 28900}},
        {14800, 21000, 5, {340, 14120, 0, 21000}},
    };
    for (const auto& r : rows) {
        Ctx c = PaperCtx(256, r.margin, 0).i(QX_OPT_USER_WIDTH, r.w).i(QX_OPT_USER_LENGTH, r.l);
        EXPECT_EQ(Ask(Db::Drv, QX_DRV_USER_SIZE_AREA, c), Ok(I32(r.area))) << r.w;
        for (int item : {4097, 4098, 4099, 4176}) EXPECT_EQ(Ask(Db::Drv, item, c), Rc(1)) << item;
    }
    // Length in dots (function 4) in every margin mode.
    for (int margin : {0, 5}) {
        Ctx c = PaperCtx(256, margin, 0).i(QX_OPT_USER_WIDTH, 21000).i(QX_OPT_USER_LENGTH, 29700);
        EXPECT_EQ(Ask(Db::Drv, QX_DRV_PAGE_LENGTH_DOTS, c), Ok(I32({7016}))) << margin;
    }
}

TEST(PaperTree, SecondPairPrintableArea) {
    // Item 4146 is computed for every context from options 25 and 26, without a cap.
    Ctx c = Ctx::Drv().i(QX_OPT_PAIR_WIDTH, 21590).i(QX_OPT_PAIR_LENGTH, 27940).i(QX_OPT_PAPER, 5);
    EXPECT_EQ(Ask(Db::Drv, QX_DRV_SIZE_PAIR, c), Ok(I32({340, 20910, 300, 27140})));
    Ctx m5 = Ctx::Drv()
                 .i(QX_OPT_PAIR_WIDTH, 10000)
                 .i(QX_OPT_PAIR_LENGTH, 15000)
                 .i(QX_OPT_MARGIN_MODE, 5);
    EXPECT_EQ(Ask(Db::Drv, QX_DRV_SIZE_PAIR, m5), Ok(I32({340, 9320, 0, 15000})));
}

// Item 4121 with a plain-paper mode: ESC ( b, the mode block, the page format,
// ESC ( l with the margin-mode byte.
Bytes PageSetup(const Bytes& pageFormat, int margin) {
    Mode m;  // plain paper, quality 4, colour 1: the same block with and without borderless
    m.res = 600;
    m.c = Hex("30 00 01");
    m.form = 2;
    return Hex("1B 28 62 01 00 01") + ModeBlock(m) + pageFormat + Hex("1B 28 6C 02 00 34") +
           Bytes{static_cast<uint8_t>(margin == 5 ? 0x0B : 0x00)};
}

TEST(PaperTree, StoredPageFormatCommands) {
    for (const auto& f : PageFormats()) {
        int margin = f.variant == 5 ? 5 : 0;
        int bl = f.variant == 1 ? 1 : 0;
        Ctx c = ModeCtx(1, bl, 4, 1, 0, f.code, margin);
        EXPECT_EQ(Ask(Db::Drv, QX_DRV_PAGE_SETUP, c), Ok(PageSetup(PageFormatBytes(f), margin)))
            << "code " << f.code << " variant " << f.variant;
    }
    // Sizes without a borderless command use their first variant when borderless
    // is asked for; in margin mode 5 the borderless choice changes nothing.
    for (int code : {11, 13, 5, 20, 27}) {
        Ctx c = ModeCtx(1, 1, 4, 1, 0, code, 0);
        EXPECT_EQ(Ask(Db::Drv, QX_DRV_PAGE_SETUP, c),
                  Ok(PageSetup(StoredPageFormat(code, 0, 0), 0)))
            << code;
    }
    for (int code : {9, 1, 280}) {
        Ctx c = ModeCtx(1, 1, 4, 1, 0, code, 5);
        EXPECT_EQ(Ask(Db::Drv, QX_DRV_PAGE_SETUP, c),
                  Ok(PageSetup(StoredPageFormat(code, 5, 0), 5)))
            << code;
    }
}

TEST(PaperTree, StoredCommandsMatchTheComputedOneWhereTheyShould) {
    // In margin mode 5, and for A4, A5, B5 and 4 x 6 also otherwise, the stored
    // command is what the user-defined size computes from the same width and length.
    for (const auto& p : Papers()) {
        if (!p.printable) continue;
        for (int margin : {0, 5}) {
            bool same = margin == 5 || p.code == 9 || p.code == 11 || p.code == 13 || p.code == 280;
            Ctx stored = ModeCtx(1, 0, 4, 1, 0, p.code, margin);
            Ctx computed = ModeCtx(1, 0, 4, 1, 0, 256, margin)
                               .i(QX_OPT_USER_WIDTH, p.width)
                               .i(QX_OPT_USER_LENGTH, p.length);
            Answer a = Ask(Db::Drv, QX_DRV_PAGE_SETUP, stored),
                   b = Ask(Db::Drv, QX_DRV_PAGE_SETUP, computed);
            ASSERT_EQ(a.rc, 0);
            ASSERT_EQ(b.rc, 0);
            EXPECT_EQ(a == b, same) << "code " << p.code << " margin " << margin;
        }
    }
}

// Item 4181 holds the figures of the page-format command that the page set-up carries, in
// every margin mode and borderless choice; sizes that cannot be printed have none.
TEST(PaperTree, PageFormatFiguresAreThoseOfTheCommand) {
    for (const auto& p : Papers()) {
        for (int margin : {0, 5})
            for (int bl : {0, 1}) {
                Ctx c = ModeCtx(1, bl, 4, 1, 0, p.code, margin);
                const int variant = margin == 5 ? 5 : bl;
                const PageFormat* f = nullptr;
                for (const auto& g : PageFormats())
                    if (g.code == p.code && (!f || g.variant == variant)) f = &g;
                EXPECT_EQ(Ask(Db::Drv, QX_DRV_PAGE_FORMAT_DOTS, c),
                          f ? Ok(I32({f->left, f->top, f->printW, f->printL, f->paperW, f->paperL}))
                            : Rc(1))
                    << "code " << p.code << " margin " << margin << " borderless " << bl;
            }
    }
    Ctx a4 = PaperCtx(256, 0, 0).i(QX_OPT_USER_WIDTH, 21000).i(QX_OPT_USER_LENGTH, 29700);
    EXPECT_EQ(Ask(Db::Drv, QX_DRV_PAGE_FORMAT_DOTS, a4), Ok(I32({80, 70, 4800, 6827, 4961, 7016})));
    Ctx a5 = PaperCtx(256, 5, 0).i(QX_OPT_USER_WIDTH, 14800).i(QX_OPT_USER_LENGTH, 21000);
    EXPECT_EQ(Ask(Db::Drv, QX_DRV_PAGE_FORMAT_DOTS, a5), Ok(I32({80, 70, 3336, 4961, 3497, 4961})));
}

TEST(PaperTree, UserDefinedSizePageFormatIsComputed) {
    Ctx a4 =
        ModeCtx(1, 0, 4, 1, 0, 256, 0).i(QX_OPT_USER_WIDTH, 21000).i(QX_OPT_USER_LENGTH, 29700);
    Bytes cmd = Hex(
        "1B 28 70 2E 00 02 AB 00 00 01 E0 00 00 00 00 00 00 02 58 00 00 00 50 00 00 00 46 00 00 12 "
        "C0 00 00 1A AB 00 00 00 00 00 00 00 00 00 00 13 61 00 00 1B 68");
    EXPECT_EQ(Ask(Db::Drv, QX_DRV_PAGE_SETUP, a4), Ok(PageSetup(cmd, 0)));
    Ctx a5 =
        ModeCtx(1, 0, 4, 1, 0, 256, 5).i(QX_OPT_USER_WIDTH, 14800).i(QX_OPT_USER_LENGTH, 21000);
    Bytes cmd5 = Hex(
        "1B 28 70 2E 00 01 F1 00 00 01 4E 00 00 00 00 00 00 02 58 00 00 00 50 00 00 00 46 00 00 0D "
        "08 00 00 13 61 00 00 00 00 00 00 00 00 00 00 0D A9 00 00 13 61");
    EXPECT_EQ(Ask(Db::Drv, QX_DRV_PAGE_SETUP, a5), Ok(PageSetup(cmd5, 5)));
}

TEST(PaperTree, NamedOnlySizesHaveNoPageFormat) {
    // No page-format part: the set-up goes on without it.
    Ctx c = ModeCtx(1, 0, 4, 1, 0, 3, 0);
    Mode m;
    m.res = 600;
    m.c = Hex("30 00 01");
    m.form = 2;
    EXPECT_EQ(Ask(Db::Drv, QX_DRV_PAGE_SETUP, c),
              Ok(Hex("1B 28 62 01 00 01") + ModeBlock(m) + Hex("1B 28 6C 02 00 34 00")));
}

}  // namespace
}  // namespace qxtest
