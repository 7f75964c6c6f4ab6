// qxtool: asks the model database, prints pictures through the raster output library, reads
// printer streams back, runs the calibration and builds maintenance commands.
#include <cstdio>
#include <exception>
#include <string>

#include "commands.h"
#include "error.h"
#include "output.h"

int main(int argc, char** argv) {
    CLI::App app{"qxtool: the command-line tool of the qxcore printer libraries"};
    app.set_version_flag("--version", std::string("qxtool ") + QX_VERSION);
    app.require_subcommand(1);
    app.fallthrough(false);
    qxtool::AddQueryCommand(app);
    qxtool::AddPrinterDataCommand(app);
    qxtool::AddPrintCommand(app);
    qxtool::AddDecodeCommand(app);
    qxtool::AddCalibrateCommand(app);
    qxtool::AddMaintenanceCommand(app);
    qxtool::InstallSignalCleanup();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return qxtool::kExitUsage;
    } catch (const qxtool::ToolError& e) {
        if (*e.what()) std::fprintf(stderr, "qxtool: %s\n", e.what());
        return e.code();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qxtool: %s\n", e.what());
        return qxtool::kExitFailure;
    }
    return 0;
}
