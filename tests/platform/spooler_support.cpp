// Test support on Windows: printers and printer-data values in the system's spooler.
#include "spooler_support.h"

#include <windows.h>
#include <winspool.h>

#include <cstdint>
#include <set>
#include <sstream>
#include <vector>

#include "qxcore/printer_store.h"

namespace qxtest::spooler {
namespace {

// The spooler structures and calls take non-const LPWSTR, and the cast relies on char16_t and
// wchar_t both being 16 bits wide on Windows. The result points into the text, which must outlive
// its use.
LPWSTR Wide(const std::u16string& text) {
    return reinterpret_cast<LPWSTR>(const_cast<char16_t*>(text.c_str()));
}

LPWSTR Wide(const wchar_t* text) { return const_cast<LPWSTR>(text); }

// Call this directly after the failing call, because another API call in between can replace the
// thread's last error.
std::string Failed(const char* call) {
    return std::string(call) + " failed: " + std::to_string(GetLastError());
}

struct Value {
    std::u16string name;
    DWORD type = REG_DWORD;
    std::vector<uint8_t> bytes;
};

// Parses one "ValueName=Value" line (leading blanks gone) with the store's own value
// parser; false when it holds no value. The name is set whenever the line has one, also
// when its value is broken.
bool ParseLine(const std::string& line, Value* value) {
    size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    // Searching back from the '=' drops blanks before it but keeps those inside the name: "A b =
    // 5" gives the name "A b".
    size_t nameEnd = line.find_last_not_of(" \t", eq - 1);
    if (nameEnd == std::string::npos) return false;
    value->name.assign(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(nameEnd + 1));
    std::string text = line.substr(eq + 1);
    // When nothing but blanks follows the '=', the search gives npos and the erase empties the
    // text.
    text.erase(0, text.find_first_not_of(" \t"));
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    qxstore::Value parsed;
    if (!qxstore::ParseValueText(text, parsed)) return false;
    value->type = parsed.dword ? REG_DWORD : REG_BINARY;
    value->bytes = parsed.bytes;
    return true;
}

}  // namespace

std::string AddPrinter(const std::u16string& name) {
    DRIVER_INFO_3W driver{};
    driver.cVersion = 3;
    driver.pName = Wide(L"Wine PostScript Driver");
    driver.pDriverPath = Wide(L"wineps.drv");
    driver.pDataFile = Wide(L"generic.ppd");
    driver.pConfigFile = Wide(L"wineps.drv");
    // A driver that is already installed counts as success, so the function can be called again
    // for each printer.
    if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<BYTE*>(&driver)) &&
        GetLastError() != ERROR_PRINTER_DRIVER_ALREADY_INSTALLED) {
        return Failed("AddPrinterDriverW");
    }
    PRINTER_INFO_2W info{};
    info.pPrinterName = Wide(name);
    info.pPortName = Wide(L"FILE:");
    info.pDriverName = Wide(L"Wine PostScript Driver");
    info.pPrintProcessor = Wide(L"WinPrint");
    info.pDatatype = Wide(L"RAW");
    HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&info));
    if (printer == nullptr)
        return GetLastError() == ERROR_PRINTER_ALREADY_EXISTS ? "" : Failed("AddPrinterW");
    ClosePrinter(printer);
    return "";
}

void RemovePrinter(const std::u16string& name) {
    HANDLE printer = nullptr;
    // Deleting a printer and setting its data need more than the default access, so full access is
    // asked for at the open.
    PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(Wide(name), &printer, &access)) return;
    // DeletePrinter does not close the handle, so it is closed separately.
    DeletePrinter(printer);
    ClosePrinter(printer);
}

std::string ReplaceValues(const std::u16string& name, const std::string& lines, OtherLines other) {
    std::vector<Value> values;
    std::set<std::u16string> named;  // the names of the lines so far, with a value or not
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        // The '\r' in the set makes an empty line with a CRLF ending count as blank.
        size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#') continue;
        Value value;
        const bool parsed = ParseLine(line.substr(start), &value);
        // All lines are parsed before the spooler is touched, so a refused line leaves an existing
        // printer as it was.
        if (!parsed && other == OtherLines::kRefused) return "not a printer-data line: " + line;
        // The insert must come before the test of parsed, so that a broken first line still claims
        // its name. With kPassedOver, "A=x" then "A=1" leaves A without a value: the first line
        // records the name, and the second fails the insert.
        if (!named.insert(value.name).second || !parsed) continue;
        values.push_back(value);
    }
    // The spooler of some systems cannot delete single values: the printer goes instead.
    RemovePrinter(name);
    if (std::string error = AddPrinter(name); !error.empty()) return error;
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(Wide(name), &printer, &access)) return Failed("OpenPrinterW");
    std::string error;
    for (const Value& v : values) {
        DWORD result =
            SetPrinterDataW(printer, Wide(v.name), v.type, const_cast<BYTE*>(v.bytes.data()),
                            static_cast<DWORD>(v.bytes.size()));
        // SetPrinterDataW returns its error code directly, so the message is built from the result
        // and not by Failed.
        if (result != ERROR_SUCCESS) {
            error = "SetPrinterDataW failed: " + std::to_string(result);
            break;
        }
    }
    // Also reached after a failed value; the values set before it stay in the printer.
    ClosePrinter(printer);
    return error;
}

}  // namespace qxtest::spooler
