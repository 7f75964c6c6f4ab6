// qxtool maintenance: a text control block for the printer, built from the pieces of Mnt item
// 12299 the way the maintenance components build theirs.
#include <cstdio>
#include <fstream>

#include "commands.h"
#include "database.h"
#include "error.h"
#include "qxdecode.h"

namespace qxtool {
namespace {

constexpr std::uint32_t kPieces = 12299;
constexpr int kOpening = 1, kClosing = 2, kControlMode = 11;

struct Function {
    const char* name;
    int code;
};

constexpr Function kFunctions[] = {
    {"cleaning", 101},
    {"cleaning-black", 102},
    {"cleaning-colour", 103},
    {"deep-cleaning", 200},
    {"nozzle-check", 500},
    {"power-off", 900},
    {"registration-print", 1101},
    {"registration-a", 1121},
    {"registration-b", 1122},
    {"registration-c", 1123},
    {"registration-d", 1124},
    {"registration-e", 1133},
    {"registration-f", 1131},
    {"registration-g", 1132},
    {"dry-level-1", 1701},
    {"dry-level-2", 1702},
    {"dry-level-3", 1703},
    {"dry-level-4", 1704},
    {"dry-level-5", 1705},
};

std::string FunctionNames() {
    std::string out;
    for (const auto& f : kFunctions) out += (out.empty() ? "" : ", ") + std::string(f.name);
    return out;
}

int FunctionCode(const std::string& text) {
    for (const auto& f : kFunctions) {
        if (text == f.name) return f.code;
    }
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v <= 0 || v > 65535) {
        throw ToolError("unknown maintenance function \"" + text +
                            "\" (give a command code or "
                            "one of " +
                            FunctionNames() + ")",
                        kExitUsage);
    }
    return static_cast<int>(v);
}

std::vector<std::uint8_t> Piece(int code) {
    QueryOptions o;
    o.SetInt(0, code);
    Answer a = Ask(Database::Mnt, kPieces, o);
    if (!a.ok() || a.bytes.empty()) {
        throw ToolError("Mnt item 12299 has no piece for command code " + std::to_string(code) +
                        " (" + ReturnCodeName(a.code) + ")");
    }
    return a.bytes;
}

struct MaintenanceArgs {
    std::vector<std::string> functions;
    std::string output;
};

void RunMaintenance(const MaintenanceArgs& a) {
    // Opening piece (mode prefix and "QXLSTART"), the setting lines joined by line feeds,
    // then the closing piece, whose leading line feed ends the last setting line.
    std::vector<std::uint8_t> block = Piece(kOpening);
    std::vector<int> lines = {kControlMode};
    for (const auto& f : a.functions) lines.push_back(FunctionCode(f));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) block.push_back('\n');
        std::vector<std::uint8_t> piece = Piece(lines[i]);
        block.insert(block.end(), piece.begin(), piece.end());
    }
    std::vector<std::uint8_t> closing = Piece(kClosing);
    block.insert(block.end(), closing.begin(), closing.end());

    // The block must read back as one well-formed text control block.
    qxdecode::ParsedStream parsed = qxdecode::ParseStream(block);
    if (!parsed.problems.empty() || parsed.commands.size() != 1 ||
        parsed.commands[0].kind != qxdecode::CommandKind::TextBlock) {
        throw ToolError("the pieces of Mnt item 12299 do not make a text control block");
    }
    std::ofstream out(a.output, std::ios::binary);
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(block.size()));
    out.close();
    if (!out) throw ToolError(a.output + ": cannot write");
    std::printf("%s: %zu bytes: %s\n", a.output.c_str(), block.size(),
                qxdecode::Describe(block, parsed.commands[0]).c_str());
}

}  // namespace

void AddMaintenanceCommand(CLI::App& app) {
    auto a = std::make_shared<MaintenanceArgs>();
    CLI::App* cmd = app.add_subcommand(
        "maintenance",
        "Build a text control block from the pieces of Mnt item 12299 for sending "
        "to the printer");
    cmd->add_option(
           "function", a->functions,
           "one or more functions, each a command code of item 12299 or one of: " + FunctionNames())
        ->required();
    cmd->add_option("-o,--output", a->output, "file to write the block to")->required();
    cmd->callback([a] { RunMaintenance(*a); });
}

}  // namespace qxtool
