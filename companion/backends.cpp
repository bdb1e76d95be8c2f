#include "common/utf8.h"
#include "companion/backend.h"
#include "companion/sse_reader.h"

namespace tavrin::companion {

namespace {

// A model that talks on for ever is cut off: no translation of a typed message is this long.
constexpr size_t kMaxAnswerBytes = 1 << 20;

std::string failureMessage(const PumpResult& result) {
    switch (result.failure) {
    case TransferFailure::Unreachable:
        return message::kUnreachable;
    case TransferFailure::TimedOut:
        return message::kTimedOut;
    case TransferFailure::Other:
        return message::kUnreachable;
    case TransferFailure::None:
        break;
    }
    if (result.status >= 400) {
        return message::serverError(result.status);
    }
    return {};
}

/// Reads a whole answer of at most kMaxAnswerBytes into `body`; a longer one ends as aborted.
PumpResult readWhole(std::unique_ptr<UpstreamTransfer> transfer, Watch& watch,
                     std::chrono::milliseconds idleTimeout, std::string& body) {
    return pumpTransfer(std::move(transfer), watch, idleTimeout, [&](std::string_view bytes) {
        body.append(bytes);
        return body.size() <= kMaxAnswerBytes;
    });
}

class UnconfiguredBackend : public Backend {
public:
    explicit UnconfiguredBackend(std::string problem) : problem_(std::move(problem)) {}

    TranslationOutcome translate(const TranslationJob&,
                                 const std::function<void(const std::string&)>&, Watch&) override {
        return {{}, problem_, false};
    }

    nlohmann::json reply(const ReplyJob&, Watch&) override { return {{"error", problem_}}; }

private:
    std::string problem_;
};

class OpenAiBackend : public Backend {
public:
    OpenAiBackend(const CompanionConfig& config, UpstreamClient& client, std::string apiKey)
        : config_(config), client_(client), apiKey_(std::move(apiKey)) {}

    TranslationOutcome translate(const TranslationJob& job,
                                 const std::function<void(const std::string&)>& onPartial,
                                 Watch& watch) override {
        nlohmann::json body = {{"model", config_.model},
                               {"messages", translationMessages(job)},
                               {"stream", true},
                               {"temperature", config_.temperature},
                               {"max_tokens", 1024}};
        SseReader reader;
        ChatStream chat;
        std::string plainBody; // a server that ignores "stream" answers with one JSON object
        std::string shown;
        bool tooLong = false;
        const PumpResult result = pumpTransfer(
            client_.start(request(body)), watch, timeout(), [&](std::string_view bytes) {
                if (plainBody.size() + bytes.size() > kMaxAnswerBytes) {
                    tooLong = true;
                    return false;
                }
                plainBody.append(bytes);
                for (const std::string& data : reader.feed(bytes)) {
                    chat.take(data);
                }
                const std::string text = cleanTranslation(chat.content);
                if (!text.empty() && text != shown) {
                    shown = text;
                    onPartial(text);
                }
                return !chat.finished;
            });
        for (const std::string& data : reader.finish()) {
            chat.take(data);
        }
        if (result.aborted && !chat.finished) {
            if (tooLong) {
                return {{}, message::kUnreadable, false};
            }
            return {{}, {}, true};
        }
        if (std::string failure = failureMessage(result); !failure.empty()) {
            return {{}, std::move(failure), false};
        }
        if (!chat.error.empty()) {
            return {{}, message::kUnreadable, false};
        }
        std::string content = chat.content;
        if (!chat.finished && content.empty()) {
            const auto whole = chatMessageContent(plainBody);
            if (!whole) {
                return {{}, message::kUnreadable, false};
            }
            content = *whole;
        } else if (chat.malformed && !chat.finished) {
            return {{}, message::kUnreadable, false};
        }
        std::string text = cleanTranslation(content);
        if (text.empty()) {
            return {{}, message::kEmpty, false};
        }
        return {std::move(text), {}, false};
    }

