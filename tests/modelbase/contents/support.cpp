/*
 * Lets a test put one question to any of six database exports and compare the reply byte for byte.
 * A Ctx holds the options and hands out a QueryContext that points into it; Ask passes that on
 * twice, for the size and then for the bytes, and the result is compared with an Answer spelled by
 * the byte builders. The decoders go the other way, from reply bytes to words, entries or text.
 * PrinterStore stands apart: it supplies printer data through the spooler on Windows and through a
 * directory named in the environment elsewhere.
 */
#ifdef _WIN32
#include "spooler_support.h"
#endif
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <stdexcept>

#include "size_query.h"
#include "support.h"

namespace qxtest {

Ctx::Ctx(size_t ints, size_t strs) : ints_(ints, 0), strs_(strs, "") {}

Ctx Ctx::For(Db db) {
    switch (db) {
        case Db::Root:
            return Root();
        case Db::Drv:
            return Drv();
        case Db::LM:
            return LM();
        case Db::Mnt:
            return Mnt();
        case Db::PA:
            return PA();
        case Db::SM:
            return SM();
    }
    return Drv();
}

Ctx& Ctx::i(size_t k, int32_t v) {
    ints_.at(k) = v;
    return *this;
}

Ctx& Ctx::s(size_t k, const char* v) {
    // at() throws std::out_of_range past the current count: LM() has five strings, so s(5, ...)
    // throws until strs(6) has grown it. The pointer alone is kept, so the text must outlive the
    // context.
    strs_.at(k) = v;
    return *this;
}

// Rebuilt on each call, since resizing or copying the Ctx leaves qc_ with pointers to old storage.
// The result points into this object, so it must not outlive it or be used after a later resize.
const QueryContext* Ctx::get() {
    qc_ = QueryContext{};
    qc_.intOptCount = static_cast<uint32_t>(ints_.size());
    qc_.intOpts = ints_.empty() ? nullptr : ints_.data();
    qc_.strOptCount = static_cast<uint32_t>(strs_.size());
    qc_.strOpts = strs_.empty() ? nullptr : const_cast<decltype(qc_.strOpts)>(strs_.data());
    qc_.printerName = printer_;
    return &qc_;
}

void PrintTo(const Answer& a, std::ostream* os) {
    *os << "rc " << a.rc << ", " << a.bytes.size() << " bytes:";
    for (uint8_t b : a.bytes) *os << ' ' << std::hex << std::setw(2) << std::setfill('0') << int(b);
    *os << std::dec;
}

int32_t Call(Db db, uint32_t item, const QueryContext* ctx, uint32_t size, void* buf,
             uint32_t* out) {
    switch (db) {
        case Db::Root:
            return TVO_AccessRootDataBase(item, ctx, size, buf, out);
        case Db::Drv:
            return TVO_AccessDrvDataBase(item, ctx, size, buf, out);
        case Db::LM:
            return TVO_AccessLMDataBase(item, ctx, size, buf, out);
        case Db::Mnt:
            return TVO_AccessMntDataBase(item, ctx, size, buf, out);
        case Db::PA:
            return TVO_AccessPADataBase(item, ctx, size, buf, out);
        case Db::SM:
            return TVO_AccessSMDataBase(item, ctx, size, buf, out);
    }
    return -100;
}

Answer Ask(Db db, uint32_t item, Ctx& ctx) {
    int32_t rc = DB_OK;
    // The size is asked with no buffer (DB_BUFFER_TOO_SMALL), the answer with a buffer of that
    // size (DB_OK). List items leave the out size alone on success: the size asked for stands.
    const std::optional<Bytes> bytes = AskSizeThenAsk<uint8_t>(
        [&](uint8_t* buffer, size_t size) -> std::optional<size_t> {
            // A success that leaves out alone reports the size passed in: a list of three entries
            // stays at 60 bytes. The probe has no such size to fall back on and starts from
            // 0xFFFFFFFF.
            uint32_t out = buffer ? uint32_t(size) : 0xFFFFFFFFu;
            rc = Call(db, item, ctx.get(), uint32_t(size), buffer, &out);
            // rc lives outside the lambda, so the code of a refused call reaches the caller. A
            // probe that answers 0 ends here too and becomes Answer{0, {}}.
            if (rc != (buffer ? DB_OK : DB_BUFFER_TOO_SMALL)) return std::nullopt;
            return out;
        },
        uint8_t{0xEE});
    return bytes ? Answer{DB_OK, *bytes} : Answer{rc, {}};
}

void ExpectRows(Db db, std::vector<Row> rows) {
    for (size_t k = 0; k < rows.size(); ++k) {
        Row& r = rows[k];
        EXPECT_EQ(Ask(db, r.item, r.ctx), r.expected) << "item " << r.item << ", row " << k;
    }
}

Answer Ok(Bytes b) { return Answer{0, std::move(b)}; }
Answer Rc(int32_t rc) { return Answer{rc, {}}; }

// int64_t takes both -1 and 0xFFFFFFFF without narrowing, and both become FF FF FF FF. 15501,
// which is 0x3C8D, becomes 8D 3C 00 00.
Bytes I32(std::initializer_list<int64_t> v) {
    Bytes b;
    for (int64_t x : v) {
        uint32_t u = static_cast<uint32_t>(x);
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(u >> (8 * k)));
    }
    return b;
}

