// A small pool of worker threads for the page's work: the caller hands out n independent
// tasks and takes part in running them.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qxprint::detail {

class ThreadPool {
  public:
    // `threads` counts the caller; 0 takes one per core.
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return static_cast<int>(workers_.size()) + 1; }
    // Runs task(i) for every i in [0, n) and returns when all are done; the first exception a
    // task throws is thrown here.
    void For(int n, const std::function<void(int)>& task);

  private:
    void Work();
    void RunTasks(std::unique_lock<std::mutex>& lock);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    const std::function<void(int)>* task_ = nullptr;
    int count_ = 0, next_ = 0, running_ = 0;
    unsigned generation_ = 0;
    bool stop_ = false;
    std::exception_ptr failure_;
};

}  // namespace qxprint::detail
