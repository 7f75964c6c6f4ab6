// Root database: its constant items, the companion file names, the
// printer-data value names of item 8 and the status keys of item 18.
#include <gtest/gtest.h>

#include <cctype>

#include "support.h"

namespace qxtest {
namespace {

// One item number with its whole expected answer, both return code and bytes.
struct Const {
    int item;
    Answer expected;
};

TEST(Root, ConstantItems) {
    const Const rows[] = {
        {2, Ok(Wide("1.52"))}, {4, Ok(I32({1}))},     {5, Ok(I32({103}))},    {6, Ok(I32({104}))},
        {7, Ok(I32({102}))},   {9, Ok(I32({0}))},     {12, Ok(I32({1}))},     {13, Ok(I32({0}))},
        {14, Ok(I32({14}))},   {15, Ok(I32({1}))},    {17, Ok(I32({17603}))}, {21, Ok(I32({1}))},
        {22, Ok(I32({1}))},    {23, Ok(I32({3, 1}))}, {31, Ok(I32({0}))},     {33, Ok(I32({1}))},
        {34, Ok(I32({0}))},    {36, Ok(I32({1}))},    {44, Ok(I32({14844}))},
    };
    for (const auto& r : rows) {
        // A new context for each row keeps the items independent of one another.
        Ctx ctx = Ctx::Root();
        EXPECT_EQ(Ask(Db::Root, r.item, ctx), r.expected) << "item " << r.item;
    }
}

// Companion files and display names: wide texts of the stated length
// (terminator included); file names carry the stated extension and fit the
// 8.3 form.
struct Named {
    Db db;
    int item;
    // Counted in wide characters with the terminator. A file name with a count of 12 has a stem of
    // seven letters, and 13 gives eight, the most that 8.3 allows.
    size_t count;
    const char* ext;  // null for a display name
};

// The entries span three databases, so each carries its own Db, from which the test builds the
// matching context. The texts themselves are not listed, only their shape.
const Named kNamed[] = {
    {Db::Root, 3, 12, "dll"},   {Db::Root, 10, 12, "exe"},   {Db::Root, 11, 12, "hlp"},
    {Db::Root, 16, 12, "hlp"},  {Db::Root, 19, 12, "dll"},   {Db::Root, 20, 12, "dll"},
    {Db::Root, 24, 12, "dll"},  {Db::Root, 25, 30, nullptr}, {Db::Root, 26, 12, "smr"},
    {Db::Root, 27, 12, "exe"},  {Db::Root, 28, 18, nullptr}, {Db::Root, 29, 12, "ini"},
    {Db::Root, 30, 13, "dll"},  {Db::Root, 35, 28, nullptr}, {Db::Root, 37, 12, "exe"},
    {Db::Root, 38, 12, "dll"},  {Db::Root, 39, 12, "dll"},   {Db::Root, 42, 12, "exe"},
    {Db::Root, 43, 12, "hlp"},  {Db::Drv, 4127, 13, "icm"},  {Db::Drv, 4149, 12, "dll"},
    {Db::Drv, 4155, 12, "dll"}, {Db::Drv, 4162, 13, "tbl"},  {Db::Drv, 4168, 12, "dll"},
    {Db::LM, 8218, 12, "dll"},  {Db::LM, 8235, 12, "dll"},
};

TEST(Root, CompanionNamesHaveTheirLengthsAndExtensions) {
    for (const auto& n : kNamed) {
        Ctx ctx = Ctx::For(n.db);
        Answer a = Ask(n.db, n.item, ctx);
        ASSERT_EQ(a.rc, 0) << "item " << n.item;
        // Two bytes per character, so a count of 12 means 24 bytes.
        ASSERT_EQ(a.bytes.size(), 2 * n.count) << "item " << n.item;
        std::string text = Narrow(a.bytes);
        // The narrowed text no longer has the terminator, which leaves 11 characters for a count
        // of 12.
        ASSERT_EQ(text.size(), n.count - 1) << "item " << n.item << ": " << text;
        // The cast is needed because isprint has undefined behaviour for negative values other
        // than EOF, and a plain char may be negative.
        for (char c : text) EXPECT_TRUE(std::isprint(static_cast<unsigned char>(c))) << text;
        // Display names have a null extension and skip these checks, so they may contain spaces
        // and need no dot.
        if (n.ext) {
            size_t dot = text.rfind('.');
            // This must stop the test before the next line: npos + 1 wraps to 0, and substr would
            // then return the whole text as the extension.
            ASSERT_NE(dot, std::string::npos) << text;
            EXPECT_EQ(text.substr(dot + 1), n.ext) << text;
            // The index of the dot equals the length of the stem.
            EXPECT_LE(dot, 8u) << text;
            EXPECT_EQ(text.find(' '), std::string::npos) << text;
        }
    }
}

TEST(Root, TableFileNameEndsInZeroBeforeTheDot) {
    Ctx ctx = Ctx::Drv();
    std::string text = Narrow(Ask(Db::Drv, 4162, ctx).bytes);
    // Five characters are the least that can hold one character, the dot and a three-letter
    // extension.
    ASSERT_GE(text.size(), 5u);
    EXPECT_EQ(text[text.rfind('.') - 1], '0') << text;
}

struct ValueName {
    int number;
    const char* name;
};

// The order does not matter to the test, and the numbers are not sorted: 151 follows 327, and 309
// comes after 324. The gaps are deliberate expectations too, since 312 and 401, for example, must
// name nothing.
const ValueName kValueNames[] = {
    {1, "ZelUI_CustomPhotoDetect"},
    {2, "ZelUI_CustomECPMode"},
    {3, "ZelUI_CustomPausePage"},
    {4, "ZelUI_CustomPauseScan"},
    {5, "ZelUI_CustomPHAAfter"},
    {6, "ZelUI_CustomManualPHA"},
    {7, "ZelUI_CustomCleanAfter"},
    {8, "ZelUI_CustomEconomyClean"},
    {9, "ZelUI_CustomInkOutDetect"},
    {10, "ZelUI_CustomPreventTrans"},
    {11, "ZelUI_CustomEnableSealedPrintMode"},
    {12, "ZelUI_CustomEvenlyPrint"},
    {51, "ZelUI_InkDry"},
    {101, "ZelSLM_CHDID"},
    {102, "ZelSLM_CartridgeDetectID"},
    {201, "ZelSLM_SSR"},
    {202, "ZelSLM_SFA"},
    {203, "ZelSLM_RDC"},
    {204, "ZelSLM_RST"},
    {205, "ZelSLM_TLN"},
    {206, "ZelSLM_FEP"},
    {207, "ZelSLM_BST"},
    {208, "ZelSLM_ECH"},
    {209, "ZelSLM_PID"},
    {210, "ZelSLM_TRB"},
    {211, "ZelSLM_CHD"},
    {212, "ZelSLM_CIL"},
    {213, "ZelSLM_SPS"},
    {214, "ZelSLM_OPT"},
    {215, "ZelSLM_LVR"},
    {216, "ZelSLM_MID"},
    {217, "ZelSLM_HCU"},
    {218, "ZelSLM_DJS"},
    {219, "ZelSLM_DBS"},
    {220, "ZelSLM_DWS"},
    {221, "ZelSLM_DOC"},
    {222, "ZelSLM_DSC"},
    {223, "ZelSLM_CIR"},
    {224, "ZelSLM_TNK"},
    {301, "ZelSLM_DeviceID"},
    {302, "ZelSLM_Status"},
    {303, "ZelSLM_UserName"},
    {304, "ZelSLM_PaperSource"},
    {305, "ZelSLM_JobId"},
    {306, "ZelSLM_Page"},
    {307, "ZelSLM_Notify"},
    {308, "ZelSLM_ECP"},
    {310, "ZelSLM_TimeLastUpdated"},
    {311, "ZelSLM_CartridgeJobInfo"},
    {313, "ZelSLM_Version"},
    {314, "ZelSLM_LMStatusType"},
    {315, "ZelSLM_LMStatusNoofParam"},
    {316, "ZelSLM_LMStatusParam1"},
    {317, "ZelSLM_LMStatusParam2"},
    {318, "ZelSLM_LMStatusParam3"},
    {319, "ZelSLM_LMStatusParam4"},
    {320, "ZelSLM_LMStatusParam5"},
    {326, "ZelSLM_LMStatusMagicNumber"},
    {327, "ZelSLM_DisplayDialog"},
    {151, "ZelUI_AutoPowerOn"},
    {152, "ZelUI_AutoPowerOff"},
    {153, "ZelUI_SilentModeEnable"},
    {154, "ZelUI_SilentModeTime"},
    {156, "ZelUI_InkAlertEnable"},
    {157, "ZelUI_InkAlertMessage"},
    {402, "ZelUI_ManageablePrinter"},
    {403, "ZelUI_ShipmentPlace"},
    {404, "ZelUI_LanguageDefault"},
    {405, "ZelUI_LanguageCurrent"},
    {406, "ZelUI_LanguageSelect"},
    {321, "ZelSLM_Bidirection"},
    {322, "ZelSLM_AllowCancel"},
    {323, "ZelSLM_WriteError"},
    {324, "ZelSLM_DifferentPrinter"},
    {309, "ZelSLM_BSCCStatus"},
    {325, "ZelSLM_StatusInfo"},
    {501, "ZelPP_Counter"},
    {502, "ZelPP_LMCheck"},
    {503, "ZelPP_TurnPage"},
    {504, "ZelPP_DupInfo"},
};

TEST(Root, ValueNamesByNumber) {
    // This guards the table itself, so that an entry dropped by accident is reported as such.
    ASSERT_EQ(std::size(kValueNames), 80u);
    std::set<int> known;
    for (const auto& v : kValueNames) {
        // Collecting the numbers here lets the second loop skip them without keeping a separate
        // list.
        known.insert(v.number);
        Ctx ctx = Ctx::Root().i(0, v.number);
        EXPECT_EQ(Ask(Db::Root, 8, ctx), Ok(Wide(v.name))) << "number " << v.number;
    }
    // Every other number up to 600 names nothing (155 and 21 among them).
    for (int n = -2; n <= 600; ++n) {
        if (known.count(n)) continue;
        Ctx ctx = Ctx::Root().i(0, n);
        EXPECT_EQ(Ask(Db::Root, 8, ctx), Rc(1)) << "number " << n;
    }
}

TEST(Root, SilentModeTimeNameIs42Bytes) {
    Ctx ctx = Ctx::Root().i(0, 154);
    uint32_t out = 0;
    // A null buffer of size 0 asks for the length alone: the call returns 2 and puts the size
    // needed in out. The name has 20 characters, so with the terminator it takes 21 times 2, or 42
    // bytes.
    EXPECT_EQ(Call(Db::Root, 8, ctx.get(), 0, nullptr, &out), 2);
    EXPECT_EQ(out, 42u);
}

TEST(Root, ValueNameNeedsOptionZero) {
    Ctx ctx = Ctx::Root().ints(0);
    // A missing integer option gives -3, where a number without a name gives 1.
    EXPECT_EQ(Ask(Db::Root, 8, ctx), Rc(-3));
}

TEST(Root, StatusKeys) {
    // These 24 keys yield the same names as numbers 201 to 224 of item 8, in the same order, so
    // the two items have to be changed together.
    for (const char* key :
         {"SSR", "SFA", "RDC", "RST", "TLN", "FEP", "BST", "ECH", "PID", "TRB", "CHD", "CIL",
          "SPS", "OPT", "LVR", "MID", "HCU", "DJS", "DBS", "DWS", "DOC", "DSC", "CIR", "TNK"}) {
        Ctx ctx = Ctx::Root().s(0, key);
        EXPECT_EQ(Ask(Db::Root, 18, ctx), Ok(Wide(std::string("ZelSLM_") + key))) << key;
    }
    // The key must match whole and in upper case. A prefix, a longer word, the empty string and
    // even the full value name are all refused with 1.
    for (const char* other : {"doc", "DO", "DOCX", "", "XYZ", "ZelSLM_DOC"}) {
        Ctx ctx = Ctx::Root().s(0, other);
        EXPECT_EQ(Ask(Db::Root, 18, ctx), Rc(1)) << other;
    }
    // A string that is present but null counts as an unmatched key and gives 1. Only a context
    // without any strings, as below, gives -2.
    Ctx none = Ctx::Root().s(0, nullptr);
    EXPECT_EQ(Ask(Db::Root, 18, none), Rc(1));
    Ctx missing = Ctx::Root().strs(0);
    EXPECT_EQ(Ask(Db::Root, 18, missing), Rc(-2));
}

}  // namespace
}  // namespace qxtest
