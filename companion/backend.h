#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "companion/companion_config.h"
#include "companion/prompts.h"
#include "companion/upstream.h"

namespace tavrin::companion {

struct TranslationOutcome {
    /// The whole translation, cleaned; empty on failure or abort.
    std::string text;
    /// How the request ended, with the server's own words.
    UpstreamResult result;
    /// A message for the user when it failed; empty on success or abort.
    std::string error;

    bool aborted() const { return result.aborted(); }
};

/// Where translations and replies come from: a model server the user runs.
class Backend {
public:
    virtual ~Backend() = default;
    /// Translates `job`, calling `onPartial` with the whole (cleaned) translation so far as it
    /// grows. Blocks the calling thread; `watch` is asked after every wait. Only an answer that
    /// ended as the model meant it to is a translation: anything cut short is a failure.
    virtual TranslationOutcome translate(const TranslationJob& job,
                                         const std::function<void(const std::string&)>& onPartial,
                                         Watch& watch) = 0;
    /// The "/ime/reply" answer: {"meaning", "lang", "replies"} or {"error"}.
    virtual nlohmann::json reply(const ReplyJob& job, Watch& watch) = 0;

    /// The model's own reading of `job`'s composition (`intendedChineseMessages`), cleaned like a
    /// translation but not yet checked; nothing when this backend has no chat model to ask.
    virtual std::optional<TranslationOutcome> readComposition(const TranslationJob& job,
                                                              Watch& watch) {
        (void)job;
        (void)watch;
        return std::nullopt;
    }

    /// Words likely to follow `text` (`nextWordsOf` the model's answer); nothing when this backend
    /// has no chat model to ask or the request failed.
    virtual std::optional<std::vector<std::string>> nextWords(const std::string& text,
                                                              Watch& watch) {
        (void)text;
        (void)watch;
        return std::nullopt;
    }
};

/// The backend the configuration names; `apiKey` may be empty. A configuration without a backend,
/// or without the URL (and model, for a chat server) it needs, gives one that answers every
/// request with the "not configured" message.
std::unique_ptr<Backend> makeBackend(const CompanionConfig& config, UpstreamClient& client,
                                     std::string apiKey);

/// A backend that answers every request with `problem`: what keeps translation from working
/// (no configuration, a broken file, a missing field).
std::unique_ptr<Backend> makeUnconfiguredBackend(std::string problem);

} // namespace tavrin::companion
