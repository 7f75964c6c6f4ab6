/*
 * Puts questions to the six model databases and turns their raw bytes into lists and numbers.
 * QueryOptions gathers the options and lends them to the library as a C-style context; Ask calls
 * the chosen database's export with it, first for the size and then for the value. ReadNumbers
 * decodes the answer, and ReadList groups those numbers into entries. The context points into the
 * QueryOptions it came from, so that object has to stay alive and unchanged during a query.
 */
#include "qxcore/printdb.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "qxcore/modelbase_items.h"
#include "qxcore/print.h"

namespace qxprint::db {
namespace {

using Export = std::int32_t(QX_CALL*)(std::uint32_t, const QueryContext*, std::uint32_t, void*,
                                      std::uint32_t*);

// The switch handles the six named databases; the return after it serves a value outside them,
// such as an integer cast to Database, with Root.
Export ExportOf(Database db) {
    switch (db) {
        case Database::Root:
            return TVO_AccessRootDataBase;
        case Database::Drv:
            return TVO_AccessDrvDataBase;
        case Database::LM:
            return TVO_AccessLMDataBase;
        case Database::Mnt:
            return TVO_AccessMntDataBase;
        case Database::PA:
            return TVO_AccessPADataBase;
        case Database::SM:
            return TVO_AccessSMDataBase;
    }
    return TVO_AccessRootDataBase;
}

}  // namespace

// Case does not matter: "DRV" and "drv" both give Drv. The characters pass through unsigned char
// because tolower is not defined for negative values other than EOF.
std::optional<Database> DatabaseFromName(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::pair<const char*, Database> kNames[] = {
        {"root", Database::Root}, {"drv", Database::Drv}, {"lm", Database::LM},
        {"mnt", Database::Mnt},   {"pa", Database::PA},   {"sm", Database::SM}};
    for (const auto& [n, db] : kNames) {
        if (lower == n) return db;
    }
    return std::nullopt;
}

// Indexed by the enum's number, so the names must stay in the order in which Database declares its
// values.
const char* DatabaseName(Database db) {
    static const char* const kNames[] = {"Root", "Drv", "LM", "Mnt", "PA", "SM"};
    return kNames[static_cast<int>(db)];
}

std::string ReturnCodeName(std::int32_t code) {
    switch (code) {
        case DB_OK:
            return "DB_OK";
        case DB_NO_VALUE:
            return "DB_NO_VALUE";
        case DB_BUFFER_TOO_SMALL:
            return "DB_BUFFER_TOO_SMALL";
        case DB_UNKNOWN_ITEM:
            return "DB_UNKNOWN_ITEM";
        case DB_ERROR:
            return "DB_ERROR";
        case DB_NO_STRING_OPTION:
            return "DB_NO_STRING_OPTION";
        case DB_NO_INT_OPTION:
            return "DB_NO_INT_OPTION";
        case DB_NO_CONTEXT:
            return "DB_NO_CONTEXT";
        default:
            return "unknown code " + std::to_string(code);
    }
}

// Grows the options as needed: setting index 5 on an empty set makes six of them, with 0 to 4
// holding zero.
void QueryOptions::SetInt(std::size_t index, std::int32_t value) {
    ReserveInts(index + 1);
    ints_[index] = value;
}

void QueryOptions::SetString(std::size_t index, const std::string& value) {
    if (strings_.size() <= index) strings_.resize(index + 1);
    strings_[index] = value;
}

// An index past the end reads as 0, so an option never set looks the same as one set to 0.
std::int32_t QueryOptions::Int(std::size_t index) const {
    return index < ints_.size() ? ints_[index] : 0;
}

// Only ever grows, so room reserved earlier and values already set are kept.
void QueryOptions::ReserveInts(std::size_t count) {
    if (ints_.size() < count) ints_.resize(count, 0);
}

void QueryOptions::SetPrinter(const std::string& name) {
    printer_ = name;
    printerName_ = Utf16(name);
}

// Nothing is copied for the library: the context borrows the option arrays and the UTF-16 name.
// The string pointers are rebuilt on each call, although the method is const, so a new call or a
// change of options can invalidate an earlier context, and threads must not share one QueryOptions
// while asking.
QueryContext QueryOptions::Context() const {
    stringPointers_.clear();
    for (const auto& s : strings_) stringPointers_.push_back(s.c_str());
    QueryContext c;
    // Clears the whole structure first, so that whatever is not set below reaches the library as
    // zero.
    std::memset(&c, 0, sizeof c);
    c.hPrinter = nullptr;
    c.strOptCount = static_cast<std::uint32_t>(strings_.size());
    c.strOpts = stringPointers_.empty() ? nullptr : stringPointers_.data();
    c.intOptCount = static_cast<std::uint32_t>(ints_.size());
    c.intOpts = ints_.empty() ? nullptr : ints_.data();
    c.printerName = printer_.empty() ? nullptr : printerName_.c_str();
    return c;
}

Answer Ask(Database db, std::uint32_t item, const QueryOptions& options) {
    Export ask = ExportOf(db);
    QueryContext context = options.Context();
    Answer answer;
    std::uint32_t size = 0;
    // A probe with no buffer: "too small" is the expected reply and brings the size needed. Other
    // failures go back to the caller with their code and no bytes.
    answer.code = ask(item, &context, 0, nullptr, &size);
    if (answer.code == DB_OK) return answer;  // a value of no bytes
    if (answer.code != DB_BUFFER_TOO_SMALL) return answer;
    // A computed value may grow between the probe and the answer (it never does in this
    // database); ask once more with the larger size if so.
    for (int attempt = 0; attempt < 2; ++attempt) {
        answer.bytes.assign(size, 0);
        // Starts as the buffer's size, so an item that leaves it alone keeps the whole buffer,
        // while one that reports 36 of 40 bytes has its answer cut to 36.
        std::uint32_t got = size;
        answer.code = ask(item, &context, size, answer.bytes.data(), &got);
        if (answer.code == DB_OK) {
            // List items leave the out size alone on success: the probe's size holds.
            if (got <= size) answer.bytes.resize(got);
            return answer;
        }
        // Another try makes sense only if a larger size was reported; otherwise the same call
        // would fail again.
        if (answer.code != DB_BUFFER_TOO_SMALL || got <= size) break;
        size = got;
    }
    // A failed answer carries no bytes, so a partly filled buffer cannot be taken for a value.
    answer.bytes.clear();
    return answer;
}

std::vector<ListEntry> ReadList(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int32_t> words = ReadNumbers(bytes);
    std::vector<ListEntry> entries;
    // An entry is five numbers, the value and four words, or 20 bytes. An incomplete last entry is
    // dropped: 45 bytes are eleven numbers and give two entries.
    for (std::size_t i = 0; i + 5 <= words.size(); i += 5) {
        ListEntry e;
        e.value = words[i];
        for (int k = 0; k < 4; ++k) e.word[k] = words[i + 1 + k];
        entries.push_back(e);
    }
    return entries;
}

std::vector<std::int32_t> ReadNumbers(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int32_t> out;
    // Assembled byte by byte as little-endian, so the result does not depend on the host's byte
    // order or alignment. FF FF FF FF reads as -1, and one to three bytes left at the end are
    // ignored.
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::uint32_t v = bytes[i] | (std::uint32_t{bytes[i + 1]} << 8) |
                          (std::uint32_t{bytes[i + 2]} << 16) | (std::uint32_t{bytes[i + 3]} << 24);
        out.push_back(static_cast<std::int32_t>(v));
    }
    return out;
}