Bytes I32(const std::vector<int32_t>& v) {
    Bytes b;
    for (int32_t x : v) {
        uint32_t u = static_cast<uint32_t>(x);
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(u >> (8 * k)));
    }
    return b;
}

// Each char becomes one unit with a zero high byte and no UTF-8 decoding, so the text has to stay
// within U+00FF.
Bytes Wide(const std::string& text) {
    Bytes b;
    for (unsigned char c : text) {
        b.push_back(c);
        b.push_back(0);
    }
    b.push_back(0);
    b.push_back(0);
    return b;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Tokens are split at white space and cut to their low byte: "1B28" without a space gives the
// single byte 28. A token that does not start as a hex number makes stoul throw.
Bytes Hex(const std::string& hex) {
    Bytes b;
    std::istringstream in(hex);
    std::string tok;
    while (in >> tok) b.push_back(static_cast<uint8_t>(std::stoul(tok, nullptr, 16)));
    return b;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Be16(uint32_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

Bytes Be32(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    return {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16),
            static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
}

std::vector<int32_t> Words(const Bytes& b) {
    std::vector<int32_t> w;
    // One to three bytes left over are dropped, so 10 bytes give two words.
    for (size_t k = 0; k + 4 <= b.size(); k += 4)
        w.push_back(static_cast<int32_t>(uint32_t(b[k]) | uint32_t(b[k + 1]) << 8 |
                                         uint32_t(b[k + 2]) << 16 | uint32_t(b[k + 3]) << 24));
    return w;
}

std::vector<std::vector<int32_t>> Entries(const Answer& a) {
    std::vector<std::vector<int32_t>> e;
    std::vector<int32_t> w = Words(a.bytes);
    for (size_t k = 0; k + 5 <= w.size(); k += 5) e.push_back({w.begin() + k, w.begin() + k + 5});
    return e;
}

void ExpectMarkedList(const Answer& a, const std::vector<int32_t>& values, int32_t marked,
                      int32_t mark) {
    ASSERT_EQ(a.rc, 0);
    auto e = Entries(a);
    ASSERT_EQ(e.size(), values.size());
    for (size_t k = 0; k < e.size(); ++k) {
        EXPECT_EQ(e[k][0], values[k]) << "entry " << k;
        EXPECT_EQ(e[k][4], values[k] == marked ? mark : 0) << "entry " << k;
    }
}

std::string Narrow(const Bytes& b) {
    std::string s;
    for (size_t k = 0; k + 1 < b.size(); k += 2) {
        if (b[k] == 0 && b[k + 1] == 0) break;
        s.push_back(static_cast<char>(b[k]));
    }
    return s;
}

#ifdef _WIN32
PrinterStore::PrinterStore() {}
PrinterStore::~PrinterStore() {
    for (const char16_t* name : {u"QxContents", u"QxOther"}) qxtest::spooler::RemovePrinter(name);
}
void PrinterStore::Write(const std::string& printer, const std::string& lines) {
    std::string error =
        qxtest::spooler::ReplaceValues(std::u16string(printer.begin(), printer.end()), lines);
    if (!error.empty()) throw std::runtime_error(error);
}
#else
PrinterStore::PrinterStore() {
    char tmpl[] = "/tmp/qxcontents.XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    // The old value is copied before setenv, which may invalidate the pointer from getenv. hadOld_
    // tells an empty old value from none.
    if (const char* old = getenv("QX_PRINTER_DATA_DIR")) {
        old_ = old;
        hadOld_ = true;
    }
    setenv("QX_PRINTER_DATA_DIR", dir_.c_str(), 1);
}

PrinterStore::~PrinterStore() {
    std::string cmd;
    for (const char* name : {"QxContents", "QxOther"}) {
        // Tests have to write under these two names, because the rmdir below takes only an empty
        // directory.
        std::remove((dir_ + "/" + name + ".printer").c_str());
    }
    rmdir(dir_.c_str());
    if (hadOld_)
        setenv("QX_PRINTER_DATA_DIR", old_.c_str(), 1);
    else
        unsetenv("QX_PRINTER_DATA_DIR");
}

void PrinterStore::Write(const std::string& printer, const std::string& lines) {
    std::ofstream f(dir_ + "/" + printer + ".printer", std::ios::trunc);
    f << lines;
}

#endif

}  // namespace qxtest
