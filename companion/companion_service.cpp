/*
 * Checks HTTP requests and answers them, the quick ones with one JSON body and translations with a
 * series of events. check() yields the route and the parsed body that answer(), reply() and
 * stream() take. Work for the model server runs on a snapshot of the setup and waits for an
 * upstream slot. ClientWatch ties that work to its client: it paces events, keeps the connection
 * alive and tells the work to stop. StreamRun tries the memory first, then translates into the
 * target language, then into the others.
 */
#include "companion/companion_service.h"

#include <algorithm>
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

// Paths are matched whole, so a trailing slash or a query makes one unknown.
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

// Langs and Terms need no fields, though check() still wants a JSON object as their body.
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

// A missing or unknown tone falls back to the first known one; the request is not refused for it.
std::string toneOf(const nlohmann::json& body) {
    const std::string tone = stringField(body, "tone");
    const auto& known = knownTones();
    return std::find(known.begin(), known.end(), tone) != known.end() ? tone : known.front();
}

std::string millis(Clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

/// How long a client may hear nothing: the input method gives up on a silent connection after a
/// minute, and a reasoning model may think for longer than that before its first word.
constexpr std::chrono::seconds kKeepAliveInterval{5};

/// What the work on one request sees of its client and of time: sends a held-back event once it is
/// due and a blank line when the client has heard nothing for a while; says stop when the client
/// has gone or the companion stops, and cuts a wait short at that moment.
class ClientWatch : public Watch {
public:
    ClientWatch(EventSink& sink, const std::atomic<bool>& stopping, const MonotonicClock& clock)
        : sink_(sink), stopping_(stopping), clock_(clock), lastWrite_(clock.now()),
          wake_(std::make_shared<Wake>()) {
        // The sink may outlive this watch: its call reaches only the shared state.
        sink_.whenGone([wake = wake_] { wake->ring(); });
    }

    // Takes the mutex, so it waits for a ring in progress; a later ring then finds no waker that
    // could touch a finished request.
    ~ClientWatch() override { setWaker(nullptr); }

    // Meant to be polled, since it also does the writing that is due. A held event goes before a
    // keep-alive, and the connection is judged after the write, so a failed write shows in the
    // same call.
    bool keepGoing() override {
        const auto now = clock_.now();
        if (!held_.is_null() && now - lastEvent_ >= kEventInterval) {
            flush();
        } else if (now - lastWrite_ >= kKeepAliveInterval) {
            write([this] { return sink_.keepAlive(); });
        }
        return !gone_ && !wake_->rung && !stopping_.load() && sink_.connected();
    }

    // The time until keepGoing() next has something to write. With nothing held and the last write
    // 2 s ago that is 3000 ms; when overdue it is 1 ms, so a wait is never zero or negative.
    std::chrono::milliseconds patience() override {
        const auto now = clock_.now();
        const auto due =
            held_.is_null() ? lastWrite_ + kKeepAliveInterval : lastEvent_ + kEventInterval;
        return std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(due - now),
                          std::chrono::milliseconds(1),
                          std::chrono::milliseconds(kKeepAliveInterval));
    }

    // The waker runs under this mutex and so must not call setWaker() itself. A ring that came
    // earlier is not repeated for a new waker; keepGoing() reports it through rung.
    void setWaker(std::function<void()> wake) override {
        std::lock_guard lock(wake_->mutex);
        wake_->waker = std::move(wake);
    }

    /// An event that may wait until kEventInterval has passed since the last one.
    void offer(nlohmann::json event) {
        // A newer event replaces the held one, so an event offered here must not depend on those
        // before it.
        held_ = std::move(event);
        if (clock_.now() - lastEvent_ >= kEventInterval) {
            flush();
        }
    }

    /// An event that goes now; it replaces one held back.
    void sendNow(const nlohmann::json& event) {
        // Drops the held event, so an older partial text cannot follow the final one.
        held_ = nullptr;
        write([&] { return sink_.send(event); });
        lastEvent_ = lastWrite_;
    }

    bool gone() const { return gone_ || wake_->rung; }

private:
    struct Wake {
        std::mutex mutex;
        std::function<void()> waker;
        std::atomic<bool> rung{false};

        void ring() {
            // Set before the waker runs, so the thread it wakes finds the flag already raised.
            rung = true;
            std::lock_guard lock(mutex);
            if (waker) {
                waker();
            }
        }
    };

    void flush() {
        // Moved to a local first: sendNow() clears held_ before it sends, which would empty the
        // event if held_ itself were passed.
        nlohmann::json event = std::move(held_);
        held_ = nullptr;
        sendNow(event);
    }

    template <typename Write>
    void write(const Write& attempt) {
        // After one failed write the sink is not tried again. The time is updated even so, which
        // keeps patience() from treating the write as overdue.
        if (!gone_ && !attempt()) {
            gone_ = true;
        }
        lastWrite_ = clock_.now();
    }

    EventSink& sink_;
    const std::atomic<bool>& stopping_;
    const MonotonicClock& clock_;
    nlohmann::json held_;
    Clock::time_point lastEvent_{};
    Clock::time_point lastWrite_;
    std::shared_ptr<Wake> wake_;
    bool gone_ = false;
};

