#include "common/poll_main_loop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace tavrin {

namespace {

// Without a wake-up descriptor (none left in the process) the loop still works: it looks for
// posted jobs at least this often.
constexpr int kWakelessWaitMs = 10;

} // namespace

PollMainLoop::PollMainLoop() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PollMainLoop::~PollMainLoop() {
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
    }
}

void PollMainLoop::wake() {
    if (wakeFd_ < 0) {
        return;
    }
    const std::uint64_t one = 1;
    // A full counter (EAGAIN) still leaves the descriptor readable, which is all that matters.
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
}

void PollMainLoop::post(std::function<void()> fn) {
    core_.post(std::move(fn));
    wake();
}

ScopedHandle PollMainLoop::after(Duration delay, std::function<void()> fn) {
    return core_.addTimer(now() + std::max(delay, Duration::zero()), std::move(fn));
}

ScopedHandle PollMainLoop::watch(int fd, unsigned events, std::function<void(unsigned)> fn) {
    return core_.addWatch(fd, events, std::move(fn));
}

void PollMainLoop::quit() {
    quit_.store(true);
    wake();
}

void PollMainLoop::run() {
    while (!quit_.load()) {
        iterate(TimePoint::max());
    }
    quit_.store(false);
}

bool PollMainLoop::runUntil(const std::function<bool()>& done, Duration limit) {
    const TimePoint end = now() + limit;
    // `done` may watch something the loop cannot see (another process, say): test it now and
    // then even while nothing happens here.
    constexpr auto kRecheck = std::chrono::milliseconds(10);
    while (!done() && !quit_.load() && now() < end) {
        iterate(std::min(end, now() + kRecheck));
    }
    quit_.store(false);
    return done();
}

void PollMainLoop::runFor(Duration span) {
    runUntil([] { return false; }, span);
}

void PollMainLoop::iterate(TimePoint deadline) {
    if (const auto next = core_.nextDeadline()) {
        deadline = std::min(deadline, *next);
    }
    int timeoutMs = -1;
    if (core_.hasPosted()) {
        timeoutMs = 0;
    } else if (deadline != TimePoint::max()) {
        const auto wait = deadline - now();
        // Round up: waking a little early would only spin until the deadline.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        timeoutMs = static_cast<int>(std::clamp<std::int64_t>(ms, 0, 24 * 3600 * 1000));
    }
    if (wakeFd_ < 0 && (timeoutMs < 0 || timeoutMs > kWakelessWaitMs)) {
        timeoutMs = kWakelessWaitMs;
    }
    const auto [wakeEvents, called] = core_.pollAndDispatch(wakeFd_, timeoutMs);
    if (wakeEvents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read(wakeFd_, &count, sizeof count);
    }
    core_.runPosted();
    // Only the timers due now: a timer set by one of them for "now" runs in the next round.
    const TimePoint current = now();
    while (!quit_.load() && core_.fireDueTimer(current)) {
    }
}

} // namespace tavrin
