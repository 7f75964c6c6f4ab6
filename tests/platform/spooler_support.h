// Test support on Windows: printers of the system's spooler with printer-data values, set
// up as the driver's other components would (the PostScript driver on port FILE:).
#pragma once

#include <string>

namespace qxtest::spooler {

// Adds the printer driver and the printer `name` unless the spooler has them.
// Returns an empty text on success, else what failed.
std::string AddPrinter(const std::u16string& name);

// How ReplaceValues takes a line that is not blank, no comment and no value.
enum class OtherLines {
    kRefused,     // the call fails: a test's own values are all meant
    kPassedOver,  // the line gives no value, as the store's reader takes a printer file
};

// Gives printer `name` exactly the values of `lines`, in the line format of the POSIX
// printer-data store ("ValueName=Value" a line: a decimal or 0x hexadecimal 32-bit number
// is a 4-byte value, "hex:" and pairs of hex digits a binary value; blank lines and lines
// starting with '#' are ignored; of several lines of one name the first counts, and gives
// no value when it holds none). The printer is added anew, so that values of earlier calls
// are gone. Returns an empty text on success, else what failed.
std::string ReplaceValues(const std::u16string& name, const std::string& lines,
                          OtherLines other = OtherLines::kRefused);

// Removes printer `name` if the spooler has it.
void RemovePrinter(const std::u16string& name);

}  // namespace qxtest::spooler
