#include <atomic>

#include "common/utf8.h"
#include "companion/backend.h"
#include "companion/intended_chinese.h"
#include "companion/sse_reader.h"

namespace tavrin::companion {

namespace {

// A model that talks on for ever is cut off: no answer to a typed message, reasoning included,
// is this long.
constexpr std::size_t kMaxAnswerBytes = 1 << 20;
// The most text one translation may hold: events stay small for the input method, and no typed
// message translates to more.
constexpr std::size_t kMaxTranslationBytes = 8 * 1024;

UpstreamResult failed(UpstreamFailure failure, std::string serverMessage = {}) {
    UpstreamResult result;
    result.failure = failure;
    result.serverMessage = std::move(serverMessage);
    return result;
}

/// Reads a whole answer of at most kMaxAnswerBytes into `body`; a longer one is TooLong. An HTTP
/// error comes with the server's words from the body.
UpstreamResult readWhole(std::unique_ptr<UpstreamTransfer> transfer, Watch& watch,
                         std::chrono::milliseconds idleTimeout, std::string& body) {
    UpstreamResult result =
        pumpTransfer(std::move(transfer), watch, idleTimeout, [&](std::string_view bytes) {
            // The chunk is added before the check, so the body can pass the limit by part of one
            // chunk before the transfer is stopped.
            body.append(bytes);
            return body.size() <= kMaxAnswerBytes ? Consumed::More : Consumed::TooMuch;
        });
    if (result.failure == UpstreamFailure::HttpError) {
        result.serverMessage = serverMessageOf(body);
    }
    return result;
}

/// Model servers on this machine (llama.cpp, Ollama, vLLM) take these fields and skip the
/// reasoning of models that would otherwise think before every answer; a remote service may
/// refuse fields it does not know, so they go to local servers only.
bool isLocalServer(std::string_view url) {
    for (const std::string_view host : {"://127.", "://localhost", "://[::1]"}) {
        const std::size_t at = url.find(host);
        if (at != std::string_view::npos && at == url.find("://")) {
            return true;
        }
    }
    return false;
}

/// How a model's answers begin, learned from its first whole answer: some chat templates open
/// the reasoning block themselves, so the model's text starts inside it without an opening tag.
enum class ReasoningHabit { Unknown, OpenedByTemplate, Plain };

/// A chat-completions answer as it arrives: an event stream, or one JSON object from a server
/// that ignored "stream".
class ChatAnswerReader {
public:
    explicit ChatAnswerReader(bool mayBeginInReasoning)
        : mayBeginInReasoning_(mayBeginInReasoning) {}

    // Feeds one chunk through the event parser into the chat state, then rebuilds the visible
    // text. Raw bytes are kept as well, because a plain JSON answer or an error body yields no
    // usable events and is read from them in `conclude`.
    Consumed take(std::string_view bytes) {
        // Checked before appending, so `body_` never grows past the limit. It counts raw bytes, so
        // reasoning and event framing use it up too.
        if (body_.size() + bytes.size() > kMaxAnswerBytes) {
            return Consumed::TooMuch;
        }
        body_.append(bytes);
        for (const SseEvent& event : reader_.feed(bytes)) {
            chat_.take(event);
            sawEvents_ = true;
        }
        // Computed from the whole content each time, since a later chunk can change what the
        // earlier text means. Once reasoning has arrived separately, the content is no longer
        // suspected of beginning inside it.
        shown_ = partialTranslation(chat_.content, mayBeginInReasoning_ && !chat_.sawReasoning);
        if (shown_.size() > kMaxTranslationBytes) {
            return Consumed::TooMuch;
        }
        // Enough ends the transfer as soon as the chat has ended, without waiting for the server
        // to close the connection.
        return chat_.ended() ? Consumed::Enough : Consumed::More;
    }

    /// What may be shown of the translation so far.
    const std::string& shown() const { return shown_; }

