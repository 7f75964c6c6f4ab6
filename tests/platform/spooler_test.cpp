// The printer-data paths of modelbase against the real spooler of the system (Wine's in
// the test runs): a printer is added with the PostScript driver on port FILE:, its values
// are set with SetPrinterDataW, and queries reach them by printer name and by handle.
#include <gtest/gtest.h>
#include <windows.h>
#include <winspool.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine.h"
#include "fault.h"
#include "image/compiler.h"
#include "platform.h"
#include "qxcore/modelbase_testing.h"
#include "spooler_support.h"

namespace {

using qxmb::AccessDatabase;
using qxmb::CompiledImage;
using qxmb::DatabaseHeader;
using qxmb::kRoot;

constexpr char16_t kPrinter[] = u"QX Spooler Test";

// Gives the test printer exactly these values.
void Values(const std::string& lines) {
    ASSERT_EQ(qxtest::spooler::ReplaceValues(kPrinter, lines), "");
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
    static void SetUpTestSuite() { setupError = qxtest::spooler::AddPrinter(kPrinter); }

    void SetUp() override {
        ASSERT_EQ(setupError, "");
        std::vector<std::string> errors;
        ASSERT_TRUE(qxmb::CompileText(kImage, image, errors)) << errors.front();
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
    const QueryContext byName = ByName(kPrinter);
    struct Case {
        const char* value;
        int32_t answer;
    } cases[] = {{"0", 10}, {"1", 11}, {"0x7FFFFFFF", 11}, {"-1", 12}};
    for (const Case& c : cases) {
        Values(std::string("ZelUI_CustomECPMode=") + c.value + "\n");
        EXPECT_EQ(Query(100, byName), c.answer) << "ECP mode " << c.value;
    }
}

TEST_F(Spooler, ValuesOfOtherLengthsReadZeroExtendedOrAsNoValue) {
    const QueryContext byName = ByName(kPrinter);
    struct Case {
        const char* value;
        int32_t answer;
    } cases[] = {
        {"hex:0201", 20},              // two bytes, zero-extended
        {"0x102", 20},                 // a 4-byte number
        {"hex:0201000000000000", 21},  // longer than 4 bytes: no value
        {"hex:02", 21},                // one byte: 2, which only the default takes
    };
    for (const Case& c : cases) {
        Values(std::string("QxTestValue=") + c.value + "\n");
        EXPECT_EQ(Query(101, byName), c.answer) << c.value;
    }
    EXPECT_EQ(Query(102, byName), 31);  // missing: no value
}

TEST_F(Spooler, TheCallersHandleIsUsedAndLeftOpen) {
    Values("ZelUI_CustomECPMode=1\n");
    HANDLE printer = nullptr;
    ASSERT_TRUE(
        OpenPrinterW(reinterpret_cast<LPWSTR>(const_cast<char16_t*>(kPrinter)), &printer, nullptr));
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
    qxmb::FaultInject(QX_FAULT_MODELBASE_SPOOLER, 1);
    EXPECT_EQ(Query(100, ByName(kPrinter)), DB_NO_CONTEXT);
    // The read fails: no value, so the default case answers.
    Values("ZelUI_CustomECPMode=0\n");
    qxmb::FaultInject(QX_FAULT_MODELBASE_SPOOLER, 2);
    EXPECT_EQ(Query(100, ByName(kPrinter)), 12);
    qxmb::FaultInject(QX_FAULT_MODELBASE_SPOOLER, 0);
    EXPECT_EQ(Query(100, ByName(kPrinter)), 10);
}

}  // namespace
