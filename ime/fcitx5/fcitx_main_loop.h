#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <fcitx-utils/event.h>
#include <fcitx-utils/eventdispatcher.h>

#include "common/main_loop.h"

namespace tavrin::ime::fcitx5 {

/// The MainLoop of the input method inside fcitx5: timers and descriptor watches are sources of
/// fcitx5's own event loop, and `post` goes through an EventDispatcher, the one thread-safe way
/// into it. Must be dropped before the event loop; pending posts are dropped with it.
class FcitxMainLoop final : public MainLoop {
public:
    explicit FcitxMainLoop(fcitx::EventLoop& loop);
    ~FcitxMainLoop() override;
    FcitxMainLoop(const FcitxMainLoop&) = delete;
    FcitxMainLoop& operator=(const FcitxMainLoop&) = delete;

    void post(std::function<void()> fn) override;
    [[nodiscard]] ScopedHandle after(Duration delay, std::function<void()> fn) override;

    TimePoint now() const override { return Clock::now(); }

    [[nodiscard]] ScopedHandle watch(int fd, unsigned events,
                                     std::function<void(unsigned)> fn) override;

    /// Timers not yet fired or cancelled, and watches in place: for leak checks in tests.
    std::size_t timerCount() const { return timers_.size(); }

    std::size_t watchCount() const;

private:
    struct Watcher {
        unsigned events;
        std::function<void(unsigned)> fn;
    };

    // fcitx5's loop (epoll) takes one source per descriptor: the watches of a descriptor share
    // one, listening for what any of them waits for.
    struct Descriptor {
        std::unique_ptr<fcitx::EventSourceIO> source;
        std::map<std::uint64_t, Watcher> watchers;
    };

    void dispatch(int fd, unsigned events);
    void unwatch(int fd, std::uint64_t id);

    fcitx::EventLoop& loop_;
    fcitx::EventDispatcher dispatcher_;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, std::unique_ptr<fcitx::EventSourceTime>> timers_;
    std::map<int, Descriptor> descriptors_;
    // Fired timers wait here until their own callback has returned.
    std::vector<std::unique_ptr<fcitx::EventSourceTime>> spent_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tavrin::ime::fcitx5
