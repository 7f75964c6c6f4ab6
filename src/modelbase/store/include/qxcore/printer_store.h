// The printer-data store: printers and their printer-data values kept in a directory,
// the stand-in for the print spooler where there is none.
//
// Printer NAME exists when the file NAME.printer exists in $QX_PRINTER_DATA_DIR (default
// /var/lib/qxcore/printers). A name that is empty, starts with '.', or holds '/', '\',
// a control character or a broken UTF-16 sequence names no printer, so no name can reach
// outside the directory. The file holds lines "ValueName=Value": a decimal (optionally
// negative) or 0x hexadecimal 32-bit number is a 4-byte value; "hex:" and pairs of hex
// digits is a binary value of that many bytes; blank lines and lines starting with '#'
// are ignored. Each read sees the file as it is then; writers replace it atomically.
//
// The reader below allocates nothing and uses only the C standard library's files, so the
// library can call it from its platform layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qxstore {

constexpr size_t kMaxPath = 4096;
constexpr uint32_t kHandleMagic = 0x52505851;  // "QXPR"

// What a printer handle of the store points at.
struct StoreHandle {
    uint32_t magic;
    char path[kMaxPath];  // the printer's file
};

// Result codes of ReadValue (the Win32 error numbers of the same meaning).
constexpr uint32_t kReadOk = 0;
constexpr uint32_t kReadNoValue = 2;     // no such value (or no such printer file)
constexpr uint32_t kReadBadHandle = 6;   // not a handle of the store
constexpr uint32_t kReadMoreData = 234;  // the value is longer than the buffer

// Value types reported by ReadValue.
constexpr uint32_t kTypeBinary = 3;
constexpr uint32_t kTypeDword = 4;

// Fills path with the file of the printer named by the UTF-16 name; false when the name
// names no printer or the path does not fit.
bool PrinterPath(const char16_t* name, char* path, size_t size);
// The same for a UTF-8 name (tools).
bool PrinterPathUtf8(const char* name, char* path, size_t size);

// The directory of the store: $QX_PRINTER_DATA_DIR, or /var/lib/qxcore/printers.
const char* StoreDirectoryPath();

// True when the printer file exists.
bool PrinterExists(const char* path);

// Reads value `valueName` (UTF-16) of the printer file at path into data.
uint32_t ReadValue(const char* path, const char16_t* valueName, uint32_t* type, uint8_t* data,
                   uint32_t size, uint32_t* needed);

// Writer and lister for tools and tests (printer_store_writer.cpp, library qxprinterstore).
struct Value {
    std::string name;
    std::vector<uint8_t> bytes;
    bool dword = false;  // written as a 32-bit number
};
// Reads all values of a printer (UTF-8 name); false when there is no such printer.
bool ListValues(const std::string& printer, std::vector<Value>& values);
// Reads one value of a printer; false when the printer or the value does not exist.
bool GetValue(const std::string& printer, const std::string& valueName, Value& value);
// The names of all printers of the store, sorted.
bool ListPrinters(std::vector<std::string>& printers);
// The directory of the store ($QX_PRINTER_DATA_DIR or the default).
std::string StoreDirectory();
// Creates the printer (an empty file) if it does not exist.
bool CreatePrinter(const std::string& printer);
// Sets (adds or replaces) one value, replacing the file atomically. A 4-byte value is
// written as a number when dword is true, else as hex: bytes.
bool SetValue(const std::string& printer, const Value& value);
// Removes one value; true also when it was not there.
bool DeleteValue(const std::string& printer, const std::string& valueName);
// Parses a value text as the store writes it ("123", "-1", "0x1F", "hex:0102").
bool ParseValueText(const std::string& text, Value& value);
// The text of a value as the store writes it.
std::string ValueText(const Value& value);

}  // namespace qxstore
