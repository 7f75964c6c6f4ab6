// Helpers of the engine tests: images from description text, query contexts, answers.
#ifndef QX_TESTS_MODELBASE_UTIL_H
#define QX_TESTS_MODELBASE_UTIL_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine.h"
#include "image/compiler.h"
#include "platform.h"
#include "printer_store.h"
#ifdef _WIN32
#include "spooler_support.h"
#endif

namespace qx::mb::test {

// An image compiled from description text; fails the test on a compile error.
struct TextImage {
    CompiledImage img;
    DatabaseHeader h{};
    explicit TextImage(const std::string& text) {
        std::vector<std::string> errors;
        bool ok = CompileText(text, img, errors);
        std::string all;
        for (auto& e : errors) all += e + "\n";
        EXPECT_TRUE(ok) << all;
        h = img.Header();
    }
};

// A query context built from option vectors.
struct Ctx {
    std::vector<int32_t> ints;
    std::vector<std::string> strText;
    std::vector<const char*> strs;
    std::u16string printer;
    QueryContext q{};

    explicit Ctx(std::vector<int32_t> i = {}, std::vector<const char*> s = {})
        : ints(std::move(i)), strs(std::move(s)) {
        Sync();
    }
    Ctx(const Ctx& o) : ints(o.ints), strs(o.strs), printer(o.printer) { CopyFrom(o); }
    Ctx& operator=(const Ctx& o) {
        ints = o.ints;
        strs = o.strs;
        printer = o.printer;
        CopyFrom(o);
        return *this;
    }
    void CopyFrom(const Ctx& o) {
        q = QueryContext{};
        q.hPrinter = o.q.hPrinter;
        q.reserved = o.q.reserved;
        q.printerName = o.q.printerName ? printer.c_str() : nullptr;
        Sync();
    }
    // n integer options, all 0.
    static Ctx Ints(size_t n) { return Ctx(std::vector<int32_t>(n, 0)); }
    Ctx& Set(size_t k, int32_t v) {
        if (ints.size() <= k) ints.resize(k + 1, 0);
        ints[k] = v;
        Sync();
        return *this;
    }
    Ctx& Printer(const std::u16string& name) {
        printer = name;
        Sync();
        q.printerName = printer.c_str();
        return *this;
    }
    void Sync() {
        void* hp = q.hPrinter;
        const char16_t* pn = q.printerName;
        q = QueryContext{};
        q.hPrinter = hp;
        q.printerName = pn;
        q.intOptCount = uint32_t(ints.size());
        q.intOpts = ints.empty() ? nullptr : ints.data();
        q.strOptCount = uint32_t(strs.size());
        q.strOpts = strs.empty() ? nullptr : strs.data();
    }
    const QueryContext* p() const { return &q; }
};

// The answer of one query.
struct Answer {
    int32_t code = 0;
    uint32_t size = 0xDEADBEEF;  // out size; stays so when not written
    std::vector<uint8_t> bytes;  // the buffer after the call
    // Word i of the buffer, read little-endian as the library writes it on every host.
    int32_t Word(size_t i) const { return int32_t(ReadLe32(bytes.data() + 4 * i)); }
    std::vector<int32_t> Words() const {
        std::vector<int32_t> w;
        for (size_t i = 0; i + 4 <= std::min<size_t>(size, bytes.size()); i += 4)
            w.push_back(Word(i / 4));
        return w;
    }
    std::string Text() const {
        return std::string(bytes.begin(), bytes.begin() + std::min<size_t>(size, bytes.size()));
    }
};

// Queries with a buffer of `bufferSize` bytes filled with 0xCC (no buffer when negative).
inline Answer Query(const DatabaseHeader& h, Database db, uint32_t item, const QueryContext* ctx,
                    long bufferSize = 4096) {
    Answer a;
    if (bufferSize >= 0) a.bytes.assign(size_t(bufferSize), 0xCC);
    a.code = AccessDatabase(h, db, item, ctx, bufferSize < 0 ? 0 : uint32_t(bufferSize),
                            bufferSize < 0 ? nullptr : a.bytes.data(), &a.size);
    return a;
}

inline std::vector<uint8_t> Bytes(std::initializer_list<int> b) {
    std::vector<uint8_t> v;
    for (int x : b) v.push_back(uint8_t(x));
    return v;
}

#ifdef _WIN32
inline int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
// Printers of the system's spooler with the values written.
struct StoreDir {
    std::vector<std::string> printers;
    ~StoreDir() {
        for (auto& p : printers) qx::spooler::RemovePrinter(std::u16string(p.begin(), p.end()));
    }
    void Write(const std::string& printer, const std::string& content) {
        printers.push_back(printer);
        ASSERT_EQ(qx::spooler::ReplaceValues(std::u16string(printer.begin(), printer.end()), content), "");
    }
};
#else
// A printer-data store in a fresh directory, named by QX_PRINTER_DATA_DIR for the test.
struct StoreDir {
    std::filesystem::path dir;
    StoreDir() {
        // Unique across the test processes that ctest runs at the same time.
        std::random_device rd;
        dir = std::filesystem::temp_directory_path() /
              ("qxstore-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(dir);
        setenv("QX_PRINTER_DATA_DIR", dir.c_str(), 1);
    }
    ~StoreDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        unsetenv("QX_PRINTER_DATA_DIR");
    }
    void Write(const std::string& printer, const std::string& content) const {
        FILE* f = std::fopen((dir / (printer + ".printer")).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
};

#endif

}  // namespace qx::mb::test

#endif
