/*
 * Hands out indices from one shared atomic counter to helper threads and the calling thread alike.
 */
#include "cores.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace qxtool {

int Cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void OnCores(std::size_t count, const std::function<void(std::size_t)>& work) {
    if (count == 0) return;
    std::atomic<std::size_t> next{0};
    auto take = [&] {
        for (std::size_t i; (i = next++) < count;) work(i);
    };
    // Declared after next, so the threads join before the counter they share is destroyed.
    std::vector<std::jthread> threads;
    // The caller is a worker too: 3 items on 8 cores start 2 helpers.
    const std::size_t helpers = std::min(count, static_cast<std::size_t>(Cores())) - 1;
    for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(take);
    take();
}

}  // namespace qxtool
