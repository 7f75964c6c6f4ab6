// The model database under concurrent callers and failing allocations and spooler calls:
// every item of this model's image, asked as a caller asks (probe, then a buffer of the
// size given), under a few contexts with and without a printer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "model_image.h"
#include "modelbase_common.h"
#include "qxcore/modelbase_testing.h"
#include "test_printers.h"

namespace {

using namespace qxfuzz;
namespace fs = std::filesystem;

// The printers of this test. The spooler of Windows is shared with the test programs that run
// at the same time, so the names there are this program's own.
#ifdef _WIN32
#define QX_PRINTER(name) u"QX Reliability " name
#else
#define QX_PRINTER(name) u"" name
#endif
constexpr const char16_t* kPrinter = QX_PRINTER("P");
constexpr const char16_t* kEmpty = QX_PRINTER("Empty");
constexpr const char16_t* kNibble = QX_PRINTER("Nibble");
constexpr const char16_t* kNobody = QX_PRINTER("Nobody");  // names no printer

// Printers "P", "Empty" and "Nibble" for the whole run, and the name of a printer out of
// their reach: a printer file beside the store on POSIX, that no printer name may reach; a
// printer of the spooler on Windows, that only its own name opens.
class Store : public ::testing::Environment {
  public:
    void SetUp() override {
        printers_ = std::make_unique<qxtest::TestPrinters>();
        ASSERT_EQ(printers_->Write(kPrinter,
                                   "ZelUI_CustomECPMode=1\nZelUI_InkDry=2\n"
                                   "ZelUI_SilentModeTime=0x00000000\n"),
                  "");
        ASSERT_EQ(printers_->Write(kEmpty, "# a printer without values\n"), "");
        ASSERT_EQ(printers_->Write(kNibble, "ZelUI_CustomECPMode=0\n"), "");
#ifdef _WIN32
        outside_ = QX_PRINTER("Outside");
        ASSERT_EQ(printers_->Write(outside_, "ZelUI_CustomECPMode=0\n"), "");
#else
        const fs::path& dir = printers_->directory();
        const std::string name = dir.filename().string() + "-Outside";
        outside_.assign(name.begin(), name.end());
        std::ofstream(OutsideFile()) << "ZelUI_CustomECPMode=0\n";
#endif
    }
    void TearDown() override {
#ifndef _WIN32
        std::error_code ec;
        fs::remove(OutsideFile(), ec);
#endif
        printers_.reset();
    }
    static const std::u16string& outside() { return outside_; }
    // The directory of the printer out of reach: the one that holds the store and the file
    // beside it; on Windows the temporary directory, for a name that looks like a path.
    static fs::path base() {
#ifdef _WIN32
        return fs::temp_directory_path();
#else
        return printers_->directory().parent_path();
#endif
    }
#ifndef _WIN32
    static fs::path OutsideFile() {
        return base() / (std::string(outside_.begin(), outside_.end()) + ".printer");
    }
#endif

