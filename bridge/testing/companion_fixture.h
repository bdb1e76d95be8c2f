#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::bridge::testing {

/// One request as the fixture received it.
struct ReceivedRequest {
    std::string method;
    std::string path;
    /// In the order they arrived.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    /// "X-IME-Token" matched the fixture's token.
    bool tokenOk = false;

    /// The value of the first header `name` (any letter case), or empty.
    std::string header(std::string_view name) const;
};

/// A real companion application for tests: companion_fixture.py, an HTTP server on 127.0.0.1 in
/// its own process, started by the constructor and stopped by the destructor. It writes
/// bridge.json (with "port", "token" and an extra "pid") into the given support folder, turns
/// away requests without the right "X-IME-Token" (401, {"error": ...}), and plays scripted
/// answers per path, in order, falling back to a default per path (a plausible reply for
/// "/ime/langs", "/ime/terms", "/ime/commit" and "/ime/reply"; for "/ime/stream" two event lines
/// translating the request's "draft"; 404 elsewhere).
///
/// An answer is a JSON object:
///   "status"   HTTP status, default 200
///   "json"     a value sent as the body, without a line feed (a stream needs "body" or
///              "parts" to end its lines), or
///   "body"     the body text as it stands, or
///   "parts"    steps played in order:
///                {"send": text}        one write of the text's UTF-8 bytes
///                {"sendB64": base64}   one write of raw bytes
///                {"sleep": seconds}
///                {"gate": name}        wait until the test opens the gate (at most 60 s)
///                {"stamps": n, "every": seconds}   n lines {"seq":i,"sentNs":t}, each written
///                                       alone, t = CLOCK_MONOTONIC nanoseconds just before
///                {"fill": n}           n bytes "x" (no line feed), in writes of 1 MiB
///                {"drop": "reset"|"close"}  abort the connection (RST) or close it, leaving
///                                       the body incomplete
///                {"hang": true}        send nothing more until the client goes away
///   "framing"  "length" (Content-Length; default for "json"/"body"), "chunked" (one HTTP
///              chunk per write; default for "parts") or "close" (body ends at connection close)
/// The helpers below build the common ones.
class CompanionFixture {
public:
    struct Options {
        std::string token = "fixture-token-7f3a";
        bool writeBridgeFile = true;
    };

    /// Starts the server, writing bridge.json into `supportFolder`. On failure a test failure is
    /// recorded and `running()` is false.
    explicit CompanionFixture(const std::string& supportFolder);
    CompanionFixture(const std::string& supportFolder, Options options);
    ~CompanionFixture();
    CompanionFixture(const CompanionFixture&) = delete;
    CompanionFixture& operator=(const CompanionFixture&) = delete;

    bool running() const { return port_ > 0; }

    int port() const { return port_; }

    const std::string& token() const { return options_.token; }

    /// Queues answers for the next requests to `path`.
    void script(std::string_view path, const std::vector<nlohmann::json>& answers);
    /// Replaces the answer given to `path` when nothing is queued.
    void setDefault(std::string_view path, const nlohmann::json& answer);
    /// Lets every step waiting on `gate` (now or later) go on.
    void open(std::string_view gate);
    /// Every request received so far.
    std::vector<ReceivedRequest> requests();
    /// Connections accepted and not yet closed by the server, and connections finished.
    std::pair<int, int> connections();

private:
    nlohmann::json command(const nlohmann::json& cmd);

    Options options_;
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string pending_;
    int port_ = 0;
};

/// {"json": value, "status": status}
nlohmann::json jsonAnswer(const nlohmann::json& value, int status = 200);
/// {"body": text, "status": status}
nlohmann::json bodyAnswer(std::string text, int status = 200);
/// {"parts": parts, "framing": framing}
nlohmann::json partsAnswer(std::vector<nlohmann::json> parts, std::string framing = "chunked");
nlohmann::json sendStep(std::string text);
nlohmann::json gateStep(std::string name);
nlohmann::json sleepStep(double seconds);
nlohmann::json dropStep(std::string how = "reset");
nlohmann::json hangStep();
nlohmann::json fillStep(std::size_t bytes);

/// A TCP port on 127.0.0.1 where nothing listens, for as long as the object lives: the socket
/// is bound but never listens, so connecting is refused at once.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

} // namespace tavrin::bridge::testing
