/*
 * Sleeps on a condition variable until timeout or a mutex-guarded flag that stays set.
 */
#include "agent/x11_backend.h"

#include <chrono>

namespace tavrin::agent {

void ThreadSleeper::sleepMs(std::uint32_t ms) {
    std::unique_lock lock(mutex_);
    woken_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return cancelled_; });
}

void ThreadSleeper::cancel() {
    {
        // Without this lock, a sleeper could test the flag, miss the notify and wait its full
        // time.
        const std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    woken_.notify_all();
}

bool ThreadSleeper::isCancelled() const {
    const std::lock_guard lock(mutex_);
    return cancelled_;
}

} // namespace tavrin::agent
