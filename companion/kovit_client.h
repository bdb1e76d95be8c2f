#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "companion/kovit_lines.h"

namespace tavrin::companion {

/// When to start a helper program again after it ended on its own: 200 ms after the first end,
/// twice as long after each further one, at most 8 s; an instance that ran for 30 s counts as
/// healthy, and the next end waits 200 ms again. Time comes from the caller.
class RestartBackoff {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static constexpr std::chrono::milliseconds kFirst{200};
    static constexpr std::chrono::milliseconds kLongest{8000};
    static constexpr std::chrono::seconds kHealthy{30};

    /// An instance was started, or an attempt made, at `now`.
    void started(TimePoint now);

    /// The instance started last ended at `now`: how long to wait before the next start.
    std::chrono::milliseconds ended(TimePoint now);

private:
    TimePoint startedAt_{};
    std::chrono::milliseconds next_ = kFirst;
};

/// The program `name` beside the running executable when it is executable there, else `name`
/// itself, which the client then looks up in PATH.
std::string findHelperProgram(const std::string& name);

/// Runs `kovit` as a child and talks to it: its event lines go to a handler, commands get their
/// replies through `ask`. A kovit that ends on its own is started again, with back-off, with the
/// same arguments, so its hotkeys come back. kovit never outlives the client's process, however
/// that process ends. Writing to a kovit that has just died fails with EPIPE: the process must
/// ignore SIGPIPE.
class KovitClient {
public:
    using EventHandler = std::function<void(const KovitEvent&)>;
    using NoticeHandler = std::function<void(const std::string&)>;

    /// `program` is a path or a name looked up in PATH; `arguments` are kovit's (hotkey
    /// arguments, "--watch-select"); `hotkeyNames` are the names those arguments give. Both
    /// handlers are called on the client's reader thread, and must not call `ask` or `stop`:
    /// `onEvent` with every line that is not the reply of an `ask`, `onNotice` with what the user
    /// should know (kovit could not be started, or ended and is started again).
    KovitClient(std::string program, std::vector<std::string> arguments,
                std::vector<std::string> hotkeyNames, EventHandler onEvent, NoticeHandler onNotice);
    ~KovitClient();
    KovitClient(const KovitClient&) = delete;
    KovitClient& operator=(const KovitClient&) = delete;

    /// Starts kovit once; later calls do nothing. False, after a notice, when kovit could not be
    /// started; the client then tries again only when the failure may pass (no process could be
    /// made), never for a program that is missing or not executable. Any thread but the reader.
    bool start();

    /// Ends kovit by closing its input, kills it when it has not exited within a second, and
    /// reaps it; it is not started again. Waiting `ask` calls return at once. Idempotent. Any
    /// thread but the reader.
    void stop();

    /// Writes `command` and waits for its reply, the first reply line after it. Nothing when
    /// kovit is not running, dies meanwhile (returning at once), does not reply within `timeout`,
    /// replies with a kind other than `reply`, or would not answer `command` at all (see
    /// `kovitReplyKind`). Calls from several threads are carried out one after another. Never
    /// from the reader thread: it returns nothing there.
    std::optional<KovitEvent> ask(const std::string& command, KovitEvent::Kind reply,
                                  std::chrono::milliseconds timeout);

    /// Whether a kovit is running and talking. Any thread.
    bool running() const;

    /// The process id of the running kovit; -1 when there is none. Any thread.
    pid_t pid() const;

    /// How many times a kovit has been started. Any thread.
    int starts() const { return starts_.load(); }

private:
    enum class Launch { Started, Retry, GiveUp };

    void supervise();
    Launch launch();
    void pump(int out);
    void dispatch(const KovitEvent& event);
    void closeInput();
    bool writeLine(const std::string& line);

    const std::string program_;
    const std::vector<std::string> arguments_;
    const std::vector<std::string> hotkeyNames_;
    const EventHandler onEvent_;
    const NoticeHandler onNotice_;

    std::mutex askLock_; // one command at a time, as kovit runs them
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::thread reader_;
    std::thread::id readerId_;
    bool started_ = false;
    bool stopping_ = false;
    std::optional<bool> firstLaunch_; // set once the first launch is over: whether it worked
    RestartBackoff backoff_;

    // The kovit of the moment, under lock_.
    pid_t pid_ = -1;
    bool alive_ = false;   // not yet seen to exit, so pid_ is not reaped and may be signalled
    bool talking_ = false; // its output is open
    int in_ = -1;
    int out_ = -1;
    bool awaiting_ = false;
    std::optional<KovitEvent> reply_;
    int abandoned_ = 0; // replies still to come to commands whose callers gave up waiting
    std::atomic<int> starts_{0};
};

} // namespace tavrin::companion
