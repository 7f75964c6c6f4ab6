// qxtool query: one item of one database, asked as a caller would, shown by its kind.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "choice_names.h"
#include "commands.h"
#include "database.h"
#include "error.h"
#include "qxcore/decode.h"
#include "qxcore/modelbase_items.h"
#include "tree.h"

namespace qxtool {
namespace {

// Asks one database for one item with options from the command line, then prints the answer as
// text or as one JSON document. RunQuery builds the QueryOptions, calls Ask, takes the display
// kind from --as or KindOf, and lets Show both print the value and return it as JSON. When the
// item wants an integer option the context lacks, the question is repeated with growing contexts
// to find its index. With --tree the item's tree is printed and nothing is asked.
struct QueryArgs {
    std::string database;
    std::uint32_t item = 0;
    std::vector<std::string> ints, strs;
    std::optional<std::size_t> intCount;
    std::string printer;
    std::string as;
    bool json = false;
    bool tree = false;
};

// The most integer options a query context can be given here (indices 0 to 4095).
constexpr std::size_t kMaxIntOptions = 4096;

// strtoul has to stop exactly at the first '=', which refuses "x=1" and "3 =1" but takes "3=7" as
// index 3 and text "7". An index too large for unsigned long comes back as ULONG_MAX and fails the
// limit, as 4096 does. The text after '=' may be empty.
std::pair<std::size_t, std::string> SplitAssignment(const std::string& text, const char* flag) {
    auto eq = text.find('=');
    char* end = nullptr;
    unsigned long index = eq == std::string::npos ? 0 : std::strtoul(text.c_str(), &end, 10);
    if (eq == std::string::npos || eq == 0 || end != text.c_str() + eq || index >= kMaxIntOptions) {
        throw ToolError(std::string(flag) + " wants INDEX=VALUE (got \"" + text + "\")",
                        kExitUsage);
    }
    return {index, text.substr(eq + 1)};
}

// Accepts signed and unsigned 32-bit spellings: -1 and 0xFFFFFFFF both give -1, 4294967296 is
// refused. Base 0 reads a leading 0 as octal, so 010 is 8. The empty text needs its own test,
// because strtoll would stop at its terminating NUL and look complete.
std::int32_t ParseInt(const std::string& text) {
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || v < INT32_MIN || v > UINT32_MAX) {
        throw ToolError("not a 32-bit number: \"" + text + "\"", kExitUsage);
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

// A wide text: even length, ended by one NUL character, printable before it.
std::optional<std::string> AsText(const std::vector<std::uint8_t>& b) {
    if (b.size() < 2 || b.size() % 2 || b[b.size() - 1] || b[b.size() - 2]) return std::nullopt;
    std::string out;
    // The bound i + 2 stops before the terminator. Characters are stored low byte first: 41 00 42
    // 00 00 00 gives "AB", and 00 00 alone gives an empty text. A NUL before the end is below 0x20
    // and refuses the whole answer.
    for (std::size_t i = 0; i + 2 < b.size(); i += 2) {
        unsigned c = b[i] | (b[i + 1] << 8);
        if (c < 0x20 || c > 0x7E) return std::nullopt;  // the database's texts are ASCII
        out.push_back(static_cast<char>(c));
    }
    return out;
}

std::string Hex(const std::vector<std::uint8_t>& b) {
    std::string out;
    char t[4];
    for (std::size_t i = 0; i < b.size(); ++i) {
        std::snprintf(t, sizeof t, "%02X", b[i]);
        out += (i ? " " : "") + std::string(t);
    }
    return out;
}

// Item numbers are tested before the bytes, and the first match wins. The bytes 41 00 00 00 pass
// both the text test and the multiple-of-four test and are called text. An empty answer that no
// item test claims ends up as numbers, since 0 % 4 is 0.
std::string KindOf(Database db, std::uint32_t item, const std::vector<std::uint8_t>& bytes) {
    if (db == Database::Drv && IsListItem(item)) return "list";
    if (IsCommandItem(db, item)) return "commands";
    if (db == Database::Drv && (item & 0xFFFF) == QX_DRV_COLOUR_RECORDS) return "colour-records";
    if (AsText(bytes)) return "text";
    if (!bytes.empty() && bytes[0] == 0x1B) return "commands";
    if (bytes.size() % 4 == 0) return "numbers";
    return "bytes";
}

// The meaning of words 1 to 4 of a list item's entries.
std::array<const char*, 4> ListWords(std::uint32_t item) {
    // Slot k names e.word[k] in Show and doubles as its JSON key; a null slot leaves that word
    // out. Names within one row have to differ, or a later word would overwrite an earlier one in
    // the JSON.
    switch (item & 0xFFFF) {
        case QX_DRV_SOURCE_LIST:
        case QX_DRV_ALL_SOURCES:
            return {"name id", "item 20492", "item 20491", "default"};
        case QX_DRV_PAPER_LIST:
            return {"name id", "name id (20494)", nullptr, nullptr};
        case QX_DRV_ALL_PAPERS:
            return {"name id", "name id (20494)", "not printable", nullptr};
        case QX_DRV_QUALITY_LIST:
            return {"item 20486", "item 20487", nullptr, "default"};
        case QX_DRV_BORDERLESS_MEDIA:
            return {"name id", nullptr, nullptr, nullptr};
        case QX_DRV_BORDERLESS_PAPERS:
            return {"name id", "name id (20494)", nullptr, "default"};
        case QX_DRV_COLOUR_LIST:
        case QX_DRV_ALL_QUALITIES:
        case QX_DRV_BORDERLESS_CHOICES:
        case QX_DRV_ALL_BORDERLESS_CHOICES:
            return {nullptr, nullptr, nullptr, "default"};
        default:
            return {"name id", nullptr, nullptr, "default"};
    }
}

// Builds the JSON value and, when print is set, prints the same answer along the way. kind may
// come from --as and not suit the bytes: colour-records of another size falls to the hexadecimal
// branch, and text that AsText refuses leaves value null with nothing printed.
nlohmann::json Show(Database db, std::uint32_t item, const std::string& kind,
                    const std::vector<std::uint8_t>& bytes, bool print) {
    nlohmann::json value;
    if (kind == "list") {
        auto words = ListWords(item);
        value = nlohmann::json::array();
        for (const ListEntry& e : ReadList(bytes)) {
            nlohmann::json entry = {{"value", e.value}};
            std::string line = "  value " + std::to_string(e.value);
            if (auto choice = ChoiceName(item, e.value)) {
                entry["name"] = choice->name;
                entry["label"] = choice->label;
                line += " " + choice->name + " (" + choice->label + ")";
            }
            for (int k = 0; k < 4; ++k) {
                if (!words[k]) continue;
                entry[words[k]] = e.word[k];
                line += std::string(", ") + words[k] + " " + std::to_string(e.word[k]);
            }
            value.push_back(entry);
            if (print) std::printf("%s\n", line.c_str());
        }
    } else if (kind == "commands") {
        qxdecode::ParsedStream parsed = qxdecode::ParseStream(bytes);
        value = nlohmann::json::array();
        for (const auto& c : parsed.commands) {
            std::string text = qxdecode::Describe(bytes, c);
            std::vector<std::uint8_t> raw(bytes.begin() + static_cast<long>(c.offset),
                                          bytes.begin() + static_cast<long>(c.offset + c.size));
            value.push_back({{"offset", c.offset}, {"meaning", text}, {"bytes", Hex(raw)}});
            if (print)
                std::printf("  %04zX  %s\n        %s\n", c.offset, text.c_str(), Hex(raw).c_str());
        }
        for (const auto& p : parsed.problems) {
            if (print) std::printf("  problem at 0x%zX: %s\n", p.offset, p.what.c_str());
        }
    } else if (kind == "colour-records" && bytes.size() == sizeof(JobSettings)) {
        JobSettings s;
        // Copying avoids reading a JobSettings through a byte pointer that may be misaligned; the
        // size test in the branch condition makes source and target match.
        std::memcpy(&s, bytes.data(), sizeof s);
        value = nlohmann::json::object();
        if (print) std::printf("  as the raster library's job settings:\n");
        for (const auto& [name, v] : JobSettingsFields(s)) {
            value[name] = v;
            if (print) std::printf("    %-15s %ld\n", name.c_str(), v);
        }
        std::string file(reinterpret_cast<const char*>(bytes.data() + 28), 20);
        // Cuts the 20 characters at the first NUL. c_str() supplies a terminator after them, so
        // strlen also ends when the field is full.
        file.resize(std::strlen(file.c_str()));
        value["tableFile"] = file;
        if (print) std::printf("    %-15s \"%s\" (bytes 28-47)\n", "table file", file.c_str());
        value["bytes"] = Hex(bytes);
    } else if (kind == "text") {
        if (auto t = AsText(bytes)) {
            value = *t;
            if (print) std::printf("  \"%s\"\n", t->c_str());
        }
    } else if (kind == "numbers") {
        value = ReadNumbers(bytes);
        if (print) {
            std::string line = " ";
            for (std::int32_t v : ReadNumbers(bytes)) line += " " + std::to_string(v);
            std::printf("%s\n", line.c_str());
        }
    } else {
        value = Hex(bytes);
        if (print) std::printf("  %s\n", Hex(bytes).c_str());
    }
    (void)db;
    return value;
}

// For an answer DB_NO_INT_OPTION: the integer option the item reads beyond those the context
// holds. The context is grown one option at a time (new options 0) until the item answers
// something else; the option added last is the one it read. Nothing when no size helps.
std::optional<std::size_t> MissingIntOption(Database db, std::uint32_t item,
                                            const QueryOptions& given) {
    // A copy, so the growth does not reach the caller's options, whose count MissingIntText
    // reports later.
    QueryOptions options = given;
    // With 2 options held and option 5 read, sizes 3 to 5 still answer DB_NO_INT_OPTION, size 6
    // does not, and 5 is returned. Any other code ends the search, an error included. A context
    // already at 4096 options runs no step and gives nothing.
    for (std::size_t n = given.IntCount() + 1; n <= kMaxIntOptions; ++n) {
        options.ReserveInts(n);
        if (Ask(db, item, options).code != DB_NO_INT_OPTION) return n - 1;
    }
    return std::nullopt;
}

// A count is one more than the highest index: for index 5 the text offers --int 5=VALUE or
// --int-count 6.
std::string MissingIntText(Database db, std::uint32_t item, const QueryOptions& options,
                           std::optional<std::size_t> index) {
    if (!index) {
        return std::string(DatabaseName(db)) + " item " + std::to_string(item) +
               " answers DB_NO_INT_OPTION with any number of integer options";
    }
    const std::string i = std::to_string(*index);
    return std::string(DatabaseName(db)) + " item " + std::to_string(item) +
           " reads integer option " + i + ", which the context does not hold (" +
           std::to_string(options.IntCount()) + " integer option(s)): give it with --int " + i +
           "=VALUE, or --int-count " + std::to_string(*index + 1) +
           " (options not given are 0; the item may then read more)";
}

void RunQuery(const QueryArgs& a) {
    std::optional<Database> db = DatabaseFromName(a.database);
    if (!db) {
        throw ToolError("unknown database \"" + a.database + "\" (root, drv, lm, mnt, pa, sm)",
                        kExitUsage);
    }
    // Leaves before the context is built, so --int, --str, --int-count and --printer have no
    // effect on a tree.
    if (a.tree) {
        PrintTree(*db, a.item);
        return;
    }
    QueryOptions options;
    for (const auto& text : a.ints) {
        auto [index, value] = SplitAssignment(text, "--int");
        options.SetInt(index, ParseInt(value));
    }
    for (const auto& text : a.strs) {
        auto [index, value] = SplitAssignment(text, "--str");
        options.SetString(index, value);
    }
    if (a.intCount) options.ReserveInts(*a.intCount);
    if (!a.printer.empty()) options.SetPrinter(a.printer);

    Answer answer = Ask(*db, a.item, options);
    // KindOf also runs on a failed answer, but kind is used only under answer.ok().
    std::string kind = a.as.empty() ? KindOf(*db, a.item, answer.bytes) : a.as;
    nlohmann::json doc = {{"database", DatabaseName(*db)},
                          {"item", a.item},
                          {"code", answer.code},
                          {"codeName", ReturnCodeName(answer.code)}};
    if (!a.json) {
        std::printf("%s item %u: %s (%d)", DatabaseName(*db), a.item,
                    ReturnCodeName(answer.code).c_str(), answer.code);
        if (answer.ok()) std::printf(", %zu bytes, %s", answer.bytes.size(), kind.c_str());
        std::printf("\n");
    }
    // Searched before the JSON is printed, so the index can go into doc; the key is left out when
    // no size helped. The same result serves the error text below.
    std::optional<std::size_t> missing;
    if (answer.code == DB_NO_INT_OPTION) {
        missing = MissingIntOption(*db, a.item, options);
        if (missing) doc["missingIntOption"] = *missing;
    }
    if (answer.ok()) {
        doc["size"] = answer.bytes.size();
        doc["kind"] = kind;
        doc["value"] = Show(*db, a.item, kind, answer.bytes, !a.json);
    }
    if (a.json) std::printf("%s\n", doc.dump(2).c_str());
    // Thrown after the output, so stdout already holds the header line or the JSON. This test has
    // to precede the general one, which would end the command with an empty message.
    if (answer.code == DB_NO_INT_OPTION) {
        throw ToolError(MissingIntText(*db, a.item, options, missing));
    }
    if (!answer.ok()) throw ToolError("", answer.code == DB_NO_VALUE ? 3 : kExitFailure);
}

}  // namespace

void AddQueryCommand(CLI::App& app) {
    auto a = std::make_shared<QueryArgs>();
    CLI::App* cmd = app.add_subcommand(
        "query",
        "Ask a database for an item as a caller would and show the answer by its kind "
        "(exit 0 on DB_OK, 3 on DB_NO_VALUE, 1 on any other code)");
    cmd->add_option("database", a->database, "root, drv, lm, mnt, pa or sm")->required();
    // The range keeps items to 16 bits, so the & 0xFFFF in KindOf and ListWords leaves an item
    // from here unchanged.
    cmd->add_option("item", a->item, "item number")->required()->check(CLI::Range(0u, 65535u));
    cmd->add_option("--int", a->ints, "integer option INDEX=VALUE (repeatable)");
    cmd->add_option("--str", a->strs, "string option INDEX=TEXT (repeatable)");
    cmd->add_option("--int-count", a->intCount,
                    "number of integer options in the context (default: one past the highest "
                    "index given)");
    cmd->add_option("--printer", a->printer, "printer name in the printer-data store");
    // Show compares these words as plain strings and prints one it does not know as hexadecimal
    // bytes. A new kind needs a branch there, an entry here and, to be chosen without --as, a test
    // in KindOf.
    cmd->add_option("--as", a->as,
                    "show the answer as: list, commands, colour-records, text, "
                    "numbers, bytes")
        ->check(CLI::IsMember({"list", "commands", "colour-records", "text", "numbers", "bytes"}));
    cmd->add_flag("--json", a->json, "print the answer as JSON");
    cmd->add_flag("--tree", a->tree, "print the item's decision tree from the database image");
    cmd->callback([a] { RunQuery(*a); });
}

}  // namespace qxtool
