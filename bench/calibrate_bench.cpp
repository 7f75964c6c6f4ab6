// Calibration: a full calibration of a realistic table file (a new list, the copy made and its
// tone-table chunks patched) and the reuse of an up-to-date copy, beside copying the same file
// with cp (a process, as a user would) and with plain reads and writes in this process.
//
// Names: cal/full, cal/reuse, cal/cp, cal/copy.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench.h"
#include "qxcore/calibrate.h"
#include "table_builder.h"

extern char** environ;

namespace qxbench {
namespace {

namespace fs = std::filesystem;
using qxtest::Bytes;

constexpr char kSource[] = "Tab0.TBL";

// A table file of about 200 KB: 370 records in three record chunks of the three versions and
// 36 tone-table chunks (30 plain ones of four tables, 6 structured ones of four blocks).
Bytes RealisticTableFile() {
    qxtest::TableFileBuilder b("QX bench tables, plain paper and photo media");
    std::vector<int32_t> ids[3];
    for (int r = 0; r < 370; ++r) ids[r % 3].push_back(1200 + (r * 7) % 36);
    b.records(1000, 0, ids[0]);
    b.records(1001, 1, ids[1]);
    b.records(1128, 2, ids[2]);
    for (int t = 0; t < 36; ++t) {
        const auto id = static_cast<int16_t>(1200 + t);
        if (t % 6 != 5) {
            b.tones(id, qxtest::plainToneChunk(4, static_cast<uint16_t>(10 * t)));
            continue;
        }
        std::vector<qxtest::Item> items{{qxtest::kCountTag, 4}};
        std::vector<qxtest::Block> blocks;
        for (uint32_t k = 0; k < 4; ++k) {
            items.push_back({qxtest::kBlockTag, 0xFFFFFFFFu});
            blocks.push_back(
                {3 - k, 0xF8000010u, qxtest::kArrayOf256, static_cast<uint16_t>(t + k)});
        }
        b.tones(id, qxtest::structuredToneChunk(items, blocks));
    }
    return b.build();
}

// A source directory holding the table file and a calibration directory, removed at exit.
struct Dirs {
    fs::path root, src, cal;
    std::size_t tableBytes = 0;

    // With `apart`, the table file is made by a child process, so that the memory making it
    // takes does not count in this process's peak resident size.
    explicit Dirs(bool apart = false) {
        char tmpl[] = "/tmp/qx-bench-cal-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) std::abort();
        root = tmpl;
        src = root / "src";
        cal = root / "cal";
        fs::create_directories(src);
        fs::create_directories(cal);
        if (!apart) {
            WriteTable();
        } else if (const pid_t child = fork(); child == 0) {
            WriteTable();
            _exit(0);
        } else if (int status = 0;
                   child < 0 || waitpid(child, &status, 0) != child || status != 0) {
            std::abort();
        }
        tableBytes = static_cast<std::size_t>(fs::file_size(src / kSource));
    }
    void WriteTable() const {
        const Bytes table = RealisticTableFile();
        std::ofstream(src / kSource, std::ios::binary)
            .write(reinterpret_cast<const char*>(table.data()),
                   static_cast<std::streamsize>(table.size()));
    }
    ~Dirs() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void EmptyCal() const {
        for (const auto& e : fs::directory_iterator(cal)) fs::remove(e.path());
    }
};

Dirs& SharedDirs() {
    static Dirs dirs;
    return dirs;
}

// One call as a driver component makes it: ink set 1, an adjustment for every colour slot.
int16_t Calibrate(const Dirs& d) {
    CalibrationRequest request{7, 1, 1, 2, 3};
    CalibrationNames names;
    std::memset(&names, 0, sizeof names);
    std::memcpy(names.source_name, kSource, sizeof kSource);
    std::memcpy(names.list_prefix, "bench", 5);
    const int16_t adjustments[6] = {3, -3, 3, -3, 0, 0};
    const std::u16string srcDir = d.src.u16string(), calDir = d.cal.u16string();
    return QXCalibration(&request, &names, adjustments, srcDir.c_str(), calDir.c_str());
}

void BM_Full(benchmark::State& state) {
    const Dirs& d = SharedDirs();
    for (auto _ : state) {
        state.PauseTiming();
        d.EmptyCal();
        state.ResumeTiming();
        if (Calibrate(d) != CAL_OK) state.SkipWithError("calibration failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.tableBytes));
    state.counters["table_KB"] = static_cast<double>(d.tableBytes) / 1e3;
}

void BM_Reuse(benchmark::State& state) {
    const Dirs& d = SharedDirs();
    d.EmptyCal();
    if (Calibrate(d) != CAL_OK) state.SkipWithError("calibration failed");
    for (auto _ : state)
        if (Calibrate(d) != CAL_OK) state.SkipWithError("calibration failed");
}

void BM_Cp(benchmark::State& state) {
    const Dirs& d = SharedDirs();
    const std::string from = (d.src / kSource).string(), to = (d.root / "copy.tbl").string();
    char* argv[] = {const_cast<char*>("cp"), const_cast<char*>(from.c_str()),
                    const_cast<char*>(to.c_str()), nullptr};
    for (auto _ : state) {
        pid_t pid;
        int status = 0;
        if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0 ||
            waitpid(pid, &status, 0) != pid || status != 0)
            state.SkipWithError("cp failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.tableBytes));
}

void BM_Copy(benchmark::State& state) {
    const Dirs& d = SharedDirs();
    const std::string from = (d.src / kSource).string(), to = (d.root / "copy.tbl").string();
    std::vector<char> buffer(d.tableBytes + 1);
    for (auto _ : state) {
        std::FILE* in = std::fopen(from.c_str(), "rb");
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        std::fclose(in);
        std::FILE* out = std::fopen(to.c_str(), "wb");
        std::fwrite(buffer.data(), 1, n, out);
        std::fclose(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.tableBytes));
}

}  // namespace

// File work and a child process: wall-clock time is what a caller waits.
void RegisterCalibrateBenchmarks() {
    benchmark::RegisterBenchmark("cal/full", BM_Full)->Unit(benchmark::kMicrosecond)->UseRealTime();
    benchmark::RegisterBenchmark("cal/reuse", BM_Reuse)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("cal/cp", BM_Cp)->Unit(benchmark::kMicrosecond)->UseRealTime();
    benchmark::RegisterBenchmark("cal/copy", BM_Copy)->Unit(benchmark::kMicrosecond)->UseRealTime();
}

int PeakCalibration(bool run) {
    const Dirs d(true);
    std::printf("table_bytes %zu\n", d.tableBytes);
    if (!run) return 0;
    return Calibrate(d) == CAL_OK ? 0 : 1;
}

}  // namespace qxbench
