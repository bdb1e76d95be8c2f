#pragma once

#include <chrono>
#include <functional>

#include "common/scoped_handle.h"

namespace tavrin {

/// What a file-descriptor watch waits for, and what it reports; a bit set.
enum IoEvents : unsigned {
    kIoRead = 1u,
    kIoWrite = 2u,
    /// Reported only: the descriptor is in an error state (POLLERR, POLLNVAL).
    kIoError = 4u,
};

/// The program's main thread: every controller, timer and network callback runs on it. Only
/// `post` may be called from another thread; everything else, and every handle it returns,
/// belongs to the thread that runs the loop. Handles must be dropped before the loop.
class MainLoop {
public:
    using Clock = std::chrono::steady_clock;
    using Duration = Clock::duration;
    using TimePoint = Clock::time_point;

    virtual ~MainLoop() = default;

    /// Runs `fn` on the loop thread soon, after the current callback; jobs run in the order they
    /// were posted. Any thread. Never runs `fn` inside `post`.
    virtual void post(std::function<void()> fn) = 0;

    /// Runs `fn` once on the loop thread when `delay` (negative counts as zero) has passed, unless
    /// the returned handle is dropped or reset first. Never runs `fn` inside `after`.
    [[nodiscard]] virtual ScopedHandle after(Duration delay, std::function<void()> fn) = 0;

    /// The loop's monotonic time, which timers are measured against.
    virtual TimePoint now() const = 0;

    /// Calls `fn` with the events that occurred each time `fd` becomes ready for `events`
    /// (kIoRead, kIoWrite or both), until the handle is dropped. The watch may be dropped from
    /// inside `fn`. The descriptor stays the caller's.
    [[nodiscard]] virtual ScopedHandle watch(int fd, unsigned events,
                                             std::function<void(unsigned)> fn) = 0;
};

} // namespace tavrin
