// The printer-data paths of modelbase against the real spooler of the system (Wine's in
// the test runs): a printer is added with the PostScript driver on port FILE:, its values
// are set with SetPrinterDataW, and queries reach them by printer name and by handle.
#include <windows.h>
#include <winspool.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine.h"
#include "image/compiler.h"
#include "modelbase_testing.h"
#include "platform.h"

namespace {

using qx::mb::AccessDatabase;
using qx::mb::CompiledImage;
using qx::mb::DatabaseHeader;
using qx::mb::kRoot;

constexpr wchar_t kPrinter[] = L"QX Spooler Test";

// Adds the printer driver and the test printer unless the spooler has them already.
// Returns an empty text on success, else what failed.
std::string AddTestPrinter() {
    DRIVER_INFO_3W driver{};
    driver.cVersion = 3;
    driver.pName = const_cast<LPWSTR>(L"Wine PostScript Driver");
    driver.pDriverPath = const_cast<LPWSTR>(L"wineps.drv");
    driver.pDataFile = const_cast<LPWSTR>(L"generic.ppd");
    driver.pConfigFile = const_cast<LPWSTR>(L"wineps.drv");
    if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<BYTE*>(&driver)) &&
        GetLastError() != ERROR_PRINTER_DRIVER_ALREADY_INSTALLED) {
        return "AddPrinterDriverW failed: " + std::to_string(GetLastError());
    }
    PRINTER_INFO_2W info{};
    info.pPrinterName = const_cast<LPWSTR>(kPrinter);
    info.pPortName = const_cast<LPWSTR>(L"FILE:");
    info.pDriverName = const_cast<LPWSTR>(L"Wine PostScript Driver");
    info.pPrintProcessor = const_cast<LPWSTR>(L"WinPrint");
    info.pDatatype = const_cast<LPWSTR>(L"RAW");
    HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&info));
    if (printer == nullptr && GetLastError() != ERROR_PRINTER_ALREADY_EXISTS) {
        return "AddPrinterW failed: " + std::to_string(GetLastError());
    }
    if (printer != nullptr) ClosePrinter(printer);
    return "";
}

// Sets a printer-data value of the test printer.
void SetValue(const wchar_t* name, DWORD type, std::vector<uint8_t> bytes) {
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &printer, &access));
    EXPECT_EQ(SetPrinterDataW(printer, const_cast<LPWSTR>(name), type, bytes.data(),
                              static_cast<DWORD>(bytes.size())),
              static_cast<DWORD>(ERROR_SUCCESS));
    ClosePrinter(printer);
}

void SetDword(const wchar_t* name, uint32_t value) {
    SetValue(name, REG_DWORD,
             {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)});
}

// Root item 100 answers by the printer's ECP mode value, item 101 by a value that is
// stored with test-chosen lengths, item 102 by a value the printer never has.
constexpr char kImage[] = R"(
valuenames { 1: "ZelUI_CustomECPMode" 2: "QxTestValue" 3: "QxTestNeverSet" }
item 100 = switch printerdata "ZelUI_CustomECPMode" { 0: int32 10  1..max: int32 11  default: int32 12 }
item 101 = switch printerdata "QxTestValue" { 0x0102: int32 20  default: int32 21 }
item 102 = switch printerdata "QxTestNeverSet" { 0: int32 30  default: int32 31 }
)";

class Spooler : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setupError = AddTestPrinter(); }

    void SetUp() override {
        ASSERT_EQ(setupError, "");
        std::vector<std::string> errors;
        ASSERT_TRUE(qx::mb::CompileText(kImage, image, errors)) << errors.front();
        header = image.Header();
    }

    // The value of a Root item, or the return code when the query fails (a negative or
    // small code never collides with the values 10 to 21 of the image).
    int32_t Query(uint32_t item, const QueryContext& context) {
        int32_t value = -99;
        uint32_t size = 0;
        int32_t code = AccessDatabase(header, kRoot, item, &context, sizeof value, &value, &size);
        return code == DB_OK ? value : code;
    }

    static QueryContext ByName(const char16_t* name) {
        QueryContext c{};
        c.printerName = name;
        return c;
    }

    static inline std::string setupError;
    CompiledImage image;
    DatabaseHeader header{};
};

