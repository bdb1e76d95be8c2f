#include "companion/companion_service.h"

#include <chrono>

#include "common/utf8.h"

namespace tavrin::companion {

namespace {

using Clock = std::chrono::steady_clock;

HttpAnswer refusal(int status, const std::string& error) {
    return {status, {{"error", error}}};
}

struct PathRoute {
    std::string_view path;
    Route route;
};

constexpr PathRoute kRoutes[] = {{"/ime/langs", Route::Langs},
                                 {"/ime/terms", Route::Terms},
                                 {"/ime/commit", Route::Commit},
                                 {"/ime/reply", Route::Reply},
                                 {"/ime/stream", Route::Stream}};

/// Fields that must be strings when present, and those that must be present.
struct Fields {
    std::vector<const char*> required;
    std::vector<const char*> optional;
};

Fields fieldsOf(Route route) {
    switch (route) {
    case Route::Stream:
        return {{"draft"}, {"confirmed", "pinyin", "target", "tone"}};
    case Route::Reply:
        return {{"message"}, {"target", "tone"}};
    case Route::Commit:
        return {{"text", "target"}, {}};
    case Route::Langs:
    case Route::Terms:
        break;
    }
    return {};
}

std::string stringField(const nlohmann::json& body, const char* field) {
    const auto it = body.find(field);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

std::string toneOf(const nlohmann::json& body) {
    const std::string tone = stringField(body, "tone");
    return tone == "formal" || tone == "casual" ? tone : "biz";
}

std::string millis(Clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

class UntilStopped : public Watch {
public:
    explicit UntilStopped(const std::atomic<bool>& stopping) : stopping_(stopping) {}

    bool keepGoing() override { return !stopping_.load(); }

private:
    const std::atomic<bool>& stopping_;
};

/// The stream's view of time and of its client: sends a held-back event once it is due, and
/// tells the backend to stop when the client has gone.
class StreamWatch : public Watch {
public:
    StreamWatch(EventSink& sink, const std::atomic<bool>& stopping)
        : sink_(sink), stopping_(stopping) {}

    bool keepGoing() override {
        if (!held_.is_null() && Clock::now() - lastSent_ >= kEventInterval) {
            flush();
        }
        return !gone_ && !stopping_.load() && sink_.connected();
    }

    /// An event that may wait until kEventInterval has passed since the last one.
    void offer(nlohmann::json event) {
        held_ = std::move(event);
        if (Clock::now() - lastSent_ >= kEventInterval) {
            flush();
        }
    }

    /// An event that goes now; it replaces one held back.
    void sendNow(const nlohmann::json& event) {
        held_ = nullptr;
        send(event);
    }

    bool gone() const { return gone_; }

private:
    void flush() {
        nlohmann::json event = std::move(held_);
        held_ = nullptr;
        send(event);
    }

    void send(const nlohmann::json& event) {
        if (!gone_ && !sink_.send(event)) {
            gone_ = true;
        }
        lastSent_ = Clock::now();
    }

    EventSink& sink_;
    const std::atomic<bool>& stopping_;
    nlohmann::json held_;
    Clock::time_point lastSent_{};
    bool gone_ = false;
};

} // namespace

bool tokensMatch(std::string_view expected, std::string_view given) {
    unsigned char diff = expected.size() == given.size() ? 0 : 1;
    for (size_t i = 0; i < expected.size(); ++i) {
        const char g = i < given.size() ? given[i] : '\0';
        diff |= static_cast<unsigned char>(expected[i] ^ g);
    }
    return diff == 0 && !expected.empty();
}

CompanionService::CompanionService(Parts parts, std::string token)
    : parts_(parts), token_(std::move(token)) {}

CheckedRequest CompanionService::check(std::string_view method, std::string_view path,
                                       std::optional<std::string_view> token,
                                       std::string_view body) const {
    CheckedRequest checked;
    const auto known = std::find_if(std::begin(kRoutes), std::end(kRoutes),
                                    [&](const PathRoute& r) { return r.path == path; });
    if (known == std::end(kRoutes)) {
        checked.refusal = refusal(404, "no such path");
        return checked;
    }
    checked.route = known->route;
    if (method != "POST") {
        checked.refusal = refusal(405, "POST only");
        return checked;
    }
    if (!token || !tokensMatch(token_, *token)) {
        checked.refusal = refusal(401, "wrong or missing X-IME-Token");
        return checked;
    }
    if (body.size() > kMaxBodyBytes) {
        checked.refusal = refusal(413, "request body over 64 KiB");
        return checked;
    }
    checked.body = nlohmann::json::parse(body, nullptr, false);
    if (checked.body.is_discarded()) {
        checked.refusal = refusal(400, "body is not JSON");
        return checked;
    }
    if (!checked.body.is_object()) {
        checked.refusal = refusal(400, "body is not a JSON object");
        return checked;
    }
    const Fields fields = fieldsOf(checked.route);
    for (const char* field : fields.required) {
        const auto it = checked.body.find(field);
        if (it == checked.body.end() || !it->is_string()) {
            checked.refusal = refusal(400, std::string("\"") + field + "\" must be a string");
            return checked;
        }
    }
    for (const char* field : fields.optional) {
        const auto it = checked.body.find(field);
        if (it != checked.body.end() && !it->is_string()) {
            checked.refusal = refusal(400, std::string("\"") + field + "\" must be a string");
            return checked;
        }
    }
    return checked;
}

nlohmann::json CompanionService::langsAnswer(const CompanionConfig& config) const {
    nlohmann::json langs = nlohmann::json::array();
    for (const Language& lang : config.langs) {
        langs.push_back({{"code", lang.code}, {"tag", lang.tag}, {"name", lang.name}});
    }
    return {{"langs", std::move(langs)}};
}

nlohmann::json CompanionService::busyEvent() {
    return {{"error", message::kBusy}};
}

namespace {

Language languageOf(const CompanionConfig& config, const nlohmann::json& body, const char* field) {
    const std::string code = stringField(body, field);
    for (const Language& lang : config.langs) {
        if (lang.code == code && code != "zh") {
            return lang;
        }
    }
    if (code != "zh" && isLanguageCode(code)) {
        return languageFor(code);
    }
    for (const Language& lang : config.langs) {
        if (lang.code != "zh") {
            return lang;
        }
    }
    return languageFor("ru");
}

} // namespace

HttpAnswer CompanionService::answer(Route route, const nlohmann::json& body) {
    switch (route) {
    case Route::Langs:
        return {200, langsAnswer(parts_.setup.current()->config)};
    case Route::Terms:
        return {200, termsAnswer(parts_.vocabulary.current())};
    case Route::Commit:
        parts_.memory.recordCommit(stringField(body, "text"), stringField(body, "target"));
        return {200, {{"ok", true}}};
    case Route::Reply:
    case Route::Stream:
        break;
    }
    return refusal(404, "no such path");
}

void CompanionService::reply(const nlohmann::json& body, EventSink& sink) {
    const std::shared_ptr<const ActiveSetup> setup = parts_.setup.current();
    UntilStopped watch(parts_.stopping);
    ReplyJob job{stringField(body, "message"), languageOf(setup->config, body, "target"),
                 toneOf(body)};
    if (trimWhitespace(job.message).empty()) {
        sink.send({{"error", "剪贴板里没有文字"}});
        return;
    }
    const auto started = Clock::now();
    if (!parts_.slots.acquire(watch)) {
        sink.send(busyEvent());
        return;
    }
    const UpstreamSlots::Held held(&parts_.slots);
    nlohmann::json reply = setup->backend->reply(job, watch);
    parts_.log.line("reply: " + std::to_string(job.message.size()) + " bytes → " +
                    (reply.contains("error") ? "error" : reply.value("lang", "?")) + " in " +
                    millis(Clock::now() - started));
    sink.send(reply);
}

void CompanionService::stream(const nlohmann::json& body, EventSink& sink) {
    const std::shared_ptr<const ActiveSetup> setup = parts_.setup.current();
    TranslationJob job;
    job.draft = stringField(body, "draft");
    job.confirmed = stringField(body, "confirmed");
    job.pinyin = stringField(body, "pinyin");
    job.tone = toneOf(body);
    job.target = languageOf(setup->config, body, "target");
    StreamWatch watch(sink, parts_.stopping);
    if (trimWhitespace(job.draft).empty() || !isValidUtf8(job.draft)) {
        watch.sendNow({{"done", true}});
        return;
    }
    const auto started = Clock::now();
    const std::string& target = job.target.code;
    std::vector<Language> others;
    for (const Language& lang : setup->config.langs) {
        if (lang.code != "zh" && lang.code != target) {
            others.push_back(lang);
        }
    }
    const std::string subject = parts_.log.verbose() ? "\"" + job.draft + "\""
                                                     : std::to_string(job.draft.size()) + " bytes";

    if (const auto cached = parts_.memory.find(job.draft, job.tone, target)) {
        nlohmann::json event = {{target, *cached}, {"done", true}};
        for (const Language& lang : others) {
            if (const auto other = parts_.memory.find(job.draft, job.tone, lang.code)) {
                event[lang.code] = *other;
            }
        }
        watch.sendNow(event);
        parts_.log.line("stream " + subject + " → " + target + ": from memory");
        return;
    }

    auto translateOne = [&](const TranslationJob& one,
                            const std::function<void(const std::string&)>& onPartial) {
        if (!parts_.slots.acquire(watch)) {
            return TranslationOutcome{{}, {}, true};
        }
        const UpstreamSlots::Held held(&parts_.slots);
        return setup->backend->translate(one, onPartial, watch);
    };

    Clock::time_point firstText{};
    const TranslationOutcome outcome = translateOne(job, [&](const std::string& text) {
        if (firstText == Clock::time_point{}) {
            firstText = Clock::now();
        }
        watch.offer({{target, text}});
    });
    if (outcome.aborted || watch.gone()) {
        parts_.log.line("stream " + subject + " → " + target + ": dropped by the client after " +
                        millis(Clock::now() - started));
        return;
    }
    if (!outcome.error.empty()) {
        watch.sendNow({{"error", outcome.error}});
        parts_.log.line("stream " + subject + " → " + target + ": " + outcome.error);
        return;
    }
    parts_.memory.store(job.draft, job.tone, target, outcome.text);
    // "done" goes with the requested language alone, so that a Return waiting for it commits at
    // once; the other languages follow on the same stream for the swap after the commit.
    watch.sendNow({{target, outcome.text}, {"done", true}});
    parts_.log.line("stream " + subject + " → " + target + ": " +
                    (parts_.log.verbose() ? "\"" + outcome.text + "\" " : std::string{}) +
                    "done in " + millis(Clock::now() - started));

    for (const Language& lang : others) {
        std::string text;
        if (const auto cached = parts_.memory.find(job.draft, job.tone, lang.code)) {
            text = *cached;
        } else {
            TranslationJob other = job;
            other.target = lang;
            const TranslationOutcome result = translateOne(other, [](const std::string&) {});
            if (result.aborted || watch.gone()) {
                return;
            }
            if (!result.error.empty()) {
                parts_.log.line("stream " + subject + " → " + lang.code + ": " + result.error);
                continue;
            }
            text = result.text;
            parts_.memory.store(job.draft, job.tone, lang.code, text);
        }
        watch.sendNow({{lang.code, text}});
        if (watch.gone()) {
            return;
        }
    }
}

} // namespace tavrin::companion
