#include "companion/companion_service.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "common/utf8.h"
#include "companion/intended_chinese.h"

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

/// How long after a pick the model's next words may still replace the engine's in the panel:
/// later, the list would change under the user's eyes as they read it.
constexpr std::chrono::milliseconds kNextWordsPatience{600};

/// How long a client may hear nothing: the input method gives up on a silent connection after a
/// minute, and a reasoning model may think for longer than that before its first word.
constexpr std::chrono::seconds kKeepAliveInterval{5};

/// What the work on one request sees of its client and of time: sends a held-back event once it is
/// due and a blank line when the client has heard nothing for a while; says stop when the client
/// has gone or the companion stops, and cuts a wait short at that moment. Several requests to the
/// model may run for one client at once, each on its thread with a `Branch` of the watch: every
/// member may be called from any thread.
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

    bool keepGoing() override {
        std::lock_guard lock(mutex_);
        const auto now = clock_.now();
        if (!held_.is_null() && now - lastEvent_ >= kEventInterval) {
            flush();
        } else if (now - lastWrite_ >= kKeepAliveInterval) {
            write([this] { return sink_.keepAlive(); });
        }
        return !gone_ && !wake_->rung && !stopping_.load() && sink_.connected();
    }

    std::chrono::milliseconds patience() override {
        std::lock_guard lock(mutex_);
        const auto now = clock_.now();
        const auto due =
            held_.is_null() ? lastWrite_ + kKeepAliveInterval : lastEvent_ + kEventInterval;
        return std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(due - now),
                          std::chrono::milliseconds(1),
                          std::chrono::milliseconds(kKeepAliveInterval));
    }

    void setWaker(std::function<void()> wake) override { wake_->set(0, std::move(wake)); }

    /// An event that may wait until kEventInterval has passed since the last one.
    void offer(nlohmann::json event) {
        std::lock_guard lock(mutex_);
        held_ = std::move(event);
        if (clock_.now() - lastEvent_ >= kEventInterval) {
            flush();
        }
    }

    /// An event that goes now; it replaces one held back.
    void sendNow(const nlohmann::json& event) {
        std::lock_guard lock(mutex_);
        send(event);
    }

    /// An event of a request beside the main one: it goes now, together with the main request's
    /// event held back, which it must not replace.
    void sendBeside(const nlohmann::json& event) {
        std::lock_guard lock(mutex_);
        nlohmann::json both = held_.is_null() ? nlohmann::json::object() : std::move(held_);
        both.update(event);
        send(both);
    }

    bool gone() const {
        std::lock_guard lock(mutex_);
        return gone_ || wake_->rung;
    }

    /// Ends the requests beside the main one: their branches say stop from now on.
    void stopBranches() {
        branchesStopped_ = true;
        wake_->ringBranches();
    }

    /// The watch of a request that runs beside the main one, on a thread of its own: it stops when
    /// the client goes, the companion stops or `stopBranches` is called, and has its own waker.
    class Branch : public Watch {
    public:
        /// `until`: a time after which the branch's answer is of no use; none by default.
        explicit Branch(ClientWatch& client, Clock::time_point until = Clock::time_point::max())
            : client_(client), id_(client.nextBranch_++), until_(until) {}

        ~Branch() override { setWaker(nullptr); }

        bool keepGoing() override {
            return !client_.branchesStopped_ && client_.clock_.now() < until_ &&
                   client_.keepGoing();
        }

        std::chrono::milliseconds patience() override { return client_.patience(); }

        void setWaker(std::function<void()> wake) override {
            client_.wake_->set(id_, std::move(wake));
        }

    private:
        ClientWatch& client_;
        const int id_;
        const Clock::time_point until_;
    };

private:
    struct Wake {
        std::mutex mutex;
        /// 0: the main request's; the others: its branches'.
        std::map<int, std::function<void()>> wakers;
        std::atomic<bool> rung{false};

        void set(int id, std::function<void()> waker) {
            std::lock_guard lock(mutex);
            if (waker) {
                wakers[id] = std::move(waker);
            } else {
                wakers.erase(id);
            }
        }

        void ring() {
            rung = true;
            std::lock_guard lock(mutex);
            for (const auto& [id, waker] : wakers) {
                waker();
            }
        }

        void ringBranches() {
            std::lock_guard lock(mutex);
            for (const auto& [id, waker] : wakers) {
                if (id != 0) {
                    waker();
                }
            }
        }
    };

    void send(const nlohmann::json& event) {
        held_ = nullptr;
        write([&] { return sink_.send(event); });
        lastEvent_ = lastWrite_;
    }

    void flush() {
        nlohmann::json event = std::move(held_);
        held_ = nullptr;
        send(event);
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
    mutable std::mutex mutex_;
    nlohmann::json held_;
    Clock::time_point lastEvent_{};
    Clock::time_point lastWrite_;
    std::shared_ptr<Wake> wake_;
    bool gone_ = false;
    std::atomic<bool> branchesStopped_{false};
    std::atomic<int> nextBranch_{1};
};

