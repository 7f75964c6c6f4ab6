// Test support on Windows: printers and printer-data values in the system's spooler.
#include "spooler_support.h"

#include <windows.h>
#include <winspool.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace qx::spooler {
namespace {

LPWSTR Wide(const std::u16string& text) {
    return reinterpret_cast<LPWSTR>(const_cast<char16_t*>(text.c_str()));
}

LPWSTR Wide(const wchar_t* text) { return const_cast<LPWSTR>(text); }

std::string Failed(const char* call) { return std::string(call) + " failed: " + std::to_string(GetLastError()); }

struct Value {
    std::u16string name;
    DWORD type = REG_DWORD;
    std::vector<uint8_t> bytes;
};

// Parses one "ValueName=Value" line; false when it is not one.
bool ParseLine(const std::string& line, Value* value) {
    size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    value->name.assign(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(eq));
    std::string text = line.substr(eq + 1);
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (text.rfind("hex:", 0) == 0) {
        std::string digits = text.substr(4);
        if (digits.size() % 2 != 0) return false;
        value->type = REG_BINARY;
        for (size_t i = 0; i < digits.size(); i += 2) {
            char* end = nullptr;
            std::string pair = digits.substr(i, 2);
            unsigned long byte = std::strtoul(pair.c_str(), &end, 16);
            if (*end != 0) return false;
            value->bytes.push_back(static_cast<uint8_t>(byte));
        }
        return true;
    }
    char* end = nullptr;
    errno = 0;
    long long number = text.rfind("0x", 0) == 0 ? static_cast<long long>(std::strtoull(text.c_str() + 2, &end, 16))
                                                : std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != 0 || errno != 0 || number < INT32_MIN || number > UINT32_MAX) return false;
    uint32_t word = static_cast<uint32_t>(number);
    value->type = REG_DWORD;
    value->bytes = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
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
    if (printer == nullptr) return GetLastError() == ERROR_PRINTER_ALREADY_EXISTS ? "" : Failed("AddPrinterW");
    ClosePrinter(printer);
    return "";
}

void RemovePrinter(const std::u16string& name) {
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(Wide(name), &printer, &access)) return;
    DeletePrinter(printer);
    ClosePrinter(printer);
}

std::string ReplaceValues(const std::u16string& name, const std::string& lines) {
    std::vector<Value> values;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#') continue;
        Value value;
        if (!ParseLine(line.substr(start), &value)) return "not a printer-data line: " + line;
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
        DWORD result = SetPrinterDataW(printer, Wide(v.name), v.type, const_cast<BYTE*>(v.bytes.data()),
                                       static_cast<DWORD>(v.bytes.size()));
        if (result != ERROR_SUCCESS) {
            error = "SetPrinterDataW failed: " + std::to_string(result);
            break;
        }
    }
    ClosePrinter(printer);
    return error;
}

}  // namespace qx::spooler
