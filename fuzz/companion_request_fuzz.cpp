// Ostrel's handling of what a client sends: any method, path, token and body. A request either
// gets a refusal with a JSON error or a well-formed answer; a stream ends with "done" for the
// target or an error, every event an object that can be sent.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "companion/companion_service.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace tavrin::companion;
using Json = nlohmann::json;

using tavrin::fuzz::check;

/// Translates into prefixes of the text and answers replies with the model output it was given.
class EchoBackend : public Backend {
public:
    // Text that reply() hands to the parser in place of a model's answer. The test sets it before
    // the service is called, so it may be malformed as well as usable.
    std::string modelOutput;

    TranslationOutcome translate(const TranslationJob& job,
                                 const std::function<void(const std::string&)>& onPartial,
                                 Watch& watch) override {
        TranslationOutcome outcome;
        for (std::size_t n = 1; n < job.draft.size() && n < 8; ++n) {
            if (!watch.keepGoing()) {
                outcome.result.failure = UpstreamFailure::Aborted;
                return outcome;
            }
            onPartial(partialTranslation(job.draft.substr(0, n), n % 2 == 0));
        }
        if (job.draft.size() % 7 == 3) {
            outcome.result.failure = UpstreamFailure::ServerError;
            outcome.error = "failed";
            return outcome;
        }
        outcome.text = cleanTranslation(job.target.code + ":" + job.draft);
        return outcome;
    }

    Json reply(const ReplyJob& job, Watch&) override {
        const auto answer = replyAnswerFromModel(modelOutput, job.target.code);
        return answer ? *answer : Json{{"error", "malformed"}};
    }
};

// A client that takes every event and stays connected, so a stream is not cut short from this side
// and its events can be judged as a whole.
class Sink : public EventSink {
public:
    std::vector<Json> events;

    bool send(const Json& event) override {
        events.push_back(event);
        return true;
    }

    bool keepAlive() override { return true; }

    bool connected() override { return true; }

    void whenGone(std::function<void()>) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const char* kPaths[] = {"/ime/langs",  "/ime/terms", "/ime/commit", "/ime/reply",
                                   "/ime/stream", "/",          "/ime/stream/"};
    FuzzedDataProvider input(data, size);
    const std::string path = kPaths[input.ConsumeIntegralInRange<std::size_t>(0, 6)];
    const std::string method = input.ConsumeBool() ? "POST" : "GET";
    const std::string token = input.ConsumeBool() ? "secret" : input.ConsumeRandomLengthString(8);
    EchoBackend backend;
    backend.modelOutput = input.ConsumeRandomLengthString(256);
    const std::string body = input.ConsumeRemainingBytesAsString();

    CompanionConfig config;
    UserVocabulary vocabulary("", "");
    TranslationMemory memory(8);
    UpstreamSlots slots(1);
    std::ostringstream logText;
    CompanionLog log(logText, true);
    const std::atomic<bool> stopping{false};
    SetupHolder setup(std::make_shared<const ActiveSetup>(
        ActiveSetup{config, std::shared_ptr<Backend>(&backend, [](Backend*) {})}));
    CompanionService service({setup, vocabulary, memory, slots, log, stopping}, "secret");

    const CheckedRequest checked = service.check(method, path, token, body);
    if (checked.refusal) {
        check(checked.refusal->status >= 400 && checked.refusal->body.contains("error"),
              "a refusal without an error");
        return 0;
    }
    check(method == "POST" && token == "secret", "a request passed without POST and the token");
    if (checked.route == Route::Stream) {
        Sink sink;
        service.stream(checked.body, sink);
        check(!sink.events.empty(), "a stream without events");
        bool done = false;
        for (const Json& event : sink.events) {
            check(event.is_object(), "an event that is not an object");
            (void)event.dump(-1, ' ', false, Json::error_handler_t::replace);
            done = done || event.contains("done") || event.contains("error");
        }
        check(done, "a stream that never said done or error");
        return 0;
    }
    HttpAnswer answer;
    if (checked.route == Route::Reply) {
        Sink sink;
        service.reply(checked.body, sink);
        check(sink.events.size() == 1, "a reply without exactly one answer");
        answer.body = sink.events.front();
    } else {
        answer = service.answer(checked.route, checked.body);
    }
    check(answer.body.is_object(), "an answer that is not an object");
    if (checked.route == Route::Reply && !answer.body.contains("error")) {
        const Json& replies = answer.body["replies"];
        check(replies.is_array() && !replies.empty(), "a reply answer without replies");
        const std::string lang = answer.body["lang"].get<std::string>();
        for (const Json& reply : replies) {
            check(reply.is_object() && reply.contains(lang) && reply[lang].is_string(),
                  "a reply without the language it claims");
        }
    }
    return 0;
}
