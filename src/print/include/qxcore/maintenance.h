// Maintenance commands: the text control blocks that clean the heads, print a nozzle check and
// so on, built from the pieces of Mnt item 12299 the way the printer's maintenance components
// build them. Shared by qxtool, the CUPS command filter and the printer application.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qxprint {

struct MaintenanceFunction {
    const char* name;   // "cleaning", "nozzle-check", ...
    int code;           // its command code in Mnt item 12299
    const char* label;  // for people
};

// Every function by name, in a fixed order.
const std::vector<MaintenanceFunction>& MaintenanceFunctions();
// "cleaning, cleaning-black, ...".
std::string MaintenanceFunctionNames();
// A command code by function name or as a decimal code (1 to 65535); nullopt otherwise.
std::optional<int> MaintenanceCode(const std::string& text);

// One text control block holding a setting line for each command code, in order: the opening
// piece, the control mode line, the codes' lines, the closing piece. Throws qxprint::Error
// when the database has no piece for a code or the pieces do not make one well-formed block.
std::vector<std::uint8_t> MaintenanceBlock(const std::vector<int>& codes);

}  // namespace qxprint
