// Helpers of the engine tests: images from description text, query contexts, answers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine.h"
#include "fault.h"
#include "image/compiler.h"
#include "platform.h"
#include "qxcore/printer_store.h"
#include "test_printers.h"

namespace qxtest {
using namespace qxmb;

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
#endif

// Printers with printer-data values for one test (test_printers.h); a printer that cannot be
// written fails the test.
struct StoreDir {
    qxtest::TestPrinters printers;
#ifndef _WIN32
    const std::filesystem::path dir = printers.directory();
#endif
    void Write(const std::string& printer, const std::string& content) {
        ASSERT_EQ(printers.Write(std::u16string(printer.begin(), printer.end()), content), "");
    }
};

}  // namespace qxtest
