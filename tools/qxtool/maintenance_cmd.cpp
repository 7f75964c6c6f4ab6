// qxtool maintenance: a text control block for the printer, built from the pieces of Mnt item
// 12299 the way the maintenance components build theirs.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "error.h"
#include "messages.h"
#include "output.h"
#include "qxcore/decode.h"
#include "qxcore/maintenance.h"
#include "qxcore/print.h"

namespace qxtool {
namespace {

// Turns function names or codes into one command block, writes it to a file and prints a
// description of it. RunMaintenance resolves all the words through FunctionCode before it builds
// anything, so an unknown word ends in a usage error with the output file untouched.
int FunctionCode(const std::string& text) {
    if (auto code = qxprint::MaintenanceCode(text)) return *code;
    throw ToolError("unknown maintenance function \"" + text +
                        "\" (give a command code or one of " + qxprint::MaintenanceFunctionNames() +
                        ")",
                    kExitUsage);
}

struct MaintenanceArgs {
    std::vector<std::string> functions;
    std::string output;
    Messages say;
};

void RunMaintenance(const MaintenanceArgs& a) {
    std::vector<int> codes;
    for (const auto& f : a.functions) codes.push_back(FunctionCode(f));
    std::vector<std::uint8_t> block;
    try {
        block = qxprint::MaintenanceBlock(codes);
    } catch (const qxprint::Error& e) {
        throw ToolError(e.what());
    }
    qxdecode::ParsedStream parsed = qxdecode::ParseStream(block);
    OutputFile out(a.output);
    if (std::fwrite(block.data(), 1, block.size(), out.file()) != block.size()) {
        throw ToolError(a.output + ": write failed: " + std::strerror(errno));
    }
    out.Commit();
    if (a.say.quiet()) return;
    // With the block on standard output, what was written is said on standard error.
    std::fprintf(a.output == kStandardOutput ? stderr : stdout, "%s: %zu bytes: %s\n",
                 out.name().c_str(), block.size(),
                 qxdecode::Describe(block, parsed.commands[0]).c_str());
}

}  // namespace

void AddMaintenanceCommand(CLI::App& app) {
    auto a = std::make_shared<MaintenanceArgs>();
    CLI::App* cmd = app.add_subcommand(
        "maintenance",
        "Build a text control block from the pieces of Mnt item 12299 for sending "
        "to the printer");
    cmd->add_option("function", a->functions,
                    "one or more functions, each a command code of item 12299 or one of: " +
                        qxprint::MaintenanceFunctionNames())
        ->required();
    cmd->add_option("-o,--output", a->output, "file to write the block to (- for standard output)")
        ->required();
    a->say.AddFlags(cmd);
    cmd->callback([a] { RunMaintenance(*a); });
}

}  // namespace qxtool
