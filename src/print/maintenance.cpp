/*
 * Builds the byte block for a run of maintenance commands. A name or number becomes a code in
 * MaintenanceCode, and MaintenanceBlock fetches the bytes of each code from the Mnt database and
 * joins them. The bytes themselves come from the database, apart from the line feeds between
 * lines.
 */
#include "qxcore/maintenance.h"

#include <cstdlib>

#include "qxcore/modelbase_items.h"
#include "qxcore/print.h"
#include "qxcore/printdb.h"

namespace qxprint {
namespace {

// These are command codes too, looked up through Piece like the callers' own.
constexpr int kOpening = 1, kClosing = 2, kControlMode = 11;
constexpr long kMaxCode = 65535;

// The code travels as option 0. A failed or empty answer throws, so a block is never built with a
// piece left out.
std::vector<std::uint8_t> Piece(int code) {
    db::QueryOptions o;
    o.SetInt(0, code);
    db::Answer a = db::Ask(db::Database::Mnt, QX_MNT_CONTROL_PIECES, o);
    if (!a.ok() || a.bytes.empty()) {
        throw Error("Mnt item 12299 has no piece for command code " + std::to_string(code) + " (" +
                    db::ReturnCodeName(a.code) + ")");
    }
    return a.bytes;
}

}  // namespace

const std::vector<MaintenanceFunction>& MaintenanceFunctions() {
    // Built on the first call and kept, so references to it stay valid; its order is also that of
    // MaintenanceFunctionNames.
    static const std::vector<MaintenanceFunction> kFunctions = {
        {"cleaning", 101, "Clean the print heads"},
        {"cleaning-black", 102, "Clean the black print head"},
        {"cleaning-colour", 103, "Clean the colour print head"},
        {"deep-cleaning", 200, "Deep cleaning"},
        {"nozzle-check", 500, "Print a nozzle check"},
        {"power-off", 900, "Power off"},
        {"registration-print", 1101, "Print the head alignment page"},
        {"registration-a", 1121, "Head alignment A"},
        {"registration-b", 1122, "Head alignment B"},
        {"registration-c", 1123, "Head alignment C"},
        {"registration-d", 1124, "Head alignment D"},
        {"registration-e", 1133, "Head alignment E"},
        {"registration-f", 1131, "Head alignment F"},
        {"registration-g", 1132, "Head alignment G"},
        {"dry-level-1", 1701, "Drying time 1"},
        {"dry-level-2", 1702, "Drying time 2"},
        {"dry-level-3", 1703, "Drying time 3"},
        {"dry-level-4", 1704, "Drying time 4"},
        {"dry-level-5", 1705, "Drying time 5"},
    };
    return kFunctions;
}

std::string MaintenanceFunctionNames() {
    std::string out;
    for (const auto& f : MaintenanceFunctions())
        out += (out.empty() ? "" : ", ") + std::string(f.name);
    return out;
}

// Names match exactly, case included, and come before numbers. A number need not be in the table:
// one the database lacks fails later, in Piece.
std::optional<int> MaintenanceCode(const std::string& text) {
    for (const auto& f : MaintenanceFunctions()) {
        if (text == f.name) return f.code;
    }
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // "500" passes, while "500x", "0" and "70000" do not. A number too big for long is clamped by
    // strtol and so fails the upper limit.
    if (text.empty() || *end != '\0' || v <= 0 || v > kMaxCode) return std::nullopt;
    return static_cast<int>(v);
}

std::vector<std::uint8_t> MaintenanceBlock(const std::vector<int>& codes) {
    // Opening piece (mode prefix and "QXLSTART"), the setting lines joined by line feeds,
    // then the closing piece, whose leading line feed ends the last setting line.
    std::vector<std::uint8_t> block = Piece(kOpening);
    // The control mode line precedes the callers' codes, and is there even when codes is empty.
    std::vector<int> lines = {kControlMode};
    lines.insert(lines.end(), codes.begin(), codes.end());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Codes {101, 500} give opening, 11, line feed, 101, line feed, 500, closing.
        if (i) block.push_back('\n');
        std::vector<std::uint8_t> piece = Piece(lines[i]);
        block.insert(block.end(), piece.begin(), piece.end());
    }
    std::vector<std::uint8_t> closing = Piece(kClosing);
    block.insert(block.end(), closing.begin(), closing.end());
    return block;
}

}  // namespace qxprint
