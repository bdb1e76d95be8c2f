#include "companion/worker_pool.h"

#include <algorithm>

namespace tavrin::companion {

WorkerPool::WorkerPool(int capacity) : capacity_(std::max(1, capacity)) {}

WorkerPool::~WorkerPool() {
    join();
}

bool WorkerPool::tryRun(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (busy_ >= capacity_ || ending_) {
        return false;
    }
    ++busy_;
    jobs_.push_back(std::move(job));
    // A thread counted idle may not have taken an earlier job yet: only one spare for every job
    // waiting means no new thread is needed.
    if (idle_ >= jobs_.size()) {
        wake_.notify_one();
    } else {
        threads_.emplace_back([this] { loop(); });
    }
    return true;
}

void WorkerPool::join() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
    threads_.clear();
}

void WorkerPool::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) {
            return;
        }
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        job = nullptr; // what the job holds goes before the next one is counted free
        lock.lock();
        --busy_;
    }
}

} // namespace tavrin::companion
