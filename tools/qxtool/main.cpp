// qxtool: asks the model database, prints pictures through the raster output library, reads
// printer streams back, runs the calibration and builds maintenance commands.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "commands.h"
#include "error.h"
#include "output.h"

namespace {

// Edits (insertions, deletions, changes of one letter) from one word to another.
std::size_t Distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// A first word that names no subcommand: it is named, with the nearest subcommand.
void CheckSubcommand(const CLI::App& app, int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') return;
    const std::string word = argv[1];
    std::string nearest;
    std::size_t best = 0;
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->get_name() == word) return;
        const std::size_t d = Distance(word, sub->get_name());
        if (nearest.empty() || d < best) {
            nearest = sub->get_name();
            best = d;
        }
    }
    throw qxtool::ToolError("unknown subcommand \"" + word + "\"; the nearest is \"" + nearest +
                                "\" (qxtool --help lists them)",
                            qxtool::kExitUsage);
}

}  // namespace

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
        CheckSubcommand(app, argc, argv);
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
