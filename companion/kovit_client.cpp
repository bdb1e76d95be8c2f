#include "companion/kovit_client.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

namespace tavrin::companion {

void RestartBackoff::started(TimePoint now) {
    startedAt_ = now;
}

std::chrono::milliseconds RestartBackoff::ended(TimePoint now) {
    if (now - startedAt_ >= kHealthy) {
        next_ = kFirst;
    }
    const auto delay = next_;
    next_ = std::min(next_ * 2, kLongest);
    return delay;
}

namespace {

using Kind = KovitEvent::Kind;

// Long enough for kovit to finish the command it is in and release its grabs, short enough that
// quitting Ostrel does not visibly hang on a kovit that is stuck.
constexpr std::chrono::milliseconds kGraceToEnd{1000};

// A selection or a recognised page, in Base64, is far below this; a longer line is dropped
// whole rather than growing the buffer without limit.
constexpr std::size_t kMaxLine = std::size_t{64} << 20;

bool isExecutableFile(const std::string& path) {
    struct stat st {};

    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The path to execute for `program`, searched in PATH as a shell would; empty when not found.
// Done before fork, because a PATH search is not safe between fork and exec.
std::string resolve(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return program;
    }
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (;;) {
        const auto colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        const std::string candidate =
            (dir.empty() ? std::string(".") : std::string(dir)) + "/" + program;
        if (isExecutableFile(candidate)) {
            return candidate;
        }
        if (colon == std::string_view::npos) {
            return {};
        }
        dirs.remove_prefix(colon + 1);
    }
}

// A pipe end moved above the standard descriptors, so that the child's dup2 onto 0 and 1 can
// never overwrite the other end (Ostrel may run with them closed).
int aboveStdio(int fd) {
    if (fd > STDERR_FILENO) {
        return fd;
    }
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

bool makePipe(int ends[2]) {
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    ends[0] = aboveStdio(ends[0]);
    ends[1] = aboveStdio(ends[1]);
    if (ends[0] >= 0 && ends[1] >= 0) {
        return true;
    }
    for (int i = 0; i < 2; ++i) {
        if (ends[i] >= 0) {
            ::close(ends[i]);
        }
    }
    return false;
}

void closePipe(int ends[2]) {
    ::close(ends[0]);
    ::close(ends[1]);
}

// Between fork and exec: async-signal-safe calls only, on data made before the fork.
[[noreturn]] void becomeKovit(const char* path, char* const* argv, char* const* envp, int in,
                              int out, int status, pid_t parent) {
    // kovit holds global grabs: it must not outlive Ostrel, even one killed outright. The check
    // after the request covers a parent that died before it took effect.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) {
        ::_exit(127);
    }
    // Ostrel ignores SIGPIPE and its thread may block signals; both would carry over into kovit.
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::dup2(in, STDIN_FILENO) >= 0 && ::dup2(out, STDOUT_FILENO) >= 0) {
        ::execve(path, argv, envp);
    }
    const int error = errno;
    [[maybe_unused]] const ssize_t n = ::write(status, &error, sizeof error);
    ::_exit(127);
}

std::string howItEnded(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) {
        return "exit status " + std::to_string(info.si_status);
    }
    return "signal " + std::to_string(info.si_status);
}

bool isReply(Kind kind) {
    return kind == Kind::Pressed || kind == Kind::Front || kind == Kind::Selected ||
           kind == Kind::Mods || kind == Kind::Ocr;
}

} // namespace

std::string findHelperProgram(const std::string& name) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::string beside = (self.parent_path() / name).string();
        if (isExecutableFile(beside)) {
            return beside;
        }
    }
    return name;
}

KovitClient::KovitClient(std::string program, std::vector<std::string> arguments,
                         std::vector<std::string> hotkeyNames, EventHandler onEvent,
                         NoticeHandler onNotice)
    : program_(std::move(program)), arguments_(std::move(arguments)),
      hotkeyNames_(std::move(hotkeyNames)), onEvent_(std::move(onEvent)),
      onNotice_(std::move(onNotice)) {}

KovitClient::~KovitClient() {
    stop();
}