    /// The answer's raw text and how it ended, once the transfer is over.
    UpstreamResult conclude(const UpstreamResult& pumped, std::string& content) {
        // Events still held by the parser must be taken before the answer is judged, or a last
        // event not yet handed out would make a whole answer look cut short.
        for (const SseEvent& event : reader_.finish()) {
            chat_.take(event);
            sawEvents_ = true;
        }
        // Comes first because the body of an HTTP error is the server's complaint, not an answer;
        // its words replace those in the pumped result.
        if (pumped.failure == UpstreamFailure::HttpError) {
            UpstreamResult result = pumped;
            result.serverMessage = serverMessageOf(body_);
            return result;
        }
        // A server that resets the connection after the last event has said all it had to.
        const bool whole = sawEvents_ && chat_.complete();
        if (!pumped.ok() && !(pumped.failure == UpstreamFailure::BrokeOff && whole)) {
            return pumped;
        }
        // A server can report an error inside the stream after a successful HTTP status, so a good
        // transfer alone proves nothing.
        if (chat_.failed) {
            return failed(UpstreamFailure::ServerError, chat_.error);
        }
        // No event at all means that the server may have sent one JSON object, so the raw body is
        // parsed instead, under the same rule that the answer must be complete.
        if (!sawEvents_) {
            const auto answer = chatAnswerOf(body_);
            if (!answer) {
                return failed(UpstreamFailure::Unreadable);
            }
            if (!answer->complete()) {
                return failed(UpstreamFailure::CutShort, answer->finishReason);
            }
            content = answer->content;
            return {};
        }
        if (!whole) {
            // Unreadable is for a stream that was malformed and gave no text; if some text came
            // through, or nothing was malformed, the answer counts as cut short.
            return failed(chat_.malformed && chat_.content.empty() ? UpstreamFailure::Unreadable
                                                                   : UpstreamFailure::CutShort,
                          chat_.finishReason);
        }
        content = chat_.content;
        return {};
    }

private:
    bool mayBeginInReasoning_;
    SseReader reader_;
    ChatStream chat_;
    std::string body_;
    std::string shown_;
    bool sawEvents_ = false;
};

/// The translation made of a model's whole answer, or why there is none.
TranslationOutcome translationOf(const std::string& content, std::string_view url) {
    // The default result counts as success, so only the two checks below can turn it into a
    // failure. An answer that is all reasoning, for example, may clean down to nothing and is then
    // Empty.
    TranslationOutcome outcome;
    outcome.text = cleanTranslation(content);
    if (outcome.text.empty()) {
        outcome.result = failed(UpstreamFailure::Empty);
    } else if (outcome.text.size() > kMaxTranslationBytes) {
        outcome.result = failed(UpstreamFailure::TooLong);
    }
    if (!outcome.result.ok()) {
        // An overlong translation must not leave here beside its error, because `text` is promised
        // to be empty on failure.
        outcome.text.clear();
        outcome.error = message::describe(outcome.result, url);
    }
    return outcome;
}

TranslationOutcome failedOutcome(const UpstreamResult& result, std::string_view url) {
    TranslationOutcome outcome;
    outcome.result = result;
    outcome.error = message::describe(result, url);
    return outcome;
}

// Answers at once without touching the network, the partial callback or the watch.
class UnconfiguredBackend : public Backend {
public:
    explicit UnconfiguredBackend(std::string problem) : problem_(std::move(problem)) {}

    TranslationOutcome translate(const TranslationJob&,
                                 const std::function<void(const std::string&)>&, Watch&) override {
        return failedOutcome(failed(UpstreamFailure::NotConfigured, problem_), {});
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
        return streamedChat(translationMessages(job), onPartial, watch);
    }

    std::optional<TranslationOutcome> readComposition(const TranslationJob& job,
                                                      Watch& watch) override {
        return streamedChat(
            intendedChineseMessages(job), [](const std::string&) {}, watch);
    }

    std::optional<std::vector<std::string>> nextWords(const std::string& text,
                                                      Watch& watch) override {
        const TranslationOutcome outcome = streamedChat(
            nextWordsMessages(text), [](const std::string&) {}, watch);
        if (!outcome.error.empty() || outcome.aborted()) {
            return std::nullopt;
        }
        return nextWordsOf(outcome.text);
    }

    // Asks for one unstreamed JSON answer, since a reply is useful only when whole. Failures are
    // tested in order: the transfer, an answer that was cut short, then content that does not have
    // the expected form.
    nlohmann::json reply(const ReplyJob& job, Watch& watch) override {
        std::string body;
        const UpstreamResult result = readWhole(
            client_.start(request(requestBody(replyMessages(job), false))), watch, timeout(), body);
        if (!result.ok()) {
            return {{"error", result.aborted() ? message::kReplyMalformed
                                               : message::describe(result, config_.url)}};
        }
        const auto answer = chatAnswerOf(body);
        if (answer && !answer->complete()) {
            return {
                {"error", message::describe(failed(UpstreamFailure::CutShort, answer->finishReason),
                                            config_.url)}};
        }
        const auto reply =
            answer ? replyAnswerFromModel(answer->content, job.target.code) : std::nullopt;
        if (!reply) {
            const std::string words = serverMessageOf(body);
            // The condition is `words.empty() || answer`: the server's own words are used only
            // when the body was no chat answer. If the model did answer, but in the wrong form,
            // the reply is called malformed.
            return {{"error", words.empty() || answer
                                  ? std::string(message::kReplyMalformed)
                                  : message::describe(failed(UpstreamFailure::ServerError, words),
                                                      config_.url)}};
        }
        return *reply;
    }

private:
    /// A streamed chat answer, shown as it grows and cleaned like a translation at its end.
    TranslationOutcome streamedChat(nlohmann::json messages,
                                    const std::function<void(const std::string&)>& onPartial,
                                    Watch& watch) {
        ChatAnswerReader answer(habit_.load() != ReasoningHabit::Plain);
        std::string shown;
        const UpstreamResult pumped =
            pumpTransfer(client_.start(request(requestBody(std::move(messages), true))), watch,
                         timeout(), [&](std::string_view bytes) {
                             const Consumed consumed = answer.take(bytes);
                             if (!answer.shown().empty() && answer.shown() != shown) {
                                 shown = answer.shown();
                                 onPartial(shown);
                             }
                             return consumed;
                         });
        std::string content;
        const UpstreamResult result = answer.conclude(pumped, content);
        if (!result.ok()) {
            return failedOutcome(result, config_.url);
        }
        learnHabit(content);
        return translationOf(content, config_.url);
    }

