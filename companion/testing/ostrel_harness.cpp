#include "companion/testing/ostrel_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <curl/curl.h>

#include "common/support_folder.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace tavrin::companion::testing {

namespace {

// A file that does not exist reads as empty, which the wait for the port file relies on.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Gives the child's pid, or -1 when it could not be started. The first argument is used as a path,
// without a search through PATH. The caller has to reap the child, here through waitFor() or
// waitpid().
pid_t spawn(const std::vector<std::string>& argv, const std::string& logPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!logPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        // Runs after standard output has been opened on the log, so both streams share one file
        // description and their lines land in the order written.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        // The pointers borrow from argv, which outlives the call; the cast is needed because
        // posix_spawn takes pointers to non-const characters.
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    // Without a display, as on a server: Ostrel is then the daemon alone, and these tests show
    // that the input method's paths need nothing of the desktop.
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0) {
            env.push_back(*e);
        }
    }
    env.push_back(nullptr);
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Polls every 5 ms without blocking. Gives the exit status, -1 when a signal ended the child, or
// -2 when it is still running at the deadline or cannot be waited for. Except after -2 the child
// has been reaped, and its pid must not be used again.
int waitFor(pid_t pid, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (done < 0 || std::chrono::steady_clock::now() > end) {
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::size_t appendTo(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

/// A stream read line by line: each event with the moment it arrived; ended after the first one
/// when `dropAfterFirst`.
struct StreamState {
    std::string buffer;
    std::vector<std::pair<int64_t, nlohmann::json>> events;
    bool dropAfterFirst = false;
};

std::size_t readEventLines(char* data, std::size_t size, std::size_t count, void* self) {
    auto* state = static_cast<StreamState*>(self);
    state->buffer.append(data, size * count);
    for (std::size_t end; (end = state->buffer.find('\n')) != std::string::npos;) {
        const std::string line = state->buffer.substr(0, end);
        state->buffer.erase(0, end + 1);
        if (line.empty()) {
            continue; // a keep-alive
        }
        state->events.emplace_back(monotonicNs(), nlohmann::json::parse(line, nullptr, false));
        if (state->dropAfterFirst) {
            return 0; // ends the transfer and closes the connection
        }
    }
    return size * count;
}

void postStream(int port, const std::string& body, const std::string& token, StreamState& state) {
    CURL* curl = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/ime/stream";
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    const std::string tokenHeader = "X-IME-Token: " + token;
    headers = curl_slist_append(headers, tokenHeader.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &readEventLines);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
}

} // namespace

int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

FakeModelServer::FakeModelServer() {
    // The process id and the clock together keep the folders of test programs running side by side
    // apart.
    folder_ = std::filesystem::temp_directory_path() /
              ("fake-model-" + std::to_string(::getpid()) + "-" + std::to_string(monotonicNs()));
    std::filesystem::create_directories(folder_);
    const std::string portFile = folder_ + "/port";
    pid_ = spawn({TAVRIN_PYTHON3, TAVRIN_FAKE_MODEL_SERVER, portFile}, folder_ + "/log");
    // The server reports its port through the file, and 0 stands for "not known yet". A thousand
    // tries with 10 ms between them allow about ten seconds.
    for (int i = 0; i < 1000 && port_ == 0; ++i) {
        const std::string text = readAll(portFile);
        if (!text.empty()) {
            port_ = std::stoi(text);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (port_ == 0) {
        throw std::runtime_error("the fake model server did not start: " +
                                 readAll(folder_ + "/log"));
    }
}

FakeModelServer::~FakeModelServer() {
    // The server is killed and reaped first, so it no longer writes to the folder when that is
    // removed.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // With an error code remove_all reports a failed removal there instead of throwing, which a
    // destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string FakeModelServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

nlohmann::json FakeModelServer::log() const {
    CURL* curl = curl_easy_init();
    std::string body;
    const std::string address = url() + "/_log";
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    // Keeps a proxy set in the environment from taking requests meant for loopback.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &appendTo);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // After a failed transfer the body does not parse, and the caller gets a discarded value
    // instead of an exception.
    return nlohmann::json::parse(body, nullptr, false);
}

std::vector<nlohmann::json> HttpResult::lines() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(body);
    for (std::string line; std::getline(in, line);) {
        // A line that is not JSON becomes a discarded value in its place, so the positions still
        // match the lines of the body.
        out.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return out;
}

HttpResult post(int port, const std::string& path, const std::string& body,
                const std::string& token) {
    HttpResult result;
    CURL* curl = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    const std::string tokenHeader = "X-IME-Token: " + token;
    if (!token.empty()) {
        headers = curl_slist_append(headers, tokenHeader.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // curl keeps only the pointer, so the body must live until the transfer is over. The size is
    // set as well, so the length does not depend on a terminating NUL.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &appendTo);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    curl_easy_perform(curl);
    // Stays 0 when no response came, which is how a caller tells a failed connection from an HTTP
    // error.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result;
}

DroppedStream streamAndDrop(int port, const std::string& body, const std::string& token) {
    StreamState state;
    state.dropAfterFirst = true;
    postStream(port, body, token, state);
    DroppedStream result;
    for (auto& [at, event] : state.events) {
        result.events.push_back(std::move(event));
        result.droppedNs = at;
    }
    return result;
}

std::vector<std::pair<int64_t, nlohmann::json>> timedStream(int port, const std::string& body,
                                                            const std::string& token) {
    StreamState state;
    postStream(port, body, token, state);
    return std::move(state.events);
}

std::string configFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A std::string must not be built from a null pointer, hence the fallback for an unset
    // variable.
    return std::string(xdg != nullptr ? xdg : "") + "/ostrel";
}

std::string bridgePath() {
    return supportFolder() + "/bridge.json";
}

OstrelProcess::OstrelProcess(const nlohmann::json& config, std::vector<std::string> args,
                             bool expectBridge) {
    if (!config.is_null()) {
        std::filesystem::create_directories(configFolder());
        // The temporary stream is closed at the end of this statement, so the whole configuration
        // is written before the process starts.
        std::ofstream(configFolder() + "/ostrel.json") << config.dump(2);
    }
    logPath_ = std::filesystem::path(supportFolder()).parent_path() /
               ("ostrel-" + std::to_string(monotonicNs()) + ".log");
    std::filesystem::create_directories(std::filesystem::path(logPath_).parent_path());
    std::vector<std::string> argv = {TAVRIN_BIN_DIR "/ostrel"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Read before the start, because an earlier run may have left its file. Only a token that
    // differs from this one shows that the new process has written its own.
    const auto before = bridge::readBridgeFile(bridgePath());
    pid_ = spawn(argv, logPath_);
    if (!expectBridge) {
        return;
    }
    // A thousand tries 5 ms apart, so about five seconds. Without expectBridge this is never
    // reached and bridge_ keeps its default values, so call() has no port to use.
    for (int i = 0; i < 1000; ++i) {
        const auto file = bridge::readBridgeFile(bridgePath());
        if (file && (!before || file->token != before->token)) {
            bridge_ = *file;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    throw std::runtime_error("ostrel wrote no bridge file: " + log());
}

OstrelProcess::~OstrelProcess() {
    if (pid_ > 0) {
        stop();
    }
}

// Asks first and forces later: a process that ignores SIGTERM gives -2 after five seconds, is then
// killed, and the result is -1. A second call finds no pid and returns -1 at once.
int OstrelProcess::stop() {
    if (pid_ <= 0) {
        return -1;
    }
    ::kill(pid_, SIGTERM);
    int status = waitFor(pid_, 5);
    if (status == -2) {
        ::kill(pid_, SIGKILL);
        status = waitFor(pid_, 5);
    }
    pid_ = -1;
    return status;
}

int OstrelProcess::wait(double seconds) {
    const int status = waitFor(pid_, seconds);
    // On -2 the pid is kept, so that stop() or the destructor can still end the process. Otherwise
    // it is forgotten, since the system may give the number to another process.
    if (status != -2) {
        pid_ = -1;
    }
    return status;
}

std::string OstrelProcess::log() const {
    return readAll(logPath_);
}

} // namespace tavrin::companion::testing