TEST_F(Spooler, ValuesAreReadByPrinterName) {
    const QueryContext byName = ByName(u"QX Spooler Test");
    struct Case {
        uint32_t ecp;
        int32_t answer;
    } cases[] = {{0, 10}, {1, 11}, {0x7FFFFFFF, 11}, {0xFFFFFFFF, 12}};
    for (const Case& c : cases) {
        SetDword(L"ZelUI_CustomECPMode", c.ecp);
        EXPECT_EQ(Query(100, byName), c.answer) << "ECP mode " << c.ecp;
    }
}

TEST_F(Spooler, ValuesOfOtherLengthsReadZeroExtendedOrAsNoValue) {
    const QueryContext byName = ByName(u"QX Spooler Test");
    struct Case {
        DWORD type;
        std::vector<uint8_t> bytes;
        int32_t answer;
    } cases[] = {
        {REG_BINARY, {0x02, 0x01}, 20},                    // two bytes, zero-extended
        {REG_DWORD, {0x02, 0x01, 0x00, 0x00}, 20},
        {REG_BINARY, {0x02, 0x01, 0, 0, 0, 0, 0, 0}, 21},  // longer than 4 bytes: no value
        {REG_BINARY, {0x02}, 21},                          // one byte: 2, no case but default
    };
    for (const Case& c : cases) {
        SetValue(L"QxTestValue", c.type, c.bytes);
        EXPECT_EQ(Query(101, byName), c.answer) << c.bytes.size() << " bytes";
    }
    EXPECT_EQ(Query(102, byName), 31);  // missing: no value
}

TEST_F(Spooler, TheCallersHandleIsUsedAndLeftOpen) {
    SetDword(L"ZelUI_CustomECPMode", 1);
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &printer, nullptr));
    QueryContext byHandle{};
    byHandle.hPrinter = printer;
    // A name that names no printer does not matter while a handle is given.
    QueryContext both = ByName(u"No Such Printer");
    both.hPrinter = printer;
    EXPECT_EQ(Query(100, byHandle), 11);
    EXPECT_EQ(Query(100, both), 11);
    // The handle still reads after the queries: modelbase did not close it.
    DWORD type = 0, value = 0, needed = 0;
    EXPECT_EQ(GetPrinterDataW(printer, const_cast<LPWSTR>(L"ZelUI_CustomECPMode"), &type,
                              reinterpret_cast<BYTE*>(&value), sizeof value, &needed),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(value, 1u);
    ClosePrinter(printer);
}

TEST_F(Spooler, NoPrinterReachesTheSwitchWithoutAHandle) {
    EXPECT_EQ(Query(100, ByName(u"No Such Printer")), DB_NO_CONTEXT);
    EXPECT_EQ(Query(100, QueryContext{}), DB_NO_CONTEXT);
    // The spooler's open fails: the query goes on without a printer.
    qx::mb::platform::FaultInject(QX_MODELBASE_FAULT_SPOOLER, 1);
    EXPECT_EQ(Query(100, ByName(u"QX Spooler Test")), DB_NO_CONTEXT);
    // The read fails: no value, so the default case answers.
    SetDword(L"ZelUI_CustomECPMode", 0);
    qx::mb::platform::FaultInject(QX_MODELBASE_FAULT_SPOOLER, 2);
    EXPECT_EQ(Query(100, ByName(u"QX Spooler Test")), 12);
    qx::mb::platform::FaultInject(QX_MODELBASE_FAULT_SPOOLER, 0);
    EXPECT_EQ(Query(100, ByName(u"QX Spooler Test")), 10);
}

}  // namespace
