// Work spread over the cores the process may run on.
#pragma once

#include <cstddef>
#include <functional>

namespace qxtool {

// The cores this process may run on (its CPU affinity), at least 1.
int Cores();

// Calls work(i) for every i below count on as many threads as there are cores (no more than
// count), each thread taking the next i in turn.
void OnCores(std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace qxtool