  private:
    static inline std::unique_ptr<qxtest::TestPrinters> printers_;
    static inline std::u16string outside_;
};
const auto* const kStore = ::testing::AddGlobalTestEnvironment(new Store);

// The contexts the items are asked under.
struct Context {
    std::vector<std::int32_t> ints;
    std::vector<const char*> strs;
    const char16_t* printer;
    Context(std::int32_t step, const char16_t* p) : ints(128), strs(9, ""), printer(p) {
        for (std::size_t i = 0; i < ints.size(); ++i) ints[i] = std::int32_t(i * step % 7);
        strs[0] = "A4";
    }
    // The query context over this object's options (made afresh: the object may move).
    QueryContext q() const {
        QueryContext c{};
        c.intOptCount = std::uint32_t(ints.size());
        c.intOpts = ints.data();
        c.strOptCount = std::uint32_t(strs.size());
        c.strOpts = strs.data();
        c.printerName = printer;
        return c;
    }
};

struct Query {
    Export call;
    std::uint32_t item;
};

// Every item the image's key index, composite and list directories name, and the Drv
// database's list, composite and colour items, with the export whose range holds it.
std::vector<Query> EveryItem() {
    const qxmb::DatabaseHeader& h = qxmb::kModelImage;
    std::vector<std::uint32_t> items;
    for (std::uint32_t i = 0; i < h.keyCount; ++i)
        items.push_back(qxmb::ReadLe16(h.keyItems + 2 * i));
    for (std::uint32_t item = 4110; item <= 4126; ++item) items.push_back(item);
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    std::vector<Query> out;
    for (std::uint32_t item : items)
        for (const DatabaseRange& db : kDatabases)
            if (item >= db.first && item <= db.last) out.push_back({db.call, item});
    return out;
}

std::vector<Context> Contexts() { return {{0, nullptr}, {1, kPrinter}, {3, kPrinter}}; }

void Expect(bool ok) { EXPECT_TRUE(ok); }

TEST(ModelbaseThreads, SixteenThreadsGetTheAnswersOfOne) {
    const std::vector<Query> queries = EveryItem();
    ASSERT_GT(queries.size(), 150u);
    std::vector<Context> contexts = Contexts();
    std::vector<std::vector<Reply>> serial(contexts.size());
    int answered = 0;
    std::vector<QueryContext> qs;
    for (const Context& c : contexts) qs.push_back(c.q());
    for (std::size_t c = 0; c < contexts.size(); ++c) {
        for (const Query& q : queries) {
            serial[c].push_back(WithoutClock(AskSized(q.call, q.item, &qs[c], Expect)));
            answered += serial[c].back().code == DB_OK;
        }
    }
    EXPECT_GT(answered, 300);  // most items have an answer under these contexts
    constexpr int kThreads = 16;
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread starts elsewhere in the list, so different items run at once.
            for (std::size_t k = 0; k < queries.size() * contexts.size(); ++k) {
                const std::size_t at =
                    (k + std::size_t(t) * 97) % (queries.size() * contexts.size());
                const std::size_t c = at / queries.size(), i = at % queries.size();
                const Reply r =
                    WithoutClock(AskSized(queries[i].call, queries[i].item, &qs[c], Expect));
                mismatches[t] += !(r == serial[c][i]);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

// Makes the n-th operation of `kind` fail for n = 1, 2, ... through every query; returns
// the number of failure points. A query that did not reach the armed operation must give
// the answer of a clean run; one that reached it must give an error code, or the answer
// the query has with the printer `fallback` in place of its own.
int Sweep(std::int32_t kind, bool (*isError)(std::int32_t), const char16_t* fallback) {
    int points = 0;
    for (const Context& context : Contexts()) {
        const QueryContext ctx = context.q();
        QueryContext noPrinter = ctx;
        noPrinter.printerName = ctx.printerName ? fallback : nullptr;
        for (const Query& q : EveryItem()) {
            qxModelbaseFaultInject(kind, 0);
            const Reply clean = WithoutClock(AskSized(q.call, q.item, &ctx, Expect));
            const Reply unopened = WithoutClock(AskSized(q.call, q.item, &noPrinter, Expect));
            for (std::int32_t n = 1;; ++n) {
                qxModelbaseFaultInject(kind, n);
                const Reply r = WithoutClock(AskSized(q.call, q.item, &ctx, Expect));
                const std::int32_t counted = qxModelbaseFaultInject(kind, 0);
                if (counted < n) {
                    EXPECT_EQ(r, clean) << "item " << q.item;
                    break;
                }
                ++points;
                EXPECT_TRUE(isError(r.code) || r == unopened)
                    << "item " << q.item << ", failure " << n << " gave " << r.code;
            }
            if (::testing::Test::HasFailure()) return points;
        }
    }
    return points;
}

TEST(ModelbaseFaults, EveryAllocationFailureIsAnError) {
    const int points = Sweep(
        QX_FAULT_MODELBASE_ALLOC,
        [](std::int32_t code) { return code == DB_ERROR || code == DB_NO_CONTEXT; },
        kNobody);  // the printer's handle is what failed
    std::printf("modelbase: %d allocation failure points\n", points);
    EXPECT_GT(points, 500);
}

// A failed spooler call is a printer that cannot be opened (no printer: -4) or a value that
// cannot be read: the answer is then the one of a printer without values.
TEST(ModelbaseFaults, EverySpoolerFailureAnswersAsAPrinterWithoutValues) {
    const int points = Sweep(
        QX_FAULT_MODELBASE_SPOOLER, [](std::int32_t code) { return code == DB_NO_CONTEXT; },
        kEmpty);
    std::printf("modelbase: %d spooler failure points\n", points);
    EXPECT_GT(points, 100);
}

// Printer names that would reach outside the store are refused: the answer is that of a
// printer that does not exist, never that of the printer file they point at. On Windows the
// same names name no printer of the spooler and answer as such, also beside a printer whose
// name they hold.
TEST(ModelbaseHostileNames, PrinterNamesNeverLeaveTheStore) {
    std::vector<std::int32_t> ints(95, 0);
    QueryContext ctx{};
    ctx.intOptCount = std::uint32_t(ints.size());
    ctx.intOpts = ints.data();
    auto ask = [&](const std::u16string& name) {
        ctx.printerName = name.c_str();
        return AskSized(TVO_AccessDrvDataBase, 4120, &ctx, Expect);  // reads ZelUI_CustomECPMode
    };
    const Reply nobody = ask(kNobody);
    // The check can fail: the value read from a printer changes the answer.
    ASSERT_NE(ask(kNibble), nobody);
    const std::u16string& outside = Store::outside();
#ifdef _WIN32
    // The spooler's printer that the names below hold answers by its value by its own name.
    ASSERT_NE(ask(outside), nobody);
#endif
    const std::string abs = (Store::base() / std::string(outside.begin(), outside.end())).string();
    const std::u16string absolute(abs.begin(), abs.end());
    const std::u16string nibble = kNibble;
    const std::size_t nib = nibble.size() - 3;  // "Nib", then "ble"
    const std::u16string names[] = {
        u"../" + outside,
        u"..\\" + outside,
        absolute,
        u"sub/../../" + outside,
        u"C:../" + outside,
        u"C:\\" + outside,
        u"..",
        u"../" + outside + u"\n",
        nibble.substr(0, nib) + std::u16string(1, u'\0') + nibble.substr(nib),
        u"\xD800../" + outside,
        u"../" + std::u16string(300, u'x'),
        std::u16string(5000, u'N'),
        u"../" + std::u16string(5000, u'.') + u"/" + outside,
    };
    for (const std::u16string& name : names) {
        const Reply r = ask(name);
        EXPECT_EQ(r, nobody) << "name of " << name.size() << " units";
    }
    // A name of the store whose file holds a value is read: the store works under this test.
    EXPECT_EQ(ask(kNibble).code, DB_OK);
}

}  // namespace
