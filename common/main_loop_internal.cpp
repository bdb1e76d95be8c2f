#include "common/main_loop_internal.h"

namespace tavrin::internal {

void LoopCore::post(std::function<void()> fn) {
    std::lock_guard lock(postedLock_);
    posted_.push_back(std::move(fn));
}

bool LoopCore::runPosted() {
    std::deque<std::function<void()>> jobs;
    {
        std::lock_guard lock(postedLock_);
        jobs.swap(posted_);
    }
    for (auto& job : jobs) {
        if (job) {
            job();
        }
    }
    return !jobs.empty();
}

bool LoopCore::hasPosted() const {
    std::lock_guard lock(postedLock_);
    return !posted_.empty();
}

ScopedHandle LoopCore::addTimer(TimePoint deadline, std::function<void()> fn) {
    const std::uint64_t id = nextId_++;
    timers_.emplace(std::pair(deadline, id), std::move(fn));
    timerDeadlines_.emplace(id, deadline);
    return ScopedHandle([this, id] {
        const auto it = timerDeadlines_.find(id);
        if (it == timerDeadlines_.end()) {
            return;
        }
        timers_.erase(std::pair(it->second, id));
        timerDeadlines_.erase(it);
    });
}

std::optional<LoopCore::TimePoint> LoopCore::nextDeadline() const {
    if (timers_.empty()) {
        return std::nullopt;
    }
    return timers_.begin()->first.first;
}

bool LoopCore::fireDueTimer(TimePoint now) {
    if (timers_.empty() || timers_.begin()->first.first > now) {
        return false;
    }
    auto node = timers_.extract(timers_.begin());
    timerDeadlines_.erase(node.key().second);
    // The callback is ours now: dropping its handle from inside it is harmless.
    if (node.mapped()) {
        node.mapped()();
    }
    return true;
}

ScopedHandle LoopCore::addWatch(int fd, unsigned events, std::function<void(unsigned)> fn) {
    const std::uint64_t id = nextId_++;
    watches_.emplace(id, std::make_shared<Watch>(Watch{fd, events, std::move(fn)}));
    return ScopedHandle([this, id] { watches_.erase(id); });
}

std::pair<short, bool> LoopCore::pollAndDispatch(int extraFd, int timeoutMs) {
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> order;
    fds.reserve(watches_.size() + 1);
    order.reserve(watches_.size());
    if (extraFd >= 0) {
        fds.push_back(pollfd{extraFd, POLLIN, 0});
    }
    for (const auto& [id, w] : watches_) {
        short want = 0;
        if (w->events & kIoRead) {
            want |= POLLIN;
        }
        if (w->events & kIoWrite) {
            want |= POLLOUT;
        }
        fds.push_back(pollfd{w->fd, want, 0});
        order.push_back(id);
    }
    if (fds.empty()) {
        // Nothing to watch: just wait (callers never ask to wait forever for nothing).
        if (timeoutMs > 0) {
            ::poll(nullptr, 0, timeoutMs);
        }
        return {0, false};
    }
    if (::poll(fds.data(), fds.size(), timeoutMs) <= 0) {
        return {0, false};
    }

    const std::size_t first = extraFd >= 0 ? 1 : 0;
    const short extra = extraFd >= 0 ? fds[0].revents : 0;
    bool called = false;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const short rev = fds[first + i].revents;
        if (rev == 0) {
            continue;
        }
        // An earlier callback may have dropped this watch: only one still registered is called.
        const auto it = watches_.find(order[i]);
        if (it == watches_.end()) {
            continue;
        }
        const std::shared_ptr<Watch> w = it->second;
        unsigned got = 0;
        // A hang-up reads as end of stream, which is what a reader needs to learn of it.
        if (rev & (POLLIN | POLLHUP)) {
            got |= kIoRead;
        }
        if (rev & POLLOUT) {
            got |= kIoWrite;
        }
        if (rev & (POLLERR | POLLNVAL)) {
            got |= kIoError;
        }
        if (w->fn) {
            called = true;
            w->fn(got);
        }
    }
    return {extra, called};
}

} // namespace tavrin::internal
