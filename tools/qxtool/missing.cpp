// Subcommands whose library is not part of this build: they say so instead of working.
#include "commands.h"
#include "error.h"

namespace qxtool {
namespace {

// Registers subcommands whose callback only throws a ToolError naming the library they need. The
// preprocessor conditions below choose which of the Add functions are defined here; when none is,
// nothing calls AddMissing, hence the attribute.
[[maybe_unused]] void AddMissing(CLI::App& app, const char* name, const char* library) {
    CLI::App* cmd =
        app.add_subcommand(name, std::string("(not built: needs the ") + library + " library)");
    // Accepts the real command's options and arguments, so that they lead to the library message
    // and not to a parse error.
    cmd->allow_extras();
    std::string what =
        std::string(name) + ": this qxtool was built without the " + library + " library";
    cmd->callback([what] { throw ToolError(what); });
}

}  // namespace

#ifndef QX_HAVE_MODELBASE
void AddPrinterDataCommand(CLI::App& app) { AddMissing(app, "printer-data", "modelbase"); }
void AddMaintenanceCommand(CLI::App& app) { AddMissing(app, "maintenance", "modelbase"); }
#endif
#if !defined(QX_HAVE_MODELBASE) || !defined(QX_HAVE_RASTEROUT)
void AddQueryCommand(CLI::App& app) { AddMissing(app, "query", "modelbase and rasterout"); }
void AddPrintCommand(CLI::App& app) { AddMissing(app, "print", "modelbase and rasterout"); }
#endif
#ifndef QX_HAVE_CALIBRATE
void AddCalibrateCommand(CLI::App& app) { AddMissing(app, "calibrate", "calibrate"); }
#endif

}  // namespace qxtool