bool IsListItem(std::uint32_t item) {
    static const std::uint32_t kLists[] = {QX_DRV_SOURCE_LIST,
                                           QX_DRV_ALL_SOURCES,
                                           QX_DRV_MEDIA_LIST,
                                           QX_DRV_ALL_MEDIA,
                                           QX_DRV_PAPER_LIST,
                                           QX_DRV_ALL_PAPERS,
                                           QX_DRV_OPTION7_LIST,
                                           QX_DRV_ALL_OPTION7,
                                           QX_DRV_COLOUR_LIST,
                                           QX_DRV_QUALITY_LIST,
                                           QX_DRV_ALL_QUALITIES,
                                           QX_DRV_BORDERLESS_CHOICES,
                                           QX_DRV_ALL_BORDERLESS_CHOICES,
                                           QX_DRV_BORDERLESS_MEDIA,
                                           QX_DRV_BORDERLESS_PAPERS};
    // Only the low 16 bits are compared, so an item number with something in its upper half is
    // still recognised.
    return std::find(std::begin(kLists), std::end(kLists), item & 0xFFFF) != std::end(kLists);
}

bool IsCommandItem(Database db, std::uint32_t item) {
    item &= 0xFFFF;
    if (db == Database::Mnt) return item == QX_MNT_CONTROL_PIECES;
    if (db == Database::Drv) return item >= QX_DRV_FIRST_COMPOSITE && item <= QX_DRV_LAST_COMPOSITE;
    return false;
}

std::u16string Utf16(const std::string& text) {
    std::u16string out;
    // The first byte tells how many bytes follow and the loop adds six bits from each: E2 82 AC
    // becomes 0x20AC. A continuation byte in first place matches none of the patterns and throws.
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t cp;
        int extra;
        if (c < 0x80) {
            cp = c, extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F, extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F, extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07, extra = 3;
        } else {
            throw Error("\"" + text + "\" is not UTF-8");
        }
        for (int k = 1; k <= extra; ++k) {
            // The end of the text is tested before the byte is read, so a character cut short
            // throws instead of reading past the end.
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                throw Error("\"" + text + "\" is not UTF-8");
            }
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        i += extra + 1;
        // Beyond 16 bits a character takes two units, ten bits in each: 0x1F600 less 0x10000 is
        // 0xF600, which gives D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// From mediaCode on, the fields are listed in the order of their offsets in the record.
std::vector<std::pair<std::string, long>> JobSettingsFields(const JobSettings& s) {
    return {{"modelId", s.modelId},
            {"mediaCode", s.mediaCode},
            {"depthFlag", s.depthFlag},
            {"delayOffFlag1", s.delayOffFlag1},
            {"resolution", s.resolution},
            {"continuousFlag", s.continuousFlag},
            {"qualityCode", s.qualityCode},
            {"pageLength", s.pageLength},
            {"delayOffFlag2", s.delayOffFlag2},
            {"moduleHandle", static_cast<long>(s.moduleHandle)}};
}

}  // namespace qxprint::db
