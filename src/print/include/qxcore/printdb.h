// Asking the model database as a caller would: the query context, the size protocol, the
// return codes by name, and the Drv list entries. Shared by the print library and the tools.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qxcore/modelbase.h"
#include "qxcore/rasterout.h"

namespace qxprint::db {

enum class Database { Root, Drv, LM, Mnt, PA, SM };

// "root", "drv", "lm", "mnt", "pa", "sm" in any case.
std::optional<Database> DatabaseFromName(const std::string& name);
const char* DatabaseName(Database db);
// The name of a modelbase return code ("DB_OK" ...), or "unknown code N".
std::string ReturnCodeName(std::int32_t code);

// The options of a query context and the printer it names.
class QueryOptions {
  public:
    void SetInt(std::size_t index, std::int32_t value);
    void SetString(std::size_t index, const std::string& value);
    std::int32_t Int(std::size_t index) const;
    // Makes the context hold at least `count` integer options (new ones are 0).
    void ReserveInts(std::size_t count);
    std::size_t IntCount() const { return ints_.size(); }
    void SetPrinter(const std::string& name);
    const std::string& printer() const { return printer_; }

    // A context pointing into this object; valid while it is alive and unchanged.
    QueryContext Context() const;

  private:
    std::vector<std::int32_t> ints_;
    std::vector<std::string> strings_;
    mutable std::vector<const char*> stringPointers_;
    std::string printer_;
    std::u16string printerName_;
};

struct Answer {
    std::int32_t code = 0;
    std::vector<std::uint8_t> bytes;  // the value when code is DB_OK
    bool ok() const { return code == DB_OK; }
};

// Probes with a null buffer, then asks again with a buffer of the size the probe reported.
Answer Ask(Database db, std::uint32_t item, const QueryOptions& options);

// One 20-byte entry of a Drv list item: the value, then four words whose meaning the item
// gives (name id, per-entry values, default mark).
struct ListEntry {
    std::int32_t value = 0;
    std::int32_t word[4] = {};
    std::int32_t mark() const { return word[3]; }
};
std::vector<ListEntry> ReadList(const std::vector<std::uint8_t>& bytes);

// The answer as 32-bit little-endian numbers (the form every numeric leaf is copied in).
std::vector<std::int32_t> ReadNumbers(const std::vector<std::uint8_t>& bytes);

// The items of the Drv database whose answer is a list of 20-byte entries, and those whose
// answer is printer command bytes.
bool IsListItem(std::uint32_t item);
bool IsCommandItem(Database db, std::uint32_t item);

// The fields of item 4126 read as JobSettings, named, for listings.
std::vector<std::pair<std::string, long>> JobSettingsFields(const JobSettings& s);

// UTF-8 to UTF-16; throws qxprint::Error on anything that is not UTF-8.
std::u16string Utf16(const std::string& text);

}  // namespace qxprint::db
