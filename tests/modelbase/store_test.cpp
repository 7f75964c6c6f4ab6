// The printer-data store: names that stay inside the directory, value parsing, the
// writer's atomic replace.
#include "mb_test_util.h"

namespace qxtest {
namespace {

using qxstore::Value;

// The files behind several refused names really exist, inside and outside the directory. A refusal
// therefore comes from the name itself and not from a missing file.
TEST(PrinterStore, NamesNeverLeaveTheDirectory) {
    StoreDir store;
    store.Write("Office", "");
    std::filesystem::create_directories(store.dir / "sub");
    store.Write("sub/Inner", "");
    {
        FILE* f = std::fopen((store.dir.parent_path() / "Outside.printer").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    store.Write(".hidden", "");
    const char16_t* refused[] = {u"",           u".hidden",    u"../Outside",
                                 u"sub/Inner",  u"sub\\Inner", u"Office\n",
                                 u"Off\x01ice", u"..",         u"/etc/passwd"};
    for (const char16_t* name : refused) {
        // Starting from a non-null handle proves that a refused open resets it to null.
        void* h = reinterpret_cast<void*>(1);
        EXPECT_FALSE(platform::OpenPrinterByName(name, &h));
        EXPECT_EQ(h, nullptr);
    }
    // A high surrogate must be followed by a low one; before an x it has no valid UTF-8 form to
    // serve as a file name.
    const char16_t brokenSurrogate[] = {u'O', 0xD800, u'x', 0};
    void* h = nullptr;
    EXPECT_FALSE(platform::OpenPrinterByName(brokenSurrogate, &h));
    EXPECT_FALSE(platform::OpenPrinterByName(u"Missing", &h));
    ASSERT_TRUE(platform::OpenPrinterByName(u"Office", &h));
    platform::ClosePrinterHandle(h);
    // Removed before the writer is tried, so that the last check can tell whether the writer
    // created the file again.
    std::filesystem::remove(store.dir.parent_path() / "Outside.printer");
    EXPECT_FALSE(qxstore::SetValue("../Outside", Value{"A", {1, 2, 3, 4}, true}));
    EXPECT_FALSE(qxstore::CreatePrinter("../Outside"));
    EXPECT_FALSE(std::filesystem::exists(store.dir.parent_path() / "Outside.printer"));
}

// Errors are Win32 codes: 2 for a value not found, 234 for more data than the buffer holds. A
// malformed number reads as not found. 1234 is 0x04D2, hence D2 04 00 00; 4294967295 is the
// largest 32-bit value and gives the same bytes as -1, while one more is refused. The first of two
// equal names wins, names are case-sensitive, and the last line needs no line end.
TEST(PrinterStore, ReadsValuesAsTheSpoolerWould) {
    StoreDir store;
    store.Write(
        "P",
        "# a comment\n\n"
        "Dec=1234\nNeg=-1\nHex=0x1F\nBin=hex:0102\nLong=hex:0102030405\nEmptyBin=hex:\n"
        "Big=4294967295\nTooBig=4294967296\nBad=12x\n  Spaced  =  7  \nDup=1\nDup=2\nCrLf=9\r\n"
        "Last=3");
    void* h = nullptr;
    ASSERT_TRUE(platform::OpenPrinterByName(u"P", &h));
    struct Case {
        const char16_t* name;
        uint32_t err;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {u"Dec", 0, {0xD2, 0x04, 0, 0}},
        {u"Neg", 0, {0xFF, 0xFF, 0xFF, 0xFF}},
        {u"Hex", 0, {0x1F, 0, 0, 0}},
        {u"Bin", 0, {1, 2}},
        {u"Long", 234, {}},
        {u"EmptyBin", 0, {}},
        {u"Big", 0, {0xFF, 0xFF, 0xFF, 0xFF}},
        {u"TooBig", 2, {}},
        {u"Bad", 2, {}},
        {u"Spaced", 0, {7, 0, 0, 0}},
        {u"Dup", 0, {1, 0, 0, 0}},
        {u"CrLf", 0, {9, 0, 0, 0}},
        {u"Last", 0, {3, 0, 0, 0}},
        {u"Nothing", 2, {}},
        {u"dec", 2, {}},
    };
    for (const Case& c : cases) {
        uint8_t data[4] = {0, 0, 0, 0};
        uint32_t type = 0, needed = 0;
        uint32_t err = platform::ReadPrinterValue(h, c.name, &type, data, 4, &needed);
        EXPECT_EQ(err, c.err);
        // The needed size and the data are compared only on success; for the failing cases just
        // the error code is fixed.
        if (err == 0) {
            EXPECT_EQ(needed, c.bytes.size());
            EXPECT_EQ(std::vector<uint8_t>(data, data + needed), c.bytes);
        }
    }
    platform::ClosePrinterHandle(h);
    uint8_t data[4];
    uint32_t type, needed;
    EXPECT_NE(platform::ReadPrinterValue(nullptr, u"Dec", &type, data, 4, &needed), 0u);
}

TEST(PrinterStore, WriterReplacesAtomicallyAndListsValues) {
    StoreDir store;
    ASSERT_TRUE(qxstore::CreatePrinter("Office"));
    store.Write("Office", "# kept\nZelUI_CustomECPMode=1\nOther=hex:AA\n");
    Value ecp;
    ASSERT_TRUE(qxstore::ParseValueText("0", ecp));
    // The name is set separately, since the parser is given only the text of the value.
    ecp.name = "ZelUI_CustomECPMode";
    ASSERT_TRUE(qxstore::SetValue("Office", ecp));
    Value window{"ZelUI_SilentModeTime", {0x2C, 0x01, 0xA4, 0x01}, true};
    ASSERT_TRUE(qxstore::SetValue("Office", window));
    std::vector<Value> values;
    ASSERT_TRUE(qxstore::ListValues("Office", values));
    // Two values from the file plus one new: the replaced one keeps its place at the front, and
    // the added one goes to the end.
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].name, "ZelUI_CustomECPMode");
    EXPECT_EQ(values[0].bytes, Bytes({0, 0, 0, 0}));
    EXPECT_EQ(values[1].name, "Other");
    EXPECT_EQ(qxstore::ValueText(values[1]), "hex:AA");
    EXPECT_EQ(values[2].bytes, window.bytes);
    Value got;
    ASSERT_TRUE(qxstore::GetValue("Office", "ZelUI_SilentModeTime", got));
    EXPECT_EQ(got.bytes, window.bytes);
    EXPECT_FALSE(qxstore::GetValue("Office", "Nothing", got));
    ASSERT_TRUE(qxstore::CreatePrinter("Home"));
    std::vector<std::string> printers;
    ASSERT_TRUE(qxstore::ListPrinters(printers));
    // Home was created after Office but is listed first, so callers see names in sorted order.
    EXPECT_EQ(printers, (std::vector<std::string>{"Home", "Office"}));
    // Leaves Office as the only printer, so that the file count below must be exactly 1.
    std::filesystem::remove(store.dir / "Home.printer");
    ASSERT_TRUE(qxstore::DeleteValue("Office", "Other"));
    values.clear();
    ASSERT_TRUE(qxstore::ListValues("Office", values));
    EXPECT_EQ(values.size(), 2u);
    // Only the printer file is left: no temporary files.
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(store.dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
    // What the writer wrote, the library reads.
    void* h = nullptr;
    ASSERT_TRUE(platform::OpenPrinterByName(u"Office", &h));
    uint8_t data[4] = {};
    uint32_t type = 0, needed = 0;
    EXPECT_EQ(platform::ReadPrinterValue(h, u"ZelUI_SilentModeTime", &type, data, 4, &needed), 0u);
    EXPECT_EQ(std::vector<uint8_t>(data, data + 4), window.bytes);
    platform::ClosePrinterHandle(h);
    // Bad value names and texts are refused.
    EXPECT_FALSE(qxstore::SetValue("Office", Value{"A=B", {1}, false}));
    // Values are stored one per line with an equals sign after the name, so a name holding a line
    // break or that sign could not be read back as written.
    EXPECT_FALSE(qxstore::SetValue("Office", Value{"A\nB", {1}, false}));
    // Setting a value does not create the printer; CreatePrinter has to come first.
    EXPECT_FALSE(qxstore::SetValue("Missing", Value{"A", {1}, false}));
    // The last two lie just outside the accepted numbers: one above the unsigned 32-bit maximum
    // and one below the signed minimum. hex:1 has half a byte.
    for (const char* bad : {"", "-", "0x", "hex:1", "hex:zz", "12a", "4294967296", "-2147483649"}) {
        Value v;
        EXPECT_FALSE(qxstore::ParseValueText(bad, v)) << bad;
    }
}

}  // namespace
}  // namespace qxtest
