#include "companion/config_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace tavrin::companion {

namespace {

constexpr uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE |
                                   IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Saves of the file itself; IN_CREATE alone is followed by IN_CLOSE_WRITE.
constexpr uint32_t kFileEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM;
// While the folder is missing it is looked for again this often.
constexpr int kRetryMs = 1000;

} // namespace

ConfigWatch::ConfigWatch(std::string path, std::chrono::milliseconds settle,
                         std::function<void()> changed)
    : settle_(settle), changed_(std::move(changed)) {
    if (path.empty()) {
        return; // no home folder, so no file to follow
    }
    const std::size_t slash = path.rfind('/');
    folder_ = slash == std::string::npos ? "." : path.substr(0, std::max<std::size_t>(slash, 1));
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    stop_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (inotify_ < 0 || stop_ < 0) {
        if (inotify_ >= 0) {
            ::close(inotify_);
            inotify_ = -1;
        }
        return;
    }
    // Watched before the constructor returns: a save made right after it is seen.
    const int watch = ::inotify_add_watch(inotify_, folder_.c_str(), kFolderEvents);
    thread_ = std::thread([this, watch] { run(watch); });
}

ConfigWatch::~ConfigWatch() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        (void)!::write(stop_, &one, sizeof one);
        thread_.join();
    }
    for (const int fd : {inotify_, stop_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

/// Reads the waiting events: true when one concerns the file. `watch` becomes -1 when the folder
/// went away.
bool ConfigWatch::handleEvents(int& watch) const {
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    bool touched = false;
    for (;;) {
        const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
        if (n <= 0) {
            return touched;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_IGNORED) != 0) {
                watch = -1; // the folder was removed or moved: look for it again
                touched = true;
            } else if ((event->mask & IN_Q_OVERFLOW) != 0) {
                touched = true; // events were lost: read the file again to be sure
            } else if ((event->mask & kFileEvents) != 0 && event->len > 0 && name_ == event->name) {
                touched = true;
            }
        }
    }
}

void ConfigWatch::run(int watch) {
    using Clock = std::chrono::steady_clock;
    bool pending = false;
    Clock::time_point due{};
    for (;;) {
        int timeout = -1;
        if (pending) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
            timeout = static_cast<int>(std::max<int64_t>(left.count(), 0));
        } else if (watch < 0) {
            timeout = kRetryMs;
        }
        pollfd fds[2] = {{stop_, POLLIN, 0}, {inotify_, POLLIN, 0}};
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            return;
        }
        if ((fds[1].revents & POLLIN) != 0 && handleEvents(watch)) {
            pending = true;
            due = Clock::now() + settle_;
        }
        if (watch < 0) {
            watch = ::inotify_add_watch(inotify_, folder_.c_str(), kFolderEvents);
            if (watch >= 0) {
                // Made while nobody watched: the file may be in it already.
                pending = true;
                due = Clock::now() + settle_;
            }
        }
        if (pending && Clock::now() >= due) {
            pending = false;
            changed_();
        }
    }
}

} // namespace tavrin::companion