bool KovitClient::start() {
    std::unique_lock lock(lock_);
    if (started_ || stopping_) {
        return alive_;
    }
    started_ = true;
    // PR_SET_PDEATHSIG fires when the thread that forked ends, not the process: every kovit is
    // forked by the reader thread, which lives as long as the client, never by the caller's.
    reader_ = std::thread([this] { supervise(); });
    readerId_ = reader_.get_id();
    changed_.wait(lock, [&] { return firstLaunch_.has_value(); });
    return *firstLaunch_;
}

void KovitClient::stop() {
    std::thread reader;
    {
        std::unique_lock lock(lock_);
        stopping_ = true;
        closeInput();
        changed_.notify_all();
        if (!changed_.wait_for(lock, kGraceToEnd, [&] { return !alive_; })) {
            // Not yet seen to exit, hence not reaped: the pid is still kovit's.
            ::kill(pid_, SIGKILL);
        }
        reader = std::move(reader_);
    }
    if (reader.joinable()) {
        reader.join();
    }
}

bool KovitClient::running() const {
    const std::lock_guard lock(lock_);
    return talking_;
}

pid_t KovitClient::pid() const {
    const std::lock_guard lock(lock_);
    return talking_ ? pid_ : -1;
}

std::optional<KovitEvent> KovitClient::ask(const std::string& command, KovitEvent::Kind reply,
                                           std::chrono::milliseconds timeout) {
    // A command kovit would not answer would leave the next caller with this one's silence.
    if (!kovitReplyKind(command)) {
        return std::nullopt;
    }
    const std::lock_guard serial(askLock_);
    std::unique_lock lock(lock_);
    if (std::this_thread::get_id() == readerId_ || !talking_ || stopping_) {
        return std::nullopt;
    }
    const int instance = starts_.load();
    reply_.reset();
    awaiting_ = true;
    if (!writeLine(command)) {
        awaiting_ = false;
        return std::nullopt;
    }
    changed_.wait_for(lock, timeout, [&] {
        return reply_.has_value() || !talking_ || stopping_ || starts_.load() != instance;
    });
    awaiting_ = false;
    if (stopping_) {
        // kovit answers a command its end of input called off; stopped, it was not carried out.
        reply_.reset();
        return std::nullopt;
    }
    if (reply_) {
        std::optional<KovitEvent> got = std::move(reply_);
        reply_.reset();
        return got->kind == reply ? got : std::nullopt;
    }
    if (talking_ && starts_.load() == instance) {
        // kovit answers every command in order: the late reply must not pass for the next one's.
        ++abandoned_;
    }
    return std::nullopt;
}

bool KovitClient::writeLine(const std::string& line) {
    const std::string whole = line + "\n";
    ssize_t n = -1;
    do {
        n = ::write(in_, whole.data(), whole.size());
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(whole.size())) {
        return true;
    }
    // EPIPE: kovit has just died, and the reader will see its end. A full pipe or a part written:
    // kovit reads its input ahead of the commands it runs, so it has hung; ending it makes the
    // reader start a fresh one, and no half line is left to spoil the next command.
    if ((n >= 0 || errno != EPIPE) && alive_) {
        ::kill(pid_, SIGKILL);
    }
    return false;
}

void KovitClient::closeInput() {
    if (in_ >= 0) {
        ::close(in_);
        in_ = -1;
    }
}