const MonotonicClock& steadyClock() {
    static const MonotonicClock kClock;
    return kClock;
}

} // namespace

bool tokensMatch(std::string_view expected, std::string_view given) {
    unsigned char diff = expected.size() == given.size() ? 0 : 1;
    for (std::size_t i = 0; i < expected.size(); ++i) {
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
            watch_.sendNow({{"done", true}});
            return;
        }
        if (answerFromMemory()) {
            return;
        }
        // The other languages start once the target's answer has begun, so that the model server
        // has the target's request first however many it serves at once, and they are there for
        // the swap even when the user commits the moment the target is complete.
        std::vector<std::jthread> others;
        const bool done = translateTarget([&] {
            if (others.empty()) {
                for (const Language& lang : others_) {
                    others.emplace_back([this, lang] { translateOther(lang); });
                }
            }
        });
        if (!done) {
            watch_.stopBranches();
        }
    }

private:
    bool answerFromMemory() {
        const auto cached = parts_.memory.find(memoryText(), job_.tone, job_.target.code);
        if (!cached) {
            return false;
        }
        nlohmann::json event = {{job_.target.code, *cached}, {"done", true}};
        if (const auto reading =
                wantsReading() ? parts_.memory.find(memoryText(), job_.tone, "zh") : std::nullopt) {
            event["zh"] = *reading;
        }
        for (const Language& lang : others_) {
            if (const auto other = parts_.memory.find(memoryText(), job_.tone, lang.code)) {
                event[lang.code] = *other;
            }
        }
        watch_.sendNow(event);
        log(job_.target.code, "from memory");
        return true;
    }

    /// The translation into the target as it grows, then whole with "done"; false when the stream
    /// ends there. `begun` is called as its first words come, or when it is complete.
    bool translateTarget(const std::function<void()>& begun) {
        const std::string& target = job_.target.code;
        // The model's reading of the pinyin starts once the target holds its slot, so that it
        // never stands before the target's first words; the target's "done" waits for it, since a
        // reading that differs from the draft is what gets translated.
        // The slot stays held until "done" has gone, so that with one slot the other languages
        // follow it; it is let go only while the target waits for the reading, which needs it.
        std::optional<UpstreamSlots::Held> slot;
        TranslationOutcome outcome = translateHeld(job_, begun, slot, [this] {
            if (wantsReading()) {
                readingDone_ = readingPromise_.get_future().share();
                reading_ = std::jthread([this] {
                    readComposition();
                    readingPromise_.set_value();
                });
            }
            // Next words only of a slot that is free beside the target's, and only until the
            // panel needs them: they never stand before the translation.
            if (wantsNextWords() && parts_.slots.tryAcquire()) {
                next_ = std::jthread([this] { suggestNextWords(); });
            }
        });
        if (failed(outcome)) {
            return false;
        }
        if (reading_.joinable()) {
            slot.reset();
            reading_.join();
            if (reading_text_ && *reading_text_ != job_.draft) {
                outcome = translateHeld(whatToTranslate(), begun, slot);
                if (failed(outcome)) {
                    return false;
                }
            }
        }
        parts_.memory.store(memoryText(), job_.tone, target, outcome.text);
        begun();
        // "done" goes with the requested language alone, so that a Return waiting for it commits
        // at once; the other languages come on the same stream for the swap after the commit.
        watch_.sendNow({{target, outcome.text}, {"done", true}});
        log(target, (parts_.log.verbose() ? "\"" + logSafe(outcome.text) + "\" " : std::string{}) +
                        "done in " + millis(clock_.now() - started_));
        return true;
    }

    /// `one` into the target, its growing text offered to the client, with the slot it takes
    /// left in `slot`; `holding` runs once the slot is taken.
    TranslationOutcome translateHeld(const TranslationJob& one, const std::function<void()>& begun,
                                     std::optional<UpstreamSlots::Held>& slot,
                                     const std::function<void()>& holding = nullptr) {
        TranslationOutcome outcome;
        outcome.result.failure = UpstreamFailure::Aborted;
        if (!parts_.slots.acquire(watch_, UpstreamSlots::Turn::Ahead)) {
            return outcome;
        }
        slot.emplace(&parts_.slots);
        if (holding) {
            holding();
        }
        if (watch_.keepGoing()) { // a client that left while it waited is not sent upstream
            const std::string& target = one.target.code;
            outcome = setup_->backend->translate(
                one,
                [&](const std::string& text) {
                    watch_.offer({{target, text}});
                    begun();
                },
                watch_);
        }
        return outcome;
    }

    /// Says how `outcome` failed, if it did; true then.
    bool failed(const TranslationOutcome& outcome) {
        const std::string& target = job_.target.code;
        if (outcome.aborted() || watch_.gone()) {
            log(target, "dropped by the client after " + millis(clock_.now() - started_));
            return true;
        }
        if (!outcome.error.empty()) {
            watch_.sendNow({{"error", outcome.error}});
            log(target, logSafe(outcome.error));
            return true;
        }
        return false;
    }

    bool wantsReading() const {
        return setup_->config.reading && job_.fromChinese() && syllablesOf(job_.pinyin) > 0;
    }

    /// The job, or the model's reading in its place once that is known and differs: what every
    /// language of the stream translates.
    TranslationJob whatToTranslate() const {
        if (readingDone_.valid()) {
            readingDone_.wait();
        }
        TranslationJob job = job_;
        if (reading_text_ && *reading_text_ != job_.draft) {
            job.draft = *reading_text_;
            job.confirmed = *reading_text_;
            job.pinyin.clear();
        }
        return job;
    }

    /// The model's reading, on its own thread: sent under "zh" when it is plausible.
    void readComposition() {
        ClientWatch::Branch branch(watch_);
        // The target's "done" waits for the reading: it goes before the other languages.
        if (!parts_.slots.acquire(branch, UpstreamSlots::Turn::Ahead)) {
            return;
        }
        std::optional<TranslationOutcome> outcome;
        {
            const UpstreamSlots::Held held(&parts_.slots);
            if (branch.keepGoing()) {
                outcome = setup_->backend->readComposition(job_, branch);
            }
        }
        if (!outcome || !outcome->error.empty() || outcome->aborted()) {
            return;
        }
        reading_text_ = plausibleReading(job_.confirmed, job_.pinyin, outcome->text);
        log("zh", reading_text_ ? "read" : "an implausible reading dropped");
        if (reading_text_) {
            parts_.memory.store(memoryText(), job_.tone, "zh", *reading_text_);
            watch_.sendBeside({{"zh", *reading_text_}});
        }
    }

    bool wantsNextWords() const {
        return setup_->config.reading && job_.fromChinese() && job_.pinyin.empty() &&
               !job_.confirmed.empty();
    }

    /// The model's next words, on their own thread holding a slot taken for them.
    void suggestNextWords() {
        const UpstreamSlots::Held held(&parts_.slots);
        ClientWatch::Branch branch(watch_, started_ + kNextWordsPatience);
        const auto words = setup_->backend->nextWords(job_.confirmed, branch);
        if (words && !words->empty() && branch.keepGoing()) {
            watch_.sendBeside({{"next", *words}});
            log("next", std::to_string(words->size()) + " words");
        }
    }

    /// What the memory keeps a translation under: with a reading, the pinyin it came from too.
    std::string memoryText() const {
        return wantsReading() ? job_.draft + '\x1f' + job_.confirmed + '\x1f' + job_.pinyin
                              : job_.draft;
    }

    /// One other language, on a thread of its own beside the target's.
    void translateOther(const Language& lang) {
        std::string text;
        if (const auto cached = parts_.memory.find(memoryText(), job_.tone, lang.code)) {
            text = *cached;
        } else {
            ClientWatch::Branch branch(watch_);
            TranslationJob other = whatToTranslate();
            other.target = lang;
            const TranslationOutcome result = translate(other, branch, [](const std::string&) {});
            if (result.aborted() || watch_.gone()) {
                return;
            }
            if (!result.error.empty()) {
                log(lang.code, logSafe(result.error));
                return;
            }
            text = result.text;
            parts_.memory.store(memoryText(), job_.tone, lang.code, text);
        }
        watch_.sendBeside({{lang.code, text}});
    }

    TranslationOutcome translate(const TranslationJob& one, Watch& watch,
                                 const std::function<void(const std::string&)>& onPartial) {
        TranslationOutcome aborted;
        aborted.result.failure = UpstreamFailure::Aborted;
        if (!parts_.slots.acquire(watch)) {
            return aborted;
        }
        const UpstreamSlots::Held held(&parts_.slots);
        if (!watch.keepGoing()) {
            return aborted; // the client left while it waited: the model server is not asked
        }
        return setup_->backend->translate(one, onPartial, watch);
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
    std::promise<void> readingPromise_;
    /// Ready once the reading's thread has set `reading_text_`; not valid without a reading.
    std::shared_future<void> readingDone_;
    std::jthread reading_;
    std::jthread next_;
    /// Written by the reading's thread before it ends, read after it has been joined.
    std::optional<std::string> reading_text_;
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
