// Model database: latency of representative queries through the exports, the allocations each
// makes (counted by the library's failure-injection hook), and as the bound a bare walk of the
// same item's tree (key index lookup and decision-tree walk, no context copy, no answer).
//
// Names: mb/<query>/query and mb/<query>/walk.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench.h"
#include "engine.h"
#include "model_image.h"
#include "qxcore/modelbase.h"
#include "qxcore/modelbase_items.h"
#include "qxcore/modelbase_testing.h"

namespace qxbench {
namespace {

using Export = int32_t(QX_CALL*)(uint32_t, const QueryContext*, uint32_t, void*, uint32_t*);

// A query context with its own option storage.
struct Context {
    std::vector<int32_t> ints;
    std::vector<const char*> strs;
    const char16_t* printer = nullptr;
    QueryContext qc{};

    Context(std::size_t nInts, std::size_t nStrs) : ints(nInts, 0), strs(nStrs, "") {}
    Context& I(std::size_t k, int32_t v) {
        ints.at(k) = v;
        return *this;
    }
    const QueryContext* Get() {
        qc = QueryContext{};
        qc.intOptCount = static_cast<uint32_t>(ints.size());
        qc.intOpts = ints.data();
        qc.strOptCount = static_cast<uint32_t>(strs.size());
        qc.strOpts = strs.data();
        qc.printerName = printer;
        return &qc;
    }
};

// The driver settings of a plain-paper A4 job: media, quality, colour, paper size, margins.
Context DriverContext(int paper) {
    Context c(95, 0);
    c.I(4, 1).I(5, 1).I(81, 0).I(8, 4).I(6, 1).I(9, 0).I(28, paper).I(52, 0).I(7, 7);
    return c;
}

struct Query {
    const char* name;
    Export call;
    uint32_t item;
    Context (*context)();
    bool printerData;
};

const char16_t kPrinter[] = u"QxBench";

const Query kQueries[] = {
    {"Drv4099_paper_size", TVO_AccessDrvDataBase, 4099, [] { return DriverContext(9); }, false},
    {"Drv4113_paper_list", TVO_AccessDrvDataBase, 4113, [] { return DriverContext(9); }, false},
    {"Drv4121_page_setup_user_size", TVO_AccessDrvDataBase, 4121,
     [] { return std::move(DriverContext(256).I(29, 21000).I(30, 29700)); }, false},
    {"Root18_status_key", TVO_AccessRootDataBase, 18,
     [] {
         Context c(1, 1);
         c.strs[0] = "DOC";
         return c;
     },
     false},
    {"Drv4120_port_mode_printer_data", TVO_AccessDrvDataBase, 4120,
     [] {
         Context c = DriverContext(9);
         c.I(79, 0).I(80, 0x1234);
         c.printer = kPrinter;
         return c;
     },
     true},
};

// A printer-data directory with the bench printer, for the whole run.
void SetUpPrinterStore() {
    static std::string dir;
    if (!dir.empty()) return;
    char tmpl[] = "/tmp/qx-bench-printers-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    dir = tmpl;
    std::ofstream(dir + "/QxBench.printer") << "ZelUI_CustomECPMode=0\nZelUI_SilentModeTime=0\n";
    setenv("QX_PRINTER_DATA_DIR", dir.c_str(), 1);
    std::atexit([] { std::filesystem::remove_all(dir); });
}

void BM_Query(benchmark::State& state, const Query* q) {
    Context c = q->context();
    const QueryContext* qc = c.Get();
    uint32_t size = 0;
    if (q->call(q->item, qc, 0, nullptr, &size) != DB_BUFFER_TOO_SMALL) {
        state.SkipWithError("size probe did not answer 2");
        return;
    }
    std::vector<uint8_t> buffer(size);
    qxModelbaseFaultInject(QX_FAULT_MODELBASE_ALLOC, 0);
    for (auto _ : state) {
        uint32_t out = 0;
        const int32_t rc = q->call(q->item, qc, size, buffer.data(), &out);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(buffer.data());
    }
    const double allocs = qxModelbaseFaultInject(QX_FAULT_MODELBASE_ALLOC, 0);
    state.counters["allocations"] = allocs / static_cast<double>(state.iterations());
    state.counters["answer_bytes"] = size;
    state.counters["printer_data"] = q->printerData;
}

// The walks of the trees that the answer is made of, beyond the item's own tree: for the paper
// list 4113 the list of printable sizes (4112) and the name item 20494 once per entry (with
// the entry's size as option 28); for a composite the tree of each of its parts.
using Walks = int32_t (*)(const QueryContext* qc, std::vector<int32_t>* ints,
                          const std::vector<uint8_t>& answer);

int32_t ListWalks(const QueryContext* qc, std::vector<int32_t>* ints,
                  const std::vector<uint8_t>& answer) {
    const auto& h = qxmb::kModelImage;
    qxmb::LeafWords leaf;
    int32_t rc = qxmb::LookupItem(h, 4113, qc, &leaf);
    rc |= qxmb::LookupItem(h, 4112, qc, &leaf);
    const int32_t paper = (*ints)[28];
    for (std::size_t e = 0; e + 20 <= answer.size(); e += 20) {
        (*ints)[28] = static_cast<int32_t>(qxmb::ReadLe32(answer.data() + e));
        rc |= qxmb::LookupItem(h, 20494, qc, &leaf);
    }
    (*ints)[28] = paper;
    return rc;
}

int32_t CompositeWalks(uint32_t item, const QueryContext* qc) {
    const auto& h = qxmb::kModelImage;
    uint32_t j = 0;
    while (j < h.compositeCount && qxmb::ReadLe16(h.compItems + 2 * j) != item) ++j;
    if (j == h.compositeCount) return -1;
    const uint32_t first = qxmb::ReadLe32(h.compFirst + 4 * j);
    const uint32_t count = qxmb::ReadLe16(h.compCounts + 2 * j);
    int32_t rc = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const qxmb::NodeWords n = qxmb::ReadNode(h, qxmb::ReadLe32(h.compParts + 4 * (first + i)));
        qxmb::LeafWords leaf;
        const int32_t e = qxmb::EvaluateNode(h, QX_INT_COMMAND_PART, qc, n.a, n.b, &leaf);
        if (e != DB_OK && e != DB_NO_VALUE) rc = e;
    }
    return rc;
}

void BM_AnswerWalks(benchmark::State& state, const Query* q) {
    Context c = q->context();
    const QueryContext* qc = c.Get();
    uint32_t size = 0;
    q->call(q->item, qc, 0, nullptr, &size);
    std::vector<uint8_t> answer(size);
    if (q->call(q->item, qc, size, answer.data(), &size) != DB_OK) {
        state.SkipWithError("the query failed");
        return;
    }
    for (auto _ : state) {
        const int32_t rc =
            q->item == 4113 ? ListWalks(qc, &c.ints, answer) : CompositeWalks(q->item, qc);
        benchmark::DoNotOptimize(rc);
    }
}

void BM_Walk(benchmark::State& state, const Query* q) {
    Context c = q->context();
    const QueryContext* qc = c.Get();
    qxmb::LeafWords leaf;
    if (qxmb::LookupItem(qxmb::kModelImage, q->item, qc, &leaf) < 0) {
        state.SkipWithError("the walk failed");
        return;
    }
    for (auto _ : state) {
        const int32_t rc = qxmb::LookupItem(qxmb::kModelImage, q->item, qc, &leaf);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(leaf);
    }
}

}  // namespace

void RegisterModelbaseBenchmarks() {
    SetUpPrinterStore();
    for (const Query& q : kQueries) {
        const std::string base = std::string("mb/") + q.name + "/";
        benchmark::RegisterBenchmark((base + "query").c_str(), BM_Query, &q);
        if (q.printerData) continue;
        if (q.item == 4121) {
            // A composite has no tree of its own: its parts are walked.
            benchmark::RegisterBenchmark((base + "walk").c_str(), BM_AnswerWalks, &q);
            continue;
        }
        benchmark::RegisterBenchmark((base + "walk").c_str(), BM_Walk, &q);
        if (q.item == 4113)
            benchmark::RegisterBenchmark((base + "answer_walks").c_str(), BM_AnswerWalks, &q);
    }
}

}  // namespace qxbench