const MonotonicClock& steadyClock() {
    static const MonotonicClock kClock;
    return kClock;
}

} // namespace

bool tokensMatch(std::string_view expected, std::string_view given) {
    // A difference in length is noted up front: for "abc" against "abcd" the loop alone would find
    // none. The loop covers the whole expected token without an early return, so its run does not
    // depend on where the first difference lies. An empty expected token matches nothing.
    unsigned char diff = expected.size() == given.size() ? 0 : 1;
    for (size_t i = 0; i < expected.size(); ++i) {
        const char g = i < given.size() ? given[i] : '\0';
        diff |= static_cast<unsigned char>(expected[i] ^ g);
    }
    return diff == 0 && !expected.empty();
}

CompanionService::CompanionService(Parts parts, std::string token)
    : parts_(parts), token_(std::move(token)) {}

// The order of the tests decides the answer: path, method, token, size, then content. The body is
// therefore parsed only for a request with the right token and at most kMaxBodyBytes. route is set
// once the path is known, even if a later test refuses the request.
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
        // Optional means the field can be left out; an explicit null is not a string and is
        // refused.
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

// Chinese is not accepted as a target: "zh", an empty or a malformed code ends at the first
// configured language other than "zh", or at "ru" if there is none. A well-formed code that is not
// configured, such as "de", is still honoured.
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
    // These answer through an EventSink, in reply() and stream(), and have no single body to
    // return here.
    case Route::Reply:
    case Route::Stream:
        break;
    }
    return refusal(404, "no such path");
}

void CompanionService::reply(const nlohmann::json& body, EventSink& sink) {
    // Held for the whole request, so config and backend stay alive and belong together, whatever
    // current() returns later.
    const std::shared_ptr<const ActiveSetup> setup = parts_.setup.current();
    const MonotonicClock& clock = parts_.clock != nullptr ? *parts_.clock : steadyClock();
    ClientWatch watch(sink, parts_.stopping, clock);
    ReplyJob job{stringField(body, "message"), languageOf(setup->config, body, "target"),
                 toneOf(body)};
    // A blank message is answered without waiting for a slot.
    if (trimWhitespace(job.message).empty()) {
        watch.sendNow({{"error", "剪贴板里没有文字"}});
        return;
    }
    // Taken before the wait for a slot, so the logged time includes that wait.
    const auto started = clock.now();
    if (!parts_.slots.acquire(watch)) {
        return;
    }
    const UpstreamSlots::Held held(&parts_.slots);
    if (!watch.keepGoing()) {
        return; // nobody waits for it any more: the model server is not asked
    }
    const nlohmann::json reply = setup->backend->reply(job, watch);
    // The log gets the size of the message and not its text; an error from the backend passes
    // through logSafe() first.
    parts_.log.line("reply: " + std::to_string(job.message.size()) + " bytes → " +
                    (reply.contains("error") ? logSafe(reply.value("error", std::string{}))
                                             : reply.value("lang", "?")) +
                    " in " + millis(clock.now() - started));
    watch.sendNow(reply);
}

namespace {

/// One "/ime/stream" request played step by step.
class StreamRun {
public:
    // Members are initialized in declaration order, so clock_ must stay declared before watch_ and
    // started_, which use it. parts is kept by reference and must outlive the run.
    StreamRun(const CompanionService::Parts& parts, std::shared_ptr<const ActiveSetup> setup,
              TranslationJob job, EventSink& sink)
        : parts_(parts), setup_(std::move(setup)), job_(std::move(job)),
          clock_(parts.clock != nullptr ? *parts.clock : steadyClock()),
          watch_(sink, parts.stopping, clock_), started_(clock_.now()) {
        // With ru, en and zh configured and ru as the target, en is left. A configured language
        // that is the job's source is skipped too.
        for (const Language& lang : setup_->config.langs) {
            if (lang.code != "zh" && lang.code != job_.target.code && lang.code != job_.source) {
                others_.push_back(lang);
            }
        }
        subject_ = parts_.log.verbose() ? "\"" + logSafe(job_.draft) + "\""
                                        : std::to_string(job_.draft.size()) + " bytes";
    }

