#pragma once

#include <atomic>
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
inline constexpr size_t kMaxBodyBytes = 64 * 1024;

/// How often at most a growing translation is sent to the input method.
inline constexpr std::chrono::milliseconds kEventInterval{30};

struct HttpAnswer {
    int status = 200;
    nlohmann::json body;
};

/// Where "/ime/stream" events go: the open HTTP response.
class EventSink {
public:
    virtual ~EventSink() = default;
    /// Writes one event line; false when the client is gone.
    virtual bool send(const nlohmann::json& event) = 0;
    /// The client still listens.
    virtual bool connected() = 0;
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
        const CompanionConfig& config;
        Backend& backend;
        UserVocabulary& vocabulary;
        TranslationMemory& memory;
        UpstreamSlots& slots;
        CompanionLog& log;
        /// Set when the companion stops: every stream and upstream request ends.
        const std::atomic<bool>& stopping;
    };

    CompanionService(Parts parts, std::string token);

    /// Method POST, a known path, the token (compared in constant time), a JSON object body with
    /// the fields the path needs, in that order of refusal: 404, 405, 401, 413, 400.
    CheckedRequest check(std::string_view method, std::string_view path,
                         std::optional<std::string_view> token, std::string_view body) const;

    /// The answer of a one-shot path; a reply under way ends when the companion stops.
    HttpAnswer answer(Route route, const nlohmann::json& body);

    /// Plays "/ime/stream" into `sink`: the translation into the target as it grows (at most one
    /// event per kEventInterval), then the complete one with "done", then the other languages.
    void stream(const nlohmann::json& body, EventSink& sink);

private:
    nlohmann::json langsAnswer() const;
    Language languageOf(const nlohmann::json& body, const char* field) const;

    Parts parts_;
    std::string token_;
};

/// Equal without an early return, so the time taken tells nothing about where they differ.
bool tokensMatch(std::string_view expected, std::string_view given);

} // namespace tavrin::companion
