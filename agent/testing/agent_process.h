#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::agent::testing {

/// A running program with pipes on its standard input and output, for conversations line by
/// line. When destroyed, closes the program's input and, if it has not exited within a second,
/// kills it; either way it is reaped.
class AgentProcess {
public:
    /// Starts `argv` with exactly the environment `env`; nothing when it cannot be started.
    static std::optional<AgentProcess> start(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& env);

    AgentProcess(AgentProcess&& other) noexcept;
    AgentProcess& operator=(AgentProcess&&) = delete;
    ~AgentProcess();

    /// Writes `line` and "\n" to the program's standard input.
    void send(const std::string& line);

    /// The next output line without its "\n"; nothing when none came within `timeout` or the
    /// output ended.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);

    /// The program's process id.
    pid_t pid() const { return pid_; }

    /// Closes the program's standard input.
    void closeInput();

    /// The exit status once the program has exited within `timeout`; nothing otherwise or when
    /// it did not exit normally.
    std::optional<int> wait(std::chrono::milliseconds timeout);

    /// The status as `waitpid` gives it once the program has ended within `timeout`, however it
    /// ended; nothing otherwise.
    std::optional<int> waitStatus(std::chrono::milliseconds timeout);

private:
    AgentProcess() = default;

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
};

} // namespace tavrin::agent::testing
