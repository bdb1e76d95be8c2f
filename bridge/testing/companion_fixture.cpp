#include "bridge/testing/companion_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "common/utf8.h"

// Declared by hand because POSIX leaves that to the program; the child gets the test's environment
// through it.
extern char** environ;

namespace tavrin::bridge::testing {

namespace {

// Generous: the fixture shares two cores with parallel builds and other test binaries.
constexpr int kReplyTimeoutMs = 60000;

bool readLine(int fd, std::string& pending, std::string& line, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (const auto lf = pending.find('\n'); lf != std::string::npos) {
            line = pending.substr(0, lf);
            pending.erase(0, lf + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        char buf[65536];
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        pending.append(buf, static_cast<std::size_t>(got));
    }
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::string ReceivedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalIgnoringAsciiCase(key, name)) {
            return value;
        }
    }
    return {};
}

CompanionFixture::CompanionFixture(const std::string& supportFolder)
    : CompanionFixture(supportFolder, Options{}) {}

CompanionFixture::CompanionFixture(const std::string& supportFolder, Options options)
    : options_(std::move(options)) {
    // A fixture that dies must fail the test, not kill it with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
        return;
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // Sockets of transfers in flight must not live on in the server process.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<std::string> args = {TAVRIN_PYTHON3, "-I",          TAVRIN_COMPANION_SCRIPT,
                                     "--support",    supportFolder, "--token",
                                     options_.token};
    if (!options_.writeBridgeFile) {
        args.emplace_back("--no-bridge-file");
    }
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, TAVRIN_PYTHON3, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    if (rc != 0) {
        pid_ = -1;
        ADD_FAILURE() << "cannot start " << TAVRIN_PYTHON3 << ": " << rc;
        return;
    }
    std::string line;
    if (!readLine(fromChild_, pending_, line, kReplyTimeoutMs) || line.rfind("ready ", 0) != 0) {
        ADD_FAILURE() << "companion fixture did not start: '" << line << "'";
        return;
    }
    port_ = std::stoi(line.substr(6));
}

CompanionFixture::~CompanionFixture() {
    if (toChild_ >= 0) {
        ::close(toChild_);
    }
    if (pid_ > 0) {
        // Closing standard input ends the fixture; give it a while, then make sure.
        int status = 0;
        pid_t done = 0;
        for (int i = 0; i < 200 && (done = ::waitpid(pid_, &status, WNOHANG)) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (done == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
    if (fromChild_ >= 0) {
        ::close(fromChild_);
    }
}

// One command, one reply, strictly in turn. dump() escapes line feeds inside strings, so a command
// stays on one line. The call blocks the thread until the reply is in, and a loop on that thread
// stands still meanwhile. On failure the result is an empty object, from which callers read
// defaults.
nlohmann::json CompanionFixture::command(const nlohmann::json& cmd) {
    std::string line;
    if (!running() || !writeAll(toChild_, cmd.dump() + "\n") ||
        !readLine(fromChild_, pending_, line, kReplyTimeoutMs)) {
        ADD_FAILURE() << "companion fixture does not answer " << cmd.value("op", "");
        return nlohmann::json::object();
    }
    // With exceptions turned off, bad JSON gives a discarded value, which fails the is_object()
    // test below.
    auto reply = nlohmann::json::parse(line, nullptr, false);
    if (!reply.is_object() || !reply.value("ok", false)) {
        ADD_FAILURE() << "companion fixture refused " << cmd.dump() << ": " << line;
        return nlohmann::json::object();
    }
    return reply;
}

void CompanionFixture::script(std::string_view path, const std::vector<nlohmann::json>& answers) {
    // Returns after the server has confirmed, so a request started afterwards finds the answers
    // queued.
    command({{"op", "script"}, {"path", path}, {"answers", answers}});
}

void CompanionFixture::setDefault(std::string_view path, const nlohmann::json& answer) {
    command({{"op", "default"}, {"path", path}, {"answer", answer}});
}

void CompanionFixture::open(std::string_view gate) {
    command({{"op", "open"}, {"gate", gate}});
}

std::vector<ReceivedRequest> CompanionFixture::requests() {
    std::vector<ReceivedRequest> out;
    const auto reply = command({{"op", "requests"}});
    for (const auto& r : reply.value("requests", nlohmann::json::array())) {
        ReceivedRequest req;
        req.method = r.value("method", "");
        req.path = r.value("path", "");
        for (const auto& h : r.value("headers", nlohmann::json::array())) {
            req.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
        }
        req.body = r.value("body", "");
        req.tokenOk = r.value("tokenOk", false);
        out.push_back(std::move(req));
    }
    return out;
}

std::pair<int, int> CompanionFixture::connections() {
    const auto reply = command({{"op", "connections"}});
    // The -1 stands for no answer, so a caller waiting for 0 open connections does not take a dead
    // server for an idle one.
    return {reply.value("open", -1), reply.value("served", -1)};
}

nlohmann::json jsonAnswer(const nlohmann::json& value, int status) {
    return {{"json", value}, {"status", status}};
}

nlohmann::json bodyAnswer(std::string text, int status) {
    return {{"body", std::move(text)}, {"status", status}};
}

nlohmann::json partsAnswer(std::vector<nlohmann::json> parts, std::string framing) {
    return {{"parts", std::move(parts)}, {"framing", std::move(framing)}};
}

nlohmann::json sendStep(std::string text) {
    // The double braces matter: a list of pairs that start with a string becomes a JSON object,
    // whereas a single pair of braces would give a two-element array.
    return {{"send", std::move(text)}};
}

nlohmann::json gateStep(std::string name) {
    return {{"gate", std::move(name)}};
}

nlohmann::json sleepStep(double seconds) {
    return {{"sleep", seconds}};
}

nlohmann::json dropStep(std::string how) {
    return {{"drop", std::move(how)}};
}

nlohmann::json fillStep(std::size_t bytes) {
    return {{"fill", bytes}};
}

nlohmann::json hangStep() {
    return {{"hang", true}};
}

RefusingPort::RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname then reads back. It stays taken
    // while fd_ is open.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ADD_FAILURE() << "cannot reserve a port";
        return;
    }
    port_ = ntohs(addr.sin_port);
}

RefusingPort::~RefusingPort() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

} // namespace tavrin::bridge::testing
