// The subcommands of qxtool; each adds itself to the application.
#pragma once

#include <CLI/CLI.hpp>

namespace qxtool {

void AddDecodeCommand(CLI::App& app);
void AddQueryCommand(CLI::App& app);
void AddPrinterDataCommand(CLI::App& app);
void AddPrintCommand(CLI::App& app);
void AddCalibrateCommand(CLI::App& app);
void AddMaintenanceCommand(CLI::App& app);

}  // namespace qxtool
