// qxtool printer-data: the printer-data store, through the store's own reader and writer.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "commands.h"
#include "error.h"
#include "qxcore/printer_store.h"

namespace qxtool {
namespace {

namespace store = qxstore;

// Checks the printer name, then writes one value to the printer-data store or reads values back
// from it. The command line fills this struct, and the subcommand's callback hands a copy to
// RunPrinterData, which ends in output on stdout or a thrown ToolError. Get and list share one
// read of the printer's values and differ in what they print.
struct PrinterDataArgs {
    std::string printer;
    std::string action;
    std::string argument;
};

// A variable that is set but empty counts as unset, so the default directory applies.
std::string StoreDir() {
    const char* dir = std::getenv("QX_PRINTER_DATA_DIR");
    return dir && *dir ? dir : "/var/lib/qxcore/printers";
}

// Runs the store's own path builder for its verdict alone; the path is dropped. RunPrinterData
// calls this first, so a refused name ends the command before any directory is created.
void CheckName(const std::string& printer) {
    char path[store::kMaxPath];
    if (!store::PrinterPathUtf8(printer.c_str(), path, sizeof path)) {
        throw ToolError("\"" + printer +
                            "\" names no printer (empty, starts with '.', or holds "
                            "'/', '\\' or a control character)",
                        kExitUsage);
    }
}

void RunPrinterData(const PrinterDataArgs& a) {
    CheckName(a.printer);
    if (a.action == "set") {
        // The first '=' splits, so A=B=1 gives the name A and the text B=1. An empty name is
        // refused here, while an empty text after '=' goes on to ParseValueText.
        auto eq = a.argument.find('=');
        store::Value value;
        if (eq == std::string::npos || eq == 0) {
            throw ToolError("set wants VALUE=N (got \"" + a.argument + "\")", kExitUsage);
        }
        value.name = a.argument.substr(0, eq);
        if (!store::ParseValueText(a.argument.substr(eq + 1), value)) {
            throw ToolError("\"" + a.argument.substr(eq + 1) +
                                "\" is no value (a 32-bit number, 0x hexadecimal or hex:BYTES)",
                            kExitUsage);
        }
        // Set again after the parse, so the stored name is the text before '=' whatever
        // ParseValueText did to value.
        value.name = a.argument.substr(0, eq);
        std::error_code ec;
        // The error code keeps this call from throwing; success is judged by the two store calls
        // below.
        std::filesystem::create_directories(StoreDir(), ec);  // a new store starts empty
        if (!store::CreatePrinter(a.printer) || !store::SetValue(a.printer, value)) {
            throw ToolError("cannot write printer \"" + a.printer + "\" in " + StoreDir());
        }
        std::printf("%s: %s=%s\n", a.printer.c_str(), value.name.c_str(),
                    store::ValueText(value).c_str());
        return;
    }
    std::vector<store::Value> values;
    if (!store::ListValues(a.printer, values)) {
        throw ToolError("no printer \"" + a.printer + "\" in " + StoreDir());
    }
    if (a.action == "get") {
        if (a.argument.empty()) throw ToolError("get wants a value name", kExitUsage);
        for (const auto& v : values) {
            if (v.name == a.argument) {
                std::printf("%s\n", store::ValueText(v).c_str());
                return;
            }
        }
        throw ToolError("printer \"" + a.printer + "\" has no value " + a.argument);
    }
    if (!a.argument.empty()) throw ToolError("list takes no argument", kExitUsage);
    for (const auto& v : values)
        std::printf("%s=%s\n", v.name.c_str(), store::ValueText(v).c_str());
}

}  // namespace

void AddPrinterDataCommand(CLI::App& app) {
    auto a = std::make_shared<PrinterDataArgs>();
    CLI::App* cmd =
        app.add_subcommand("printer-data",
                           "Read and write the printer-data store ($QX_PRINTER_DATA_DIR, default "
                           "/var/lib/qxcore/printers): get VALUE, set VALUE=N, list");
    cmd->add_option("printer", a->printer, "printer name")->required();
    cmd->add_option("action", a->action, "get, set or list (default list)")
        ->check(CLI::IsMember({"get", "set", "list"}));
    cmd->add_option("argument", a->argument, "VALUE for get, VALUE=N for set");
    // The captured shared_ptr keeps the struct alive after this function returns. An omitted
    // action arrives empty and becomes list in the copy.
    cmd->callback([a] {
        PrinterDataArgs args = *a;
        if (args.action.empty()) args.action = "list";
        RunPrinterData(args);
    });
}

}  // namespace qxtool
