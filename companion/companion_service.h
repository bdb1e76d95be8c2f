#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "companion/backend.h"
#include "companion/companion_config.h"
#include "companion/companion_log.h"
#include "companion/translation_memory.h"
#include "companion/upstream.h"
#include "companion/user_vocabulary.h"

namespace tavrin::companion {

/// The largest request body taken.
inline constexpr std::size_t kMaxBodyBytes = 64 * 1024;

/// How often at most a growing translation is sent to the input method.
inline constexpr std::chrono::milliseconds kEventInterval{30};

struct HttpAnswer {
    int status = 200;
    nlohmann::json body;
};

/// Where "/ime/stream" events and the "/ime/reply" answer go: the open HTTP response.
class EventSink {
public:
    virtual ~EventSink() = default;
    /// Writes one event line; false when the client is gone.
    virtual bool send(const nlohmann::json& event) = 0;
    /// Writes a blank line, which readers skip: it keeps the client's idle timer from running out
    /// while the model thinks. False when the client is gone.
    virtual bool keepAlive() = 0;
    /// The client still listens.
    virtual bool connected() = 0;
    /// `wake` is called once, from any thread, when the client goes or the server stops (at once
    /// when that already happened), so that work waiting for the model can end without polling.
    virtual void whenGone(std::function<void()> wake) = 0;
};

/// The configuration in force and the backend made from it; replaced whole when ostrel.json
/// changes, while requests under way finish with the one they started with.
struct ActiveSetup {
    CompanionConfig config;
    std::shared_ptr<Backend> backend;
};

class SetupHolder {
public:
    explicit SetupHolder(std::shared_ptr<const ActiveSetup> setup) : setup_(std::move(setup)) {}

    std::shared_ptr<const ActiveSetup> current() const {
        std::lock_guard lock(mutex_);
        return setup_;
    }

    void replace(std::shared_ptr<const ActiveSetup> setup) {
        std::lock_guard lock(mutex_);
        setup_ = std::move(setup);
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const ActiveSetup> setup_;
};

/// Where the service reads the time: the steady clock, or a virtual one in tests.
class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;

    virtual std::chrono::steady_clock::time_point now() const {
        return std::chrono::steady_clock::now();
    }
};

enum class Route { Langs, Terms, Commit, Reply, Stream };

/// A request that passed the checks every path shares, or the answer that turns it away.
struct CheckedRequest {
    std::optional<HttpAnswer> refusal;
    Route route = Route::Langs;
    nlohmann::json body;
};

/// The five paths the input method calls, over whatever HTTP server carries them.
class CompanionService {
public:
    struct Parts {
        SetupHolder& setup;
        UserVocabulary& vocabulary;
        TranslationMemory& memory;
        UpstreamSlots& slots;
        CompanionLog& log;
        /// Set when the companion stops: every stream and upstream request ends.
        const std::atomic<bool>& stopping;
        /// The steady clock when null.
        const MonotonicClock* clock = nullptr;
    };

    CompanionService(Parts parts, std::string token);

    /// Method POST, a known path, the token (compared in constant time), a JSON object body with
    /// the fields the path needs, in that order of refusal: 404, 405, 401, 413, 400.
    CheckedRequest check(std::string_view method, std::string_view path,
                         std::optional<std::string_view> token, std::string_view body) const;

    /// The answer of a one-shot path ("/ime/langs", "/ime/terms", "/ime/commit"): quick, never
    /// waits for the model server.
    HttpAnswer answer(Route route, const nlohmann::json& body);

    /// Plays "/ime/reply" into `sink`: blank lines while the model works, then the one answer.
    void reply(const nlohmann::json& body, EventSink& sink);

    /// Plays "/ime/stream" into `sink`: the translation into the target as it grows (at most one
    /// event per kEventInterval), then the complete one with "done", then the other languages.
    void stream(const nlohmann::json& body, EventSink& sink);

    /// Plays a translation the desktop asks for (a selected text, the translator window) into
    /// `sink` as "/ime/stream" plays one, on the same backend, memory and slots; the target may be
    /// Chinese here.
    void translate(TranslationJob job, EventSink& sink);

    /// What a stream or reply gets at once when the server already runs as many as it can.
    static nlohmann::json busyEvent();

private:
    nlohmann::json langsAnswer(const CompanionConfig& config) const;

    Parts parts_;
    std::string token_;
};

/// Equal without an early return, so the time taken tells nothing about where they differ.
bool tokensMatch(std::string_view expected, std::string_view given);

} // namespace tavrin::companion
