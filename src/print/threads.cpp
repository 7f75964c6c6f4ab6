/*
 * Shares the task numbers 0 to n - 1 among the workers and the caller through one counter, next_,
 * under one mutex that is let go while a task runs. For sets up a round, raises generation_ to
 * wake the workers, runs tasks itself and waits until none is left or running. Calls of For must
 * not overlap or nest, as every round uses the same fields.
 */
#include "threads.h"

#include <algorithm>

#include "qxcore/print.h"

namespace qxprint::detail {

ThreadPool::ThreadPool(int threads) {
    if (threads <= 0) {
        threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1,
                             kMostUsefulThreads);
    }
    for (int i = 1; i < threads; ++i) workers_.emplace_back([this] { Work(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    start_.notify_all();
    for (auto& t : workers_) t.join();
}

// Takes tasks until none is left; called and returns with the lock held.
void ThreadPool::RunTasks(std::unique_lock<std::mutex>& lock) {
    while (next_ < count_) {
        const int i = next_++;
        ++running_;
        lock.unlock();
        std::exception_ptr failure;
        try {
            (*task_)(i);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure) {
            if (!failure_) failure_ = failure;
            // Tasks not yet begun are dropped after a failure; those already running still finish.
            next_ = count_;
        }
        --running_;
    }
    if (running_ == 0) done_.notify_all();
}

void ThreadPool::Work() {
    // A worker that first gets the lock after For raised generation_ to 1 still joins that round.
    unsigned seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        start_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        RunTasks(lock);
    }
}

void ThreadPool::For(int n, const std::function<void(int)>& task) {
    if (n <= 0) return;
    if (workers_.empty() || n == 1) {
        for (int i = 0; i < n; ++i) task(i);
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    task_ = &task;
    count_ = n;
    next_ = 0;
    failure_ = nullptr;
    ++generation_;
    start_.notify_all();
    RunTasks(lock);
    // A worker waking later finds next_ equal to count_ and so leaves task_ alone.
    done_.wait(lock, [&] { return next_ >= count_ && running_ == 0; });
    task_ = nullptr;
    if (failure_) {
        std::exception_ptr f = failure_;
        failure_ = nullptr;
        std::rethrow_exception(f);
    }
}

}  // namespace qxprint::detail
