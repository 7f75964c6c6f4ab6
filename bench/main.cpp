// qx-bench: the benchmarks of the three libraries in one binary, so that every ratio compares
// figures of one run.
//
//   qx-bench [Google Benchmark flags]
//   qx-bench --peak JOB     JOB: page, page-idle, calibration, calibration-idle; prints the peak
//   resident size of a process
//                           that prepared the job's inputs and (without -idle) ran it
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench.h"

namespace {

int Peak(const std::string& job) {
    int status = 2;
    if (job == "page" || job == "page-idle") status = qxbench::PeakPage(job == "page");
    if (job == "calibration" || job == "calibration-idle")
        status = qxbench::PeakCalibration(job == "calibration");
    if (status == 2) {
        std::fprintf(stderr, "qx-bench: unknown job '%s'\n", job.c_str());
        return 2;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak_rss_kib %ld\n", usage.ru_maxrss);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--peak") == 0) return Peak(argv[2]);
    qxbench::RegisterRasteroutBenchmarks();
    qxbench::RegisterModelbaseBenchmarks();
    qxbench::RegisterCalibrateBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
