#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/bridge_file.h"

namespace tavrin::companion::testing {

/// CLOCK_MONOTONIC in nanoseconds, the clock the fake model server stamps its log with.
int64_t monotonicNs();

/// fake_model_server.py in its own process on 127.0.0.1, for the life of the object.
class FakeModelServer {
public:
    FakeModelServer();
    ~FakeModelServer();
    FakeModelServer(const FakeModelServer&) = delete;
    FakeModelServer& operator=(const FakeModelServer&) = delete;

    /// "http://127.0.0.1:PORT"
    std::string url() const;
    /// One object per request it received, in order.
    nlohmann::json log() const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string folder_;
};

struct HttpResult {
    long status = 0;
    std::string body;
    /// The body's lines parsed as JSON (a stream's events).
    std::vector<nlohmann::json> lines() const;
};

/// POSTs `body` to 127.0.0.1:`port``path` with the token (none when empty).
HttpResult post(int port, const std::string& path, const std::string& body,
                const std::string& token);

/// A stream the client leaves after its first event: the events read and when it left.
struct DroppedStream {
    std::vector<nlohmann::json> events;
    int64_t droppedNs = 0;
};

DroppedStream streamAndDrop(int port, const std::string& body, const std::string& token);

/// A whole stream: each event with the moment (`monotonicNs`) it arrived.
std::vector<std::pair<int64_t, nlohmann::json>> timedStream(int port, const std::string& body,
                                                            const std::string& token);

/// `ostrel` started with the test's HOME and XDG folders (set by a TestHome), its configuration
/// written first when given, its log collected from standard error.
class OstrelProcess {
public:
    /// `config` is written to $XDG_CONFIG_HOME/ostrel/ostrel.json first (null writes nothing);
    /// with `expectBridge` the constructor waits for the bridge file.
    explicit OstrelProcess(const nlohmann::json& config, std::vector<std::string> args = {},
                           bool expectBridge = true);
    ~OstrelProcess();
    OstrelProcess(const OstrelProcess&) = delete;
    OstrelProcess& operator=(const OstrelProcess&) = delete;

    const bridge::BridgeFile& bridge() const { return bridge_; }

    pid_t pid() const { return pid_; }

    HttpResult call(const std::string& path, const nlohmann::json& body) const {
        return post(bridge_.port, path, body.dump(), bridge_.token);
    }

    /// Sends SIGTERM and waits; the exit status, or -1.
    int stop();
    /// Waits for the process to end on its own (at most `seconds`); the exit status, or -1.
    int wait(double seconds);
    std::string log() const;

private:
    pid_t pid_ = -1;
    std::string logPath_;
    bridge::BridgeFile bridge_;
};

/// $XDG_CONFIG_HOME/ostrel
std::string configFolder();
/// $XDG_DATA_HOME/TavrinIME/bridge.json
std::string bridgePath();

} // namespace tavrin::companion::testing
