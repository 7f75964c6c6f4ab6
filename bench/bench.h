// The benchmark cases of each library, registered with Google Benchmark by qx-bench's main,
// and the jobs whose peak resident size qx-bench --peak reports.
#pragma once

namespace qxbench {

void RegisterRasteroutBenchmarks();
void RegisterModelbaseBenchmarks();
void RegisterCalibrateBenchmarks();

// Each prepares its inputs and, when `run` is set, does one job; 0 on success.
int PeakPage(bool run);
int PeakCalibration(bool run);

}  // namespace qxbench
