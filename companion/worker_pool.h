#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrin::companion {

/// Runs jobs, at most `capacity` at once, on as many threads started with the pool. There is no
/// queue: a job past the capacity is refused, so that its caller can say so at once instead of
/// letting it wait behind work of unknown length.
class WorkerPool {
public:
    /// Starts `capacity` threads (at least one).
    explicit WorkerPool(int capacity);
    /// Joins, as join() does.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    /// Starts `job` on a worker thread now; false when `capacity` jobs already run or join() was
    /// called. Any thread.
    bool tryRun(std::function<void()> job);

    /// Waits for every job started to return and ends the threads; tryRun() fails from then on.
    /// Any thread but a worker.
    void join();

private:
    void loop();

    const int capacity_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    int busy_ = 0;
    bool ending_ = false;
};

} // namespace tavrin::companion
