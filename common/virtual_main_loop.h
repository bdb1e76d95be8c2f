#pragma once

#include <cstddef>
#include <functional>

#include "common/main_loop.h"
#include "common/main_loop_internal.h"

namespace tavrin {

/// A MainLoop whose time stands still until the test moves it, for deterministic tests of
/// debounces, waits and timeouts. Nothing runs by itself: `runPending` and `advance` run what is
/// due on the calling thread, which is the loop thread. `post` may be called from any thread.
/// Watches are checked without waiting, once per round of `runPending`.
class VirtualMainLoop final : public MainLoop {
public:
    /// Loop time starts at `start`.
    explicit VirtualMainLoop(TimePoint start = TimePoint{} + std::chrono::hours(1));

    void post(std::function<void()> fn) override;
    [[nodiscard]] ScopedHandle after(Duration delay, std::function<void()> fn) override;

    TimePoint now() const override { return now_; }

    [[nodiscard]] ScopedHandle watch(int fd, unsigned events,
                                     std::function<void(unsigned)> fn) override;

    /// Runs posted jobs, ready watches and timers due at the current time until none is left
    /// (at most `kMaxSteps` rounds and timers, so a job or timer that keeps re-arming itself
    /// cannot hang a test).
    void runPending();

    /// Moves time forward by `span` (negative counts as zero), firing the timers due on the way
    /// in deadline order with time set to each one's deadline, and running what they post before
    /// the next; ends with `runPending` at the final time.
    void advance(Duration span);

    std::size_t timerCount() const { return core_.timerCount(); }

    std::size_t watchCount() const { return core_.watchCount(); }

    static constexpr int kMaxSteps = 100000;

private:
    internal::LoopCore core_;
    TimePoint now_;
};

} // namespace tavrin
