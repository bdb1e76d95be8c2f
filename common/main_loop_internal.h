#pragma once

#include <poll.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/main_loop.h"

namespace tavrin::internal {

/// The bookkeeping both loops share: the posted-job queue (locked, any thread), the timers and
/// the watches (loop thread only). The loops differ only in where time comes from and how they
/// wait.
class LoopCore {
public:
    using TimePoint = MainLoop::TimePoint;

    /// Any thread.
    void post(std::function<void()> fn);

    /// Runs the jobs posted before this call (jobs they post wait for the next round, so a job
    /// that re-posts itself cannot starve timers and watches). Returns whether any ran.
    bool runPosted();

    /// Any thread.
    bool hasPosted() const;

    ScopedHandle addTimer(TimePoint deadline, std::function<void()> fn);
    std::optional<TimePoint> nextDeadline() const;

    /// Fires the earliest timer due at `now`, if any; returns whether one fired.
    bool fireDueTimer(TimePoint now);

    ScopedHandle addWatch(int fd, unsigned events, std::function<void(unsigned)> fn);

    /// poll(2) over the watches and, first, `extraFd` (when >= 0), waiting at most `timeoutMs`
    /// (-1: no limit); then calls the watches that became ready. Returns the revents of `extraFd`
    /// and whether any watch was called.
    std::pair<short, bool> pollAndDispatch(int extraFd, int timeoutMs);

    std::size_t timerCount() const { return timers_.size(); }

    std::size_t watchCount() const { return watches_.size(); }

private:
    struct Watch {
        int fd = -1;
        unsigned events = 0;
        std::function<void(unsigned)> fn;
    };

    mutable std::mutex postedLock_;
    std::deque<std::function<void()>> posted_;

    std::uint64_t nextId_ = 1;
    // Ordered by deadline, then by creation, so equal deadlines fire in the order they were set.
    std::map<std::pair<TimePoint, std::uint64_t>, std::function<void()>> timers_;
    std::unordered_map<std::uint64_t, TimePoint> timerDeadlines_;
    // Shared so that a watch dropped from inside its own callback stays alive until it returns.
    std::map<std::uint64_t, std::shared_ptr<Watch>> watches_;
};

} // namespace tavrin::internal
