#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace tavrin::companion {

/// `outside` (a path, a method, a header value, a model server's message) made fit for one log
/// line: C0 and C1 controls, DEL and bytes that are not UTF-8 become "\xNN", bidirectional
/// controls and line separators "\u{NNNN}", a backslash "\\"; cut on a character boundary once
/// the result would pass `maxBytes`, with "…" after it. Thread-safe.
std::string logSafe(std::string_view outside, std::size_t maxBytes = 200);

/// Ostrel's log: whole lines, each led by the local time to the millisecond, one writer at a time.
/// Lines never carry the token or an API key; the user's text only when `verbose`. Text from
/// outside goes through logSafe() before it reaches line().
class CompanionLog {
public:
    using Clock = std::chrono::steady_clock;

    CompanionLog(std::ostream& out, bool verbose) : out_(out), verbose_(verbose) {}

    /// Writes "YYYY-MM-DD hh:mm:ss.mmm ostrel: " and `text`. Any thread.
    void line(std::string_view text);

    /// Counts a refused request. The first refusal after a quiet second is written at once; the
    /// ones after it go into one summary line a second at most, written by the next refusal or
    /// flushRefusals() once the second has passed. `method` and `path` are made safe here.
    /// Any thread.
    void refused(std::string_view method, std::string_view path, int status,
                 Clock::time_point now = Clock::now());

    /// Writes the summary of refusals not yet written when a second has passed since the last
    /// line about them (at once with `force`), so that a burst that ended is still told. True
    /// when refusals still wait to be written. Any thread.
    bool flushRefusals(Clock::time_point now = Clock::now(), bool force = false);

    bool verbose() const { return verbose_; }

private:
    void writeLocked(std::string_view text);
    void writeRefusalsLocked(Clock::time_point now);

    std::mutex mutex_;
    std::ostream& out_;
    bool verbose_;
    // Refusals since the last line about them, the last one's text and time, and that line's time.
    std::size_t refusedCount_ = 0;
    std::string lastRefusal_;
    Clock::time_point lastRefusalAt_{};
    bool refusalsWritten_ = false;
    Clock::time_point refusalsWrittenAt_{};
};

} // namespace tavrin::companion
