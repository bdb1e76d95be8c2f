#include "companion/worker_pool.h"

#include <algorithm>

namespace tavrin::companion {

WorkerPool::WorkerPool(int capacity) : capacity_(std::max(1, capacity)) {
    // All at once: a thread made for a request would add its start to that request's wait.
    for (int i = 0; i < capacity_; ++i) {
        threads_.emplace_back([this] { loop(); });
    }
}

WorkerPool::~WorkerPool() {
    join();
}

bool WorkerPool::tryRun(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (busy_ >= capacity_ || ending_) {
        return false;
    }
    // Fewer jobs than threads are under way, so one thread is free or about to be.
    ++busy_;
    jobs_.push_back(std::move(job));
    wake_.notify_one();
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
        wake_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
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
