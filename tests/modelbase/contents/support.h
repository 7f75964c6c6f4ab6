// Helpers for the contents tests: building query contexts, asking the six
// exports as a caller does (size probe, then the real call), and spelling
// expected answers as little-endian values, UTF-16 texts and raw bytes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "qxcore/modelbase.h"
#include "qxcore/modelbase_items.h"

namespace qxtest {

using Bytes = std::vector<uint8_t>;

enum class Db { Root, Drv, LM, Mnt, PA, SM };

// A query context with its own option storage. Options start at 0 (integers)
// and "" (strings); the counts are those of the database's shape unless given.
class Ctx {
  public:
    Ctx(size_t ints, size_t strs);
    static Ctx Root() { return Ctx(QX_ROOT_INT_OPTIONS, 1); }
    static Ctx Drv() { return Ctx(QX_DRV_INT_OPTIONS, 0); }
    static Ctx LM() { return Ctx(QX_LM_INT_OPTIONS, 5); }
    static Ctx Mnt() { return Ctx(QX_MNT_INT_OPTIONS, 0); }
    static Ctx PA() { return Ctx(QX_PA_INT_OPTIONS, 0); }
    static Ctx SM() { return Ctx(QX_SM_INT_OPTIONS, 9); }
    static Ctx For(Db db);

    Ctx& i(size_t k, int32_t v);
    Ctx& s(size_t k, const char* v);  // v may be null
    Ctx& printer(const char16_t* name) {
        printer_ = name;
        return *this;
    }
    Ctx& ints(size_t n) {
        ints_.resize(n, 0);
        return *this;
    }
    Ctx& strs(size_t n) {
        strs_.resize(n, "");
        return *this;
    }

    const QueryContext* get();

  private:
    std::vector<int32_t> ints_;
    std::vector<const char*> strs_;
    const char16_t* printer_ = nullptr;
    QueryContext qc_{};
};

// One answer of an export: its return code and, on 0, the bytes written.
struct Answer {
    int32_t rc = 0;
    Bytes bytes;
    bool operator==(const Answer& o) const { return rc == o.rc && bytes == o.bytes; }
};
void PrintTo(const Answer& a, std::ostream* os);

// Raw export call.
int32_t Call(Db db, uint32_t item, const QueryContext* ctx, uint32_t size, void* buf,
             uint32_t* out);

// Asks as a caller does: a probe with a null buffer, then a call with a buffer
// of the reported size. Probe answers other than 2 are returned as they are.
Answer Ask(Db db, uint32_t item, Ctx& ctx);

// Expected answers.
Answer Ok(Bytes b);
Answer Rc(int32_t rc);
Bytes I32(std::initializer_list<int64_t> v);
Bytes I32(const std::vector<int32_t>& v);
Bytes Wide(const std::string& text);  // UTF-16LE with terminator
Bytes Text(const std::string& text);  // narrow bytes, no terminator
Bytes Hex(const std::string& hex);    // "1B 28 70 ..."
Bytes operator+(Bytes a, const Bytes& b);
Bytes Be16(uint32_t v);
Bytes Be32(int32_t v);

// A table row: an item asked in a context, and the answer expected.
struct Row {
    int item;
    Ctx ctx;
    Answer expected;
};
// Asks every row of the table and compares each answer.
void ExpectRows(Db db, std::vector<Row> rows);

// The 20-byte list entries of a list answer, five words each.
std::vector<std::vector<int32_t>> Entries(const Answer& a);
// Checks a list answer: word 0 of the entries are the values in order, word 4 is
// `mark` on the entry whose value is `marked` and 0 on every other.
void ExpectMarkedList(const Answer& a, const std::vector<int32_t>& values, int32_t marked,
                      int32_t mark);

// The 32-bit values of an answer (little-endian words).
std::vector<int32_t> Words(const Bytes& b);
// The text of a wide-string answer without its terminator (narrow, low bytes).
std::string Narrow(const Bytes& b);

// A directory of printer-data files for the lifetime of the object;
// QX_PRINTER_DATA_DIR points at it meanwhile.
class PrinterStore {
  public:
    PrinterStore();
    ~PrinterStore();
    void Write(const std::string& printer, const std::string& lines);

  private:
    std::string dir_;
    std::string old_;
    bool hadOld_ = false;
};

}  // namespace qxtest