    nlohmann::json reply(const ReplyJob& job, Watch& watch) override {
        nlohmann::json body = {{"model", config_.model},
                               {"messages", replyMessages(job)},
                               {"stream", false},
                               {"temperature", config_.temperature},
                               {"response_format", {{"type", "json_object"}}}};
        std::string answer;
        const PumpResult result = readWhole(client_.start(request(body)), watch, timeout(), answer);
        if (std::string failure = failureMessage(result); !failure.empty()) {
            return {{"error", failure}};
        }
        if (result.aborted) {
            return {{"error", message::kReplyMalformed}};
        }
        const auto content = chatMessageContent(answer);
        const auto reply = content ? replyAnswerFromModel(*content, job.target.code) : std::nullopt;
        if (!reply) {
            return {{"error", message::kReplyMalformed}};
        }
        return *reply;
    }

private:
    UpstreamRequest request(const nlohmann::json& body) const {
        UpstreamRequest req;
        req.url = config_.url + "/chat/completions";
        req.headers = {"Content-Type: application/json", "Accept: text/event-stream"};
        if (!apiKey_.empty()) {
            req.headers.push_back("Authorization: Bearer " + apiKey_);
        }
        req.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        req.connectTimeout = std::chrono::seconds(config_.timeoutSeconds);
        return req;
    }

    std::chrono::milliseconds timeout() const {
        return std::chrono::seconds(config_.timeoutSeconds);
    }

    const CompanionConfig& config_;
    UpstreamClient& client_;
    std::string apiKey_;
};

class LibreTranslateBackend : public Backend {
public:
    LibreTranslateBackend(const CompanionConfig& config, UpstreamClient& client, std::string apiKey)
        : config_(config), client_(client), apiKey_(std::move(apiKey)) {}

    TranslationOutcome translate(const TranslationJob& job,
                                 const std::function<void(const std::string&)>&,
                                 Watch& watch) override {
        nlohmann::json body = {{"q", job.draft},
                               {"source", config_.sourceLang},
                               {"target", job.target.code},
                               {"format", "text"}};
        if (!apiKey_.empty()) {
            body["api_key"] = apiKey_;
        }
        UpstreamRequest req;
        req.url = config_.url + "/translate";
        req.headers = {"Content-Type: application/json"};
        req.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        req.connectTimeout = std::chrono::seconds(config_.timeoutSeconds);
        std::string answer;
        const PumpResult result = readWhole(client_.start(req), watch,
                                            std::chrono::seconds(config_.timeoutSeconds), answer);
        if (result.aborted) {
            return {{}, {}, true};
        }
        if (std::string failure = failureMessage(result); !failure.empty()) {
            return {{}, std::move(failure), false};
        }
        const nlohmann::json doc = nlohmann::json::parse(answer, nullptr, false);
        if (!doc.is_object() || !doc.contains("translatedText") ||
            !doc["translatedText"].is_string()) {
            return {{}, message::kUnreadable, false};
        }
        std::string text =
            withoutControlCharacters(trimWhitespace(doc["translatedText"].get<std::string>()));
        if (text.empty()) {
            return {{}, message::kEmpty, false};
        }
        return {std::move(text), {}, false};
    }

    nlohmann::json reply(const ReplyJob&, Watch&) override {
        return {{"error", message::kReplyNeedsChat}};
    }

private:
    const CompanionConfig& config_;
    UpstreamClient& client_;
    std::string apiKey_;
};

} // namespace

std::unique_ptr<Backend> makeBackend(const CompanionConfig& config, UpstreamClient& client,
                                     std::string apiKey) {
    if (config.backend == BackendKind::OpenAi && !config.url.empty() && !config.model.empty()) {
        return std::make_unique<OpenAiBackend>(config, client, std::move(apiKey));
    }
    if (config.backend == BackendKind::LibreTranslate && !config.url.empty()) {
        return std::make_unique<LibreTranslateBackend>(config, client, std::move(apiKey));
    }
    return makeUnconfiguredBackend(message::kNotConfigured);
}

std::unique_ptr<Backend> makeUnconfiguredBackend(std::string problem) {
    return std::make_unique<UnconfiguredBackend>(std::move(problem));
}

} // namespace tavrin::companion
