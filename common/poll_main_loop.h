#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

#include "common/main_loop.h"
#include "common/main_loop_internal.h"

namespace tavrin {

/// A MainLoop over poll(2) and the steady clock, for programs without a toolkit loop and for
/// tests that use real sockets. The thread that calls `run`, `runUntil` or `runFor` is the loop
/// thread; `post` and `quit` may be called from any thread.
class PollMainLoop final : public MainLoop {
public:
    PollMainLoop();
    ~PollMainLoop() override;
    PollMainLoop(const PollMainLoop&) = delete;
    PollMainLoop& operator=(const PollMainLoop&) = delete;

    void post(std::function<void()> fn) override;
    [[nodiscard]] ScopedHandle after(Duration delay, std::function<void()> fn) override;

    TimePoint now() const override { return Clock::now(); }

    [[nodiscard]] ScopedHandle watch(int fd, unsigned events,
                                     std::function<void(unsigned)> fn) override;

    /// Dispatches until `quit` is called.
    void run();

    /// Makes the running (or else the next) `run`, `runUntil` or `runFor` return after the
    /// current callback. Any thread.
    void quit();

    /// Dispatches until `done()` holds or `limit` has passed; returns `done()`. `done` is tested
    /// after every dispatch round and at least every 10 ms.
    bool runUntil(const std::function<bool()>& done, Duration limit);

    /// Dispatches for `span` of loop time.
    void runFor(Duration span);

    /// Dispatches what is ready now (posted jobs, due timers, ready watches) without waiting.
    void runReady() { iterate(now()); }

    /// Timers not yet fired or cancelled, and watches in place: for leak checks in tests.
    std::size_t timerCount() const { return core_.timerCount(); }

    std::size_t watchCount() const { return core_.watchCount(); }

private:
    /// One round: waits at most until `deadline` for a posted job, a due timer or a ready watch
    /// and dispatches what is ready.
    void iterate(TimePoint deadline);
    void wake();

    internal::LoopCore core_;
    /// -1 when no descriptor was left: the loop then checks for posted jobs every 10 ms.
    int wakeFd_ = -1;
    std::atomic<bool> quit_{false};
};

} // namespace tavrin