KovitClient::Launch KovitClient::launch() {
    std::string problem;
    Launch result = Launch::GiveUp;
    {
        const std::lock_guard lock(lock_);
        if (stopping_) {
            return Launch::GiveUp;
        }
        backoff_.started(std::chrono::steady_clock::now());
        const std::string path = resolve(program_);
        int in[2];
        int out[2];
        int status[2];
        if (path.empty()) {
            problem = "kovit could not be started: " + program_ + " was not found";
        } else if (!makePipe(in)) {
            problem = std::string("kovit could not be started: ") + std::strerror(errno);
            result = Launch::Retry;
        } else if (!makePipe(out)) {
            problem = std::string("kovit could not be started: ") + std::strerror(errno);
            result = Launch::Retry;
            closePipe(in);
        } else if (!makePipe(status)) {
            problem = std::string("kovit could not be started: ") + std::strerror(errno);
            result = Launch::Retry;
            closePipe(in);
            closePipe(out);
        } else {
            std::vector<std::string> args{program_};
            args.insert(args.end(), arguments_.begin(), arguments_.end());
            std::vector<char*> argv;
            for (auto& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            const pid_t parent = ::getpid();
            const pid_t pid = ::fork();
            if (pid == 0) {
                becomeKovit(path.c_str(), argv.data(), environ, in[0], out[1], status[1], parent);
            }
            const int forkError = errno;
            ::close(in[0]);
            ::close(out[1]);
            ::close(status[1]);
            int execError = 0;
            ssize_t n = -1;
            if (pid > 0) {
                do {
                    n = ::read(status[0], &execError, sizeof execError);
                } while (n < 0 && errno == EINTR);
            }
            ::close(status[0]);
            if (pid > 0 && n == 0) {
                // The status pipe closed on exec: kovit runs. Its input never blocks a caller
                // who holds the lock (see writeLine).
                ::fcntl(in[1], F_SETFL, O_NONBLOCK);
                pid_ = pid;
                in_ = in[1];
                out_ = out[0];
                alive_ = true;
                talking_ = true;
                abandoned_ = 0;
                ++starts_;
                changed_.notify_all();
                return Launch::Started;
            }
            ::close(in[1]);
            ::close(out[0]);
            if (pid > 0) {
                ::waitpid(pid, nullptr, 0);
                problem = "kovit could not be started: " + path + ": " + std::strerror(execError);
            } else {
                problem = std::string("kovit could not be started: ") + std::strerror(forkError);
                result = Launch::Retry;
            }
        }
    }
    if (onNotice_) {
        onNotice_(problem);
    }
    return result;
}

void KovitClient::supervise() {
    Launch result = launch();
    {
        const std::lock_guard lock(lock_);
        firstLaunch_ = result == Launch::Started;
        changed_.notify_all();
    }
    while (result != Launch::GiveUp) {
        std::chrono::milliseconds delay{};
        if (result == Launch::Started) {
            pid_t pid = -1;
            int out = -1;
            bool stopping = false;
            {
                const std::lock_guard lock(lock_);
                pid = pid_;
                out = out_;
            }
            pump(out);
            {
                const std::lock_guard lock(lock_);
                talking_ = false;
                stopping = stopping_;
                changed_.notify_all();
            }
            // Without output kovit is of no use; stop() gives one it is ending a grace period.
            if (!stopping) {
                ::kill(pid, SIGKILL);
            }
            siginfo_t info{};
            while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
                   errno == EINTR) {
            }
            {
                const std::lock_guard lock(lock_);
                alive_ = false;
                stopping = stopping_;
                closeInput();
                ::close(out_);
                out_ = -1;
                changed_.notify_all();
            }
            ::waitpid(pid, nullptr, 0);
            if (stopping) {
                return;
            }
            delay = backoff_.ended(std::chrono::steady_clock::now());
            if (onNotice_) {
                onNotice_("kovit ended (" + howItEnded(info) + "); starting it again in " +
                          std::to_string(delay.count()) + " ms");
            }
        } else {
            delay = backoff_.ended(std::chrono::steady_clock::now());
        }
        {
            std::unique_lock lock(lock_);
            if (changed_.wait_for(lock, delay, [&] { return stopping_; })) {
                return;
            }
        }
        result = launch();
    }
}

void KovitClient::pump(int out) {
    std::string buffer;
    bool skipping = false; // inside a line too long to keep
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(out, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        std::string_view data(chunk, static_cast<std::size_t>(n));
        while (!data.empty()) {
            const auto nl = data.find('\n');
            const auto piece = data.substr(0, nl);
            if (!skipping) {
                buffer.append(piece);
            }
            if (buffer.size() > kMaxLine) {
                buffer.clear();
                skipping = true;
            }
            if (nl == std::string_view::npos) {
                break;
            }
            data.remove_prefix(nl + 1);
            if (!skipping) {
                if (const auto event = parseKovitLine(buffer, hotkeyNames_)) {
                    dispatch(*event);
                }
            }
            buffer.clear();
            skipping = false;
        }
    }
}

void KovitClient::dispatch(const KovitEvent& event) {
    if (!isReply(event.kind)) {
        if (onEvent_) {
            onEvent_(event);
        }
        return;
    }
    const std::lock_guard lock(lock_);
    if (abandoned_ > 0) {
        --abandoned_;
        return;
    }
    // A reply nobody waits for (its command came from elsewhere) is dropped.
    if (awaiting_ && !reply_) {
        reply_ = event;
        changed_.notify_all();
    }
}

} // namespace tavrin::companion
