#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::companion {

/// A filter program that answers each line of its input with one line of output (nomet), kept
/// running between calls so that a call costs a line's work, not a program's start. It ends when
/// its input closes, which also happens when Ostrel ends however it ends.
class LineFilterChild {
public:
    /// `program`: a path, or a name looked up in PATH. Nothing starts until the first call.
    explicit LineFilterChild(std::string program) : program_(std::move(program)) {}

    ~LineFilterChild();

    LineFilterChild(const LineFilterChild&) = delete;
    LineFilterChild& operator=(const LineFilterChild&) = delete;

    /// `text` through the filter, line by line; nothing when the program cannot be started or
    /// does not answer every line within `timeout` (it is then ended, and started afresh by the
    /// next call). Calls from several threads run one after another.
    std::optional<std::string> filter(std::string_view text, std::chrono::milliseconds timeout);

private:
    bool start();
    void end();

    std::string program_;
    std::mutex mutex_;
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};

} // namespace tavrin::companion