    nlohmann::json requestBody(nlohmann::json messages, bool stream) const {
        nlohmann::json body = {{"model", config_.model},
                               {"messages", std::move(messages)},
                               {"stream", stream},
                               {"temperature", config_.temperature},
                               {"max_tokens", 1024}};
        // Replies are parsed as JSON, so the model is held to it; translations are plain text and
        // must not be.
        if (!stream) {
            body["response_format"] = {{"type", "json_object"}};
        }
        if (isLocalServer(config_.url)) {
            body["chat_template_kwargs"] = {{"enable_thinking", false}};
            body["think"] = false;
        }
        return body;
    }

    // An unopened closing tag sets OpenedByTemplate whatever was believed before. An answer
    // without one settles only Unknown, because a model may skip its reasoning now and then.
    void learnHabit(const std::string& content) {
        if (closesReasoningItNeverOpened(content)) {
            habit_ = ReasoningHabit::OpenedByTemplate;
        } else if (habit_.load() == ReasoningHabit::Unknown) {
            habit_ = ReasoningHabit::Plain;
        }
    }

    UpstreamRequest request(const nlohmann::json& body) const {
        UpstreamRequest req;
        // The configured URL is therefore the base, without this path and without a trailing
        // slash.
        req.url = config_.url + "/chat/completions";
        req.headers = {"Content-Type: application/json", "Accept: text/event-stream"};
        if (!apiKey_.empty()) {
            req.headers.push_back("Authorization: Bearer " + apiKey_);
        }
        // By default dump throws on invalid UTF-8; the replace handler writes U+FFFD instead, so a
        // stray byte in a draft cannot stop the request.
        req.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        req.connectTimeout = std::chrono::seconds(config_.timeoutSeconds);
        return req;
    }

    // The limit on silence between chunks, not on the whole answer: with 30 seconds configured, a
    // long answer may take minutes as long as data keeps coming.
    std::chrono::milliseconds timeout() const {
        return std::chrono::seconds(config_.timeoutSeconds);
    }

    const CompanionConfig config_;
    UpstreamClient& client_;
    std::string apiKey_;
    std::atomic<ReasoningHabit> habit_{ReasoningHabit::Unknown};
};

// Sends one request and reads one JSON object, so the partial callback is never called. The key
// travels in the body here, not in a header. As with the chat backend, the client must outlive it.
class LibreTranslateBackend : public Backend {
public:
    LibreTranslateBackend(const CompanionConfig& config, UpstreamClient& client, std::string apiKey)
        : config_(config), client_(client), apiKey_(std::move(apiKey)) {}

    TranslationOutcome translate(const TranslationJob& job,
                                 const std::function<void(const std::string&)>&,
                                 Watch& watch) override {
        nlohmann::json body = {
            {"q", job.draft},
            {"source", job.fromChinese() ? config_.sourceLang : job.source},
            {"target", job.target.code == "zh" ? config_.sourceLang : job.target.code},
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
        const UpstreamResult result = readWhole(
            client_.start(req), watch, std::chrono::seconds(config_.timeoutSeconds), answer);
        if (!result.ok()) {
            return failedOutcome(result, config_.url);
        }
        // With exceptions off, broken JSON gives a discarded value, which is not an object and so
        // falls into the error branch below.
        const nlohmann::json doc = nlohmann::json::parse(answer, nullptr, false);
        // The order matters: `contains` must succeed before the const operator[] is used, as that
        // has no defined result for a missing key.
        if (!doc.is_object() || !doc.contains("translatedText") ||
            !doc["translatedText"].is_string()) {
            const std::string words = serverMessageOf(answer);
            return failedOutcome(
                failed(words.empty() ? UpstreamFailure::Unreadable : UpstreamFailure::ServerError,
                       words),
                config_.url);
        }
        return translationOf(doc["translatedText"].get<std::string>(), config_.url);
    }

    nlohmann::json reply(const ReplyJob&, Watch&) override {
        return {{"error", message::kReplyNeedsChat}};
    }

private:
    const CompanionConfig config_;
    UpstreamClient& client_;
    std::string apiKey_;
};

} // namespace

std::unique_ptr<Backend> makeBackend(const CompanionConfig& config, UpstreamClient& client,
                                     std::string apiKey) {
    // The model name is required only here; the other server is asked for languages, not for a
    // model.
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
