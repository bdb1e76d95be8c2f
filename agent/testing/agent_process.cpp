#include "agent/testing/agent_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "common/testing/run_program.h"

namespace tavrin::agent::testing {

namespace {

// Long enough for a program to finish a command cut short and exit, short enough that a hung
// one does not slow a test down much.
constexpr std::chrono::milliseconds kGraceToEnd{1000};

} // namespace

std::optional<AgentProcess> AgentProcess::start(const std::vector<std::string>& argv,
                                                const std::vector<std::string>& env) {
    // A program that died must show as a failed expectation, not end the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> args = argv;
    std::vector<std::string> vars = env;
    auto argp = tavrin::testing::execPointers(args);
    auto envp = tavrin::testing::execPointers(vars);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        return std::nullopt;
    }
    AgentProcess p;
    p.pid_ = pid;
    p.in_ = in[1];
    p.out_ = out[0];
    return p;
}

AgentProcess::AgentProcess(AgentProcess&& other) noexcept
    : pid_(other.pid_), in_(other.in_), out_(other.out_), buffer_(std::move(other.buffer_)) {
    other.pid_ = -1;
    other.in_ = -1;
    other.out_ = -1;
}

AgentProcess::~AgentProcess() {
    // The end of input is the program's own way out, which lets it release what it holds; one
    // that does not take it in time is killed. Its output stays open until then: a reply
    // written into a closed pipe would end it before it has cleaned up.
    closeInput();
    if (pid_ > 0 && !waitStatus(kGraceToEnd)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) {
        close(out_);
    }
}

void AgentProcess::send(const std::string& line) {
    const std::string whole = line + "\n";
    std::size_t done = 0;
    while (in_ >= 0 && done < whole.size()) {
        const ssize_t n = write(in_, whole.data() + done, whole.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

std::optional<std::string> AgentProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || out_ < 0) {
            return std::nullopt;
        }
        pollfd fd{out_, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char chunk[4096];
        const ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0) {
            return std::nullopt;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

void AgentProcess::closeInput() {
    if (in_ >= 0) {
        close(in_);
        in_ = -1;
    }
}

std::optional<int> AgentProcess::wait(std::chrono::milliseconds timeout) {
    const auto status = waitStatus(timeout);
    if (status && WIFEXITED(*status)) {
        return WEXITSTATUS(*status);
    }
    return std::nullopt;
}

std::optional<int> AgentProcess::waitStatus(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return status;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
}

} // namespace tavrin::agent::testing