    void play() {
        if (trimWhitespace(job_.draft).empty() || !isValidUtf8(job_.draft)) {
            // Blank or malformed text still gets its "done", so the client does not wait for a
            // translation.
            watch_.sendNow({{"done", true}});
            return;
        }
        // translateTarget() runs only when the memory has no answer, and its false ends the stream
        // before the other languages.
        if (answerFromMemory() || !translateTarget()) {
            return;
        }
        translateOthers();
    }

private:
    // The target decides: if it is not stored, nothing is sent and the model is asked. If it is,
    // one event carries it with whichever other languages are stored; the rest are not translated,
    // since play() stops after true.
    bool answerFromMemory() {
        const auto cached = parts_.memory.find(job_.draft, job_.tone, job_.target.code);
        if (!cached) {
            return false;
        }
        nlohmann::json event = {{job_.target.code, *cached}, {"done", true}};
        for (const Language& lang : others_) {
            if (const auto other = parts_.memory.find(job_.draft, job_.tone, lang.code)) {
                event[lang.code] = *other;
            }
        }
        watch_.sendNow(event);
        log(job_.target.code, "from memory");
        return true;
    }

    /// The translation into the target as it grows, then whole with "done"; false when the stream
    /// ends there.
    bool translateTarget() {
        const std::string& target = job_.target.code;
        // Partial texts go through offer(), so a fast model does not cause an event for each
        // fragment.
        const TranslationOutcome outcome = translate(job_, [&](const std::string& text) {
            watch_.offer({{target, text}});
        });
        // Tested before the error: with the client gone there is nobody to tell, and the outcome
        // is not stored.
        if (outcome.aborted() || watch_.gone()) {
            log(target, "dropped by the client after " + millis(clock_.now() - started_));
            return false;
        }
        if (!outcome.error.empty()) {
            watch_.sendNow({{"error", outcome.error}});
            log(target, logSafe(outcome.error));
            return false;
        }
        parts_.memory.store(job_.draft, job_.tone, target, outcome.text);
        // "done" goes with the requested language alone, so that a Return waiting for it commits
        // at once; the other languages follow on the same stream for the swap after the commit.
        watch_.sendNow({{target, outcome.text}, {"done", true}});
        log(target, (parts_.log.verbose() ? "\"" + logSafe(outcome.text) + "\" " : std::string{}) +
                        "done in " + millis(clock_.now() - started_));
        return true;
    }

    // Runs after "done", one language at a time. A failed language is logged and skipped without
    // telling the client; a client that has left ends the loop.
    void translateOthers() {
        for (const Language& lang : others_) {
            std::string text;
            if (const auto cached = parts_.memory.find(job_.draft, job_.tone, lang.code)) {
                text = *cached;
            } else {
                TranslationJob other = job_;
                other.target = lang;
                // Partial texts are discarded, so the client gets each of these languages in one
                // piece.
                const TranslationOutcome result = translate(other, [](const std::string&) {});
                if (result.aborted() || watch_.gone()) {
                    return;
                }
                if (!result.error.empty()) {
                    log(lang.code, logSafe(result.error));
                    continue;
                }
                text = result.text;
                parts_.memory.store(job_.draft, job_.tone, lang.code, text);
            }
            watch_.sendNow({{lang.code, text}});
            if (watch_.gone()) {
                return;
            }
        }
    }

    TranslationOutcome translate(const TranslationJob& one,
                                 const std::function<void(const std::string&)>& onPartial) {
        // Prepared up front, because a wait given up and a client found gone must both look like
        // an abort to the callers, which then send nothing more.
        TranslationOutcome aborted;
        aborted.result.failure = UpstreamFailure::Aborted;
        if (!parts_.slots.acquire(watch_)) {
            return aborted;
        }
        // Covers a single translation, so the slot is free for other requests between two
        // languages.
        const UpstreamSlots::Held held(&parts_.slots);
        if (!watch_.keepGoing()) {
            return aborted; // the client left while it waited: the model server is not asked
        }
        return setup_->backend->translate(one, onPartial, watch_);
    }

    void log(const std::string& lang, const std::string& what) {
        parts_.log.line("stream " + subject_ + " → " + lang + ": " + what);
    }

    const CompanionService::Parts& parts_;
    std::shared_ptr<const ActiveSetup> setup_;
    TranslationJob job_;
    const MonotonicClock& clock_;
    ClientWatch watch_;
    Clock::time_point started_;
    std::vector<Language> others_;
    std::string subject_;
};

} // namespace

void CompanionService::stream(const nlohmann::json& body, EventSink& sink) {
    std::shared_ptr<const ActiveSetup> setup = parts_.setup.current();
    TranslationJob job;
    job.draft = stringField(body, "draft");
    job.confirmed = stringField(body, "confirmed");
    job.pinyin = stringField(body, "pinyin");
    job.tone = toneOf(body);
    job.target = languageOf(setup->config, body, "target");
    StreamRun(parts_, std::move(setup), std::move(job), sink).play();
}

// Takes the job as given: tone and target are not replaced by fallbacks, as stream() does for the
// fields of a request.
void CompanionService::translate(TranslationJob job, EventSink& sink) {
    StreamRun(parts_, parts_.setup.current(), std::move(job), sink).play();
}

} // namespace tavrin::companion
