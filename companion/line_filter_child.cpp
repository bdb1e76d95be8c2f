#include "companion/line_filter_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace tavrin::companion {

LineFilterChild::~LineFilterChild() {
    const std::lock_guard lock(mutex_);
    end();
}

bool LineFilterChild::start() {
    int in[2];
    int out[2];
    // O_CLOEXEC keeps these descriptors out of executed programs; the copies dup2 makes for the
    // child lack the flag. If a child kept the write end of its own input, closing `in_` would not
    // end that input.
    if (::pipe2(in, O_CLOEXEC) != 0) {
        return false;
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // Ostrel ignores SIGPIPE; the filter should not inherit that.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A blocked signal stays blocked across exec, and `serve` blocks SIGINT, SIGTERM and SIGHUP,
    // so the child gets an empty mask.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> argv = {program_.data(), nullptr};
    const int failed =
        ::posix_spawnp(&pid_, program_.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    if (failed != 0) {
        // A failed spawn leaves the pid unspecified; -1 is what `filter` and `end` read as no
        // child.
        pid_ = -1;
        ::close(in[1]);
        ::close(out[0]);
        return false;
    }
    in_ = in[1];
    out_ = out[0];
    ::fcntl(in_, F_SETFL, O_NONBLOCK);
    return true;
}

void LineFilterChild::end() {
    if (pid_ <= 0) {
        return;
    }
    ::close(in_); // the filter's way to end
    ::close(out_);
    // Waits up to 100 times 10 ms, about a second, before SIGKILL. The last waitpid blocks, so no
    // zombie remains.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        ::usleep(10000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::optional<std::string> LineFilterChild::filter(std::string_view text,
                                                   std::chrono::milliseconds timeout) {
    const std::lock_guard lock(mutex_);
    if (pid_ <= 0 && !start()) {
        return std::nullopt;
    }
    std::string pending(text);
    std::size_t lines = 1;
    for (const char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    pending += '\n';
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Writing and reading in turn: a long text must not fill both pipes and stall both sides.
    while (lines > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fds[2] = {{out_, POLLIN, 0}, {pending.empty() ? -1 : in_, POLLOUT, 0}};
        const int ready = left.count() > 0 ? ::poll(fds, 2, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            end(); // too slow: a stale answer must not meet the next call
            return std::nullopt;
        }
        if (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) {
            const ssize_t n = ::write(in_, pending.data(), pending.size());
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                end();
                return std::nullopt;
            }
            pending.erase(0, n > 0 ? static_cast<std::size_t>(n) : 0);
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buffer[4096];
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0) {
                end(); // the filter died
                return std::nullopt;
            }
            for (ssize_t i = 0; i < n; ++i) {
                lines -= buffer[i] == '\n' ? 1 : 0;
            }
            answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    answer.pop_back(); // the line feed added to the last line
    return answer;
}

} // namespace tavrin::companion
