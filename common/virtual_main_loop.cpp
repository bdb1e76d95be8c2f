/*
 * Drives the shared loop core by hand with a clock that is only a field: timers get absolute
 * deadlines from it, and advancing steps it from deadline to deadline.
 */
#include "common/virtual_main_loop.h"

#include <algorithm>

namespace tavrin {

VirtualMainLoop::VirtualMainLoop(TimePoint start) : now_(start) {}

void VirtualMainLoop::post(std::function<void()> fn) {
    core_.post(std::move(fn));
}

ScopedHandle VirtualMainLoop::after(Duration delay, std::function<void()> fn) {
    return core_.addTimer(now_ + std::max(delay, Duration::zero()), std::move(fn));
}

ScopedHandle VirtualMainLoop::watch(int fd, unsigned events, std::function<void(unsigned)> fn) {
    return core_.addWatch(fd, events, std::move(fn));
}

void VirtualMainLoop::runPending() {
    int budget = kMaxSteps;
    while (budget > 0) {
        bool any = core_.runPosted();
        any = core_.pollAndDispatch(-1, 0).second || any;
        // Each timer fired costs a step, as does each round, so both draw on one budget.
        while (budget > 0 && core_.fireDueTimer(now_)) {
            any = true;
            --budget;
        }
        if (!any) {
            return;
        }
        --budget;
    }
}

void VirtualMainLoop::advance(Duration span) {
    const TimePoint end = now_ + std::max(span, Duration::zero());
    runPending();
    // With timers at 30 and 70 ms, advancing by 100 stops at 30, 70 and then 100.
    while (const auto next = core_.nextDeadline()) {
        if (*next > end) {
            break;
        }
        now_ = std::max(now_, *next);
        runPending();
    }
    now_ = end;
    runPending();
}

} // namespace tavrin
