#include "ime/fcitx5/fcitx_main_loop.h"

#include <time.h>

#include <algorithm>

#include "ime/fcitx5/shielded.h"

namespace tavrin::ime::fcitx5 {

namespace {

fcitx::IOEventFlags toFcitx(unsigned events) {
    fcitx::IOEventFlags flags;
    if (events & kIoRead) {
        flags |= fcitx::IOEventFlag::In;
    }
    if (events & kIoWrite) {
        flags |= fcitx::IOEventFlag::Out;
    }
    return flags;
}

unsigned fromFcitx(fcitx::IOEventFlags flags) {
    unsigned events = 0;
    if (flags.test(fcitx::IOEventFlag::In) || flags.test(fcitx::IOEventFlag::Hup)) {
        events |= kIoRead;
    }
    if (flags.test(fcitx::IOEventFlag::Out)) {
        events |= kIoWrite;
    }
    if (flags.test(fcitx::IOEventFlag::Err)) {
        events |= kIoError;
    }
    return events;
}

} // namespace

FcitxMainLoop::FcitxMainLoop(fcitx::EventLoop& loop) : loop_(loop) {
    dispatcher_.attach(&loop_);
}

FcitxMainLoop::~FcitxMainLoop() {
    *alive_ = false;
    // The flag is cleared before detaching, so a job that still gets to run finds it false and
    // does nothing.
    dispatcher_.detach();
}

void FcitxMainLoop::post(std::function<void()> fn) {
    // The dispatcher may still run a job after this object is gone if the two race at exit.
    dispatcher_.schedule([alive = alive_, fn = std::move(fn)] {
        if (*alive) {
            shielded("a posted job", fn);
        }
    });
}

ScopedHandle FcitxMainLoop::after(Duration delay, std::function<void()> fn) {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::max(delay, Duration::zero()))
            .count();
    const std::uint64_t id = nextId_++;
    timers_[id] = loop_.addTimeEvent(
        CLOCK_MONOTONIC, fcitx::now(CLOCK_MONOTONIC) + static_cast<std::uint64_t>(micros), 0,
        [this, id, fn = std::move(fn)](fcitx::EventSourceTime*, std::uint64_t) {
            const auto it = timers_.find(id);
            if (it == timers_.end()) {
                return false;
            }
            // The source runs this very callback: it is destroyed only after the callback.
            spent_.push_back(std::move(it->second));
            timers_.erase(it);
            if (spent_.size() == 1) {
                post([this] { spent_.clear(); });
            }
            const auto run = fn;
            shielded("a timer", run);
            return false;
        });
    return ScopedHandle([this, id] { timers_.erase(id); });
}

ScopedHandle FcitxMainLoop::watch(int fd, unsigned events, std::function<void(unsigned)> fn) {
    const std::uint64_t id = nextId_++;
    Descriptor& descriptor = descriptors_[fd];
    descriptor.watchers[id] = Watcher{events, std::move(fn)};
    unsigned wanted = 0;
    for (const auto& [other, watcher] : descriptor.watchers) {
        wanted |= watcher.events;
    }
    if (!descriptor.source) {
        descriptor.source =
            loop_.addIOEvent(fd, toFcitx(wanted),
                             [this](fcitx::EventSourceIO*, int ready, fcitx::IOEventFlags flags) {
                                 dispatch(ready, fromFcitx(flags));
                                 return true;
                             });
    } else {
        descriptor.source->setEvents(toFcitx(wanted));
    }
    return ScopedHandle([this, fd, id] { unwatch(fd, id); });
}

void FcitxMainLoop::dispatch(int fd, unsigned events) {
    const auto it = descriptors_.find(fd);
    if (it == descriptors_.end()) {
        return;
    }
    std::vector<std::uint64_t> ids;
    for (const auto& [id, watcher] : it->second.watchers) {
        ids.push_back(id);
    }
    for (const std::uint64_t id : ids) {
        // Each handler may drop any watch, this one included: look it up afresh and run a copy.
        const auto d = descriptors_.find(fd);
        if (d == descriptors_.end()) {
            return;
        }
        const auto w = d->second.watchers.find(id);
        if (w == d->second.watchers.end()) {
            continue;
        }
        const unsigned got = events & (w->second.events | kIoError);
        if (got == 0) {
            continue;
        }
        const auto run = w->second.fn;
        shielded("a descriptor watch", [&] { run(got); });
    }
}

void FcitxMainLoop::unwatch(int fd, std::uint64_t id) {
    const auto it = descriptors_.find(fd);
    if (it == descriptors_.end()) {
        return;
    }
    it->second.watchers.erase(id);
    if (it->second.watchers.empty()) {
        descriptors_.erase(it);
        return;
    }
    unsigned wanted = 0;
    for (const auto& [other, watcher] : it->second.watchers) {
        wanted |= watcher.events;
    }
    it->second.source->setEvents(toFcitx(wanted));
}

std::size_t FcitxMainLoop::watchCount() const {
    std::size_t count = 0;
    for (const auto& [fd, descriptor] : descriptors_) {
        count += descriptor.watchers.size();
    }
    return count;
}

} // namespace tavrin::ime::fcitx5
