#include "bridge/stream_call.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/curl_transport.h"
#include "bridge/json_call.h"
#include "bridge/not_running.h"
#include "bridge/testing/companion_fixture.h"
#include "bridge/testing/scripted_transport.h"
#include "common/poll_main_loop.h"
#include "common/testing/test_home.h"
#include "common/virtual_main_loop.h"

namespace tavrin::bridge {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using namespace testing;
using tavrin::testing::TestHome;

// Bounds the waits on a real loop, so that a callback that does not come fails the test instead of
// hanging it.
constexpr auto kPatience = 60s;

// What a stream reported, checked to have happened on the loop thread.
struct Record {
    std::vector<json> objects;
    std::vector<std::string> errors;
    bool offThread = false;
    // Taken where the Record is built, so a Record whose offThread is checked has to be built on
    // the thread that runs the loop.
    std::thread::id loopThread = std::this_thread::get_id();

    // The handler keeps a pointer to this Record: it must stay at its address, and be declared
    // before the stream so that it is destroyed after it.
    StreamCall::ObjectHandler onObj() {
        return [this](const json& obj) {
            // Or-ed in, so one callback on a wrong thread stays recorded even when later ones run
            // on the right one.
            offThread |= std::this_thread::get_id() != loopThread;
            objects.push_back(obj);
        };
    }

    StreamCall::ErrorHandler onError() {
        return [this](const std::string& message) {
            offThread |= std::this_thread::get_id() != loopThread;
            errors.push_back(message);
        };
    }
};

// Line framing with the transport scripted: every way of cutting the same bytes into pieces
// gives the same objects, each as soon as its LF is in.
TEST(StreamFraming, ObjectsDoNotDependOnWhereTheBytesAreCut) {
    TestHome home;
    home.writeBridgeFile(R"({"port": 8123, "token": "t"})");
    const std::string kBody =
        "{\"ru\":\"При\"}\n\n[1,2]\nplain text\n42\n{\"ru\":\"Привет\",\"done\":"
        "true}\r\n\xff\xfe\n{\"next\":[\"a\"]}\n{\"tail\":1}";
    const std::vector<json> kWant = {json{{"ru", "При"}}, json{{"ru", "Привет"}, {"done", true}},
                                     json{{"next", {"a"}}}};
    std::vector<std::vector<std::string>> cuts;
    for (std::size_t at = 0; at <= kBody.size(); ++at) {
        cuts.push_back({kBody.substr(0, at), kBody.substr(at)});
    }
    std::vector<std::string> bytes;
    for (const char c : kBody) {
        bytes.emplace_back(1, c);
    }
    cuts.push_back(bytes);

    for (const auto& pieces : cuts) {
        SCOPED_TRACE(pieces.size() == 2 ? "cut at " + std::to_string(pieces[0].size())
                                        : "byte by byte");
        VirtualMainLoop loop;
        ScriptedTransport transport(loop);
        Record r;
        auto stream =
            StreamCall::create(transport, "/ime/stream", json::object(), r.onObj(), r.onError());
        ASSERT_TRUE(stream);
        std::size_t fed = 0;
        for (const auto& piece : pieces) {
            transport.send(0, piece);
            fed += piece.size();
            // Objects whose LF has arrived, and no more.
            std::size_t complete = 0;
            for (std::size_t lf = kBody.find('\n'); lf != std::string::npos && lf < fed;
                 lf = kBody.find('\n', lf + 1)) {
                ++complete;
            }
            const std::size_t wantNow = complete >= 8   ? 3
                                        : complete >= 6 ? 2
                                        : complete >= 1 ? 1
                                                        : 0;
            ASSERT_EQ(r.objects.size(), wantNow);
        }
        transport.finish(0);
        loop.runPending();
        EXPECT_EQ(r.objects, kWant);
        EXPECT_TRUE(r.errors.empty());
        EXPECT_TRUE(stream->gotAny());
    }
}

TEST(StreamFraming, PostsTheBodyWithASixtySecondIdleTimeout) {
    TestHome home;
    home.writeBridgeFile(R"({"port": 8123, "token": "t"})");
    VirtualMainLoop loop;
    ScriptedTransport transport(loop);
    Record r;
    const json body = {{"confirmed", ""},
                       {"pinyin", "ni'hao"},
                       {"draft", "你好"},
                       {"target", "ru"},
                       {"tone", "biz"}};
    // No timeout is passed, so the request shows the default one. The port in the URL comes from
    // the bridge file written above.
    auto stream = StreamCall::create(transport, "/ime/stream", body, r.onObj(), r.onError());
    ASSERT_EQ(transport.count(), 1u);
    EXPECT_EQ(transport.request(0).url, "http://127.0.0.1:8123/ime/stream");
    // The body goes out exactly as dump() gives it, with the apostrophe and the Chinese text
    // intact.
    EXPECT_EQ(transport.request(0).body, body.dump());
    EXPECT_EQ(transport.request(0).timeout, 60000ms);
}

TEST(StreamFraming, WithoutBridgeFileCreationGivesNothingAndTheErrorComesFromTheLoop) {
    TestHome home;
    VirtualMainLoop loop;
    ScriptedTransport transport(loop);
    Record r;
    auto stream =
        StreamCall::create(transport, "/ime/stream", json::object(), r.onObj(), r.onError());
    // A null result means no end handler can be set and nothing can be cancelled; the error
    // handler is the one channel left, and it runs from a posted job.
    EXPECT_EQ(stream, nullptr);
    EXPECT_TRUE(r.errors.empty()) << "reported before the caller could store anything";
    loop.runPending();
    EXPECT_EQ(r.errors, (std::vector<std::string>{std::string(NOT_RUNNING)}));
    // Pins the text itself, since comparing with NOT_RUNNING alone would still pass if the
    // constant changed.
    EXPECT_EQ(r.errors[0], "请先打开“Ostrel”软件");
    EXPECT_EQ(transport.count(), 0u);
}

TEST(StreamFraming, EndOfTransferReportsOnlyAnUnreachableCompanion) {
    TestHome home;
    home.writeBridgeFile(R"({"port": 8123, "token": "t"})");

    struct Case {
        const char* name;
        std::string body;
        TransferEnd end;
        std::size_t objects;
        bool error;
    };

    // A failed transfer with no HTTP status. The 429 case below has the failed flag off instead:
    // an answer with an error status is still an answer, so its object is delivered and the stream
    // ends normally.
    const TransferEnd kFailed{true, 0, "refused"};
    // The deciding question is whether an object was delivered before the failure. Skipped lines
    // do not count, nor does {"ru":"x"} without its LF, so both give an error; with the LF the
    // same failure gives one object and an end.
    const Case kCases[] = {
        {"failed before any byte", "", kFailed, 0, true},
        {"failed after skipped lines only", "[1]\nnope\n", kFailed, 0, true},
        {"failed after an unfinished object line", "{\"ru\":\"x\"}", kFailed, 0, true},
        {"failed after one object", "{\"ru\":\"x\"}\n", kFailed, 1, false},
        {"clean end with nothing", "", TransferEnd{}, 0, false},
        {"clean end after skipped lines", "\n[]\n", TransferEnd{}, 0, false},
        {"error status with an object", "{\"error\":\"配额已用完\"}\n", TransferEnd{false, 429, ""},
         1, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        VirtualMainLoop loop;
        ScriptedTransport transport(loop);
        Record r;
        auto stream =
            StreamCall::create(transport, "/ime/stream", json::object(), r.onObj(), r.onError());
        int ends = 0;
        // Set after create() and before any byte is sent, so the end cannot slip past the counter.
        stream->setEndHandler([&ends] { ++ends; });
        transport.send(0, c.body);
        transport.finish(0, c.end);
        loop.runPending();
        EXPECT_EQ(r.objects.size(), c.objects);
        EXPECT_EQ(r.errors.size(), c.error ? 1u : 0u);
        // Exactly one of the two reports: an error, or the end.
        EXPECT_EQ(ends, c.error ? 0 : 1);
    }
}

TEST(StreamFraming, ACancelledStreamReportsNoEnd) {
    TestHome home;
    home.writeBridgeFile(R"({"port": 8123, "token": "t"})");
    VirtualMainLoop loop;
    ScriptedTransport transport(loop);
    Record r;
    auto stream =
        StreamCall::create(transport, "/ime/stream", json::object(), r.onObj(), r.onError());
    int ends = 0;
    stream->setEndHandler([&ends] { ++ends; });
    // Cancelling is the owner's own decision, so neither an end nor an error follows from it.
    stream->cancel();
    loop.runPending();
    EXPECT_EQ(ends, 0);
}

TEST(StreamFraming, CallbackThatCancelsOrDestroysItsOwnStreamHearsNothingMore) {
    TestHome home;
    home.writeBridgeFile(R"({"port": 8123, "token": "t"})");
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroy" : "cancel");
        VirtualMainLoop loop;
        ScriptedTransport transport(loop);
        std::unique_ptr<StreamCall> stream;
        int objects = 0;
        int errors = 0;
        stream = StreamCall::create(
            transport, "/ime/stream", json::object(),
            [&](const json&) {
                ++objects;
                if (destroy) {
                    stream.reset();
                } else {
                    stream->cancel();
                }
            },
            [&](const std::string&) { ++errors; });
        transport.send(0, "{\"a\":1}\n{\"a\":2}\n{\"a\":3}\n");
        EXPECT_TRUE(transport.wasCancelled(0));
        transport.send(0, "{\"a\":4}\n");
        transport.fail(0);
        loop.advance(120s);
        EXPECT_EQ(objects, 1);
        EXPECT_EQ(errors, 0);
    }
}

TEST(StreamFraming, ALinePastSixteenMebibytesEndsTheStreamAsAFailedTransfer) {
    TestHome home;
    home.writeBridgeFile(R"({"port": 8123, "token": "t"})");
    VirtualMainLoop loop;
    ScriptedTransport transport(loop);

    struct Stream {
        Record r;
        int ends = 0;
        std::unique_ptr<StreamCall> call;
    };

    std::vector<std::unique_ptr<Stream>> streams;
    const auto start = [&] {
        auto& s = *streams.emplace_back(std::make_unique<Stream>());
        s.call = StreamCall::create(transport, "/ime/stream", json::object(), s.r.onObj(),
                                    s.r.onError());
        s.call->setEndHandler([&s] { ++s.ends; });
        return transport.count() - 1;
    };
    const std::string atLimit = R"({"a":")" + std::string(kMaxAnswerBytes - 8, 'x') + R"("})";
    ASSERT_EQ(atLimit.size(), kMaxAnswerBytes);

    // A line of exactly the limit is delivered.
    const auto exact = start();
    transport.send(exact, atLimit);
    transport.send(exact, "\n");
    EXPECT_EQ(streams[0]->r.objects.size(), 1u);
    EXPECT_TRUE(transport.isActive(exact));

    // One byte more before any object: NOT_RUNNING at once, the transfer dropped.
    const auto first = start();
    transport.send(first, std::string(kMaxAnswerBytes, 'x'));
    EXPECT_TRUE(streams[1]->r.errors.empty());
    transport.send(first, "x");
    EXPECT_EQ(streams[1]->r.errors, std::vector<std::string>{std::string(NOT_RUNNING)});
    EXPECT_TRUE(transport.wasCancelled(first));
    EXPECT_TRUE(streams[1]->call->buffer().empty());

    // The same after an object: the owner keeps it and hears of the end.
    const auto later = start();
    transport.send(later, "{\"n\":1}\n" + std::string(kMaxAnswerBytes + 1, 'x'));
    EXPECT_EQ(streams[2]->r.objects, (std::vector<json>{{{"n", 1}}}));
    EXPECT_TRUE(streams[2]->r.errors.empty());
    EXPECT_EQ(streams[2]->ends, 1);
    EXPECT_TRUE(transport.wasCancelled(later));

    // A whole line past the limit in one piece fails too; nothing behind it is read.
    const auto whole = start();
    transport.send(whole, atLimit + "x\n{\"n\":2}\n");
    EXPECT_TRUE(streams[3]->r.objects.empty());
    EXPECT_EQ(streams[3]->r.errors.size(), 1u);

    for (std::size_t i = 0; i < transport.count(); ++i) {
        transport.finish(i);
    }
    loop.advance(120s);
    EXPECT_EQ(streams[1]->r.errors.size() + streams[3]->r.errors.size(), 2u);
    EXPECT_EQ(streams[2]->ends, 1);
}

// The same streams through libcurl against the companion fixture.
class StreamAgainstCompanion : public ::testing::Test {
protected:
    // The timeout is in fractional seconds so that tests of silence can use 0.5s. Record is taken
    // by reference and has to outlive the returned stream.
    std::unique_ptr<StreamCall> start(Record& r, std::chrono::duration<double> timeout = 60s) {
        return StreamCall::create(transport, "/ime/stream",
                                  json{{"confirmed", ""},
                                       {"pinyin", "ni'hao"},
                                       {"draft", "你好"},
                                       {"target", "ru"},
                                       {"tone", "biz"}},
                                  r.onObj(), r.onError(), timeout);
    }

    // Runs the loop on the calling thread, so done is evaluated between callbacks and needs no
    // lock for the data it reads.
    bool until(const std::function<bool()>& done) { return loop.runUntil(done, kPatience); }

    // Lets the transfer finish on both ends, then a little longer for any stray callback.
    void drain() {
        // The client side goes idle first; the server may notice the closed connection later.
        // connections() asks the server process over a pipe and blocks this thread meanwhile,
        // which works because the server does not depend on this loop to answer.
        until([&] { return transport.activeTransfers() == 0; });
        until([&] { return companion.connections().first == 0; });
        loop.runFor(50ms);
    }

    // The order matters: companion writes its bridge file into home, and transport uses loop.
    // Destruction runs backwards, so the server stops and the transport goes before the loop and
    // the folder do.
    TestHome home;
    PollMainLoop loop;
    CurlTransport transport{loop};
    CompanionFixture companion{home.supportFolder()};
};

TEST_F(StreamAgainstCompanion, LineSplitOverThreeChunksIsDeliveredAsEachLfArrives) {
    ASSERT_TRUE(companion.running());
    const std::string first = R"({"ru":"Здравствуйте"})";
    const std::string second = R"({"ru":"Здравствуйте!","done":true})";
    // The gates hold back the next chunk until the test has looked at the buffer; without them
    // several chunks could arrive in one read and hide the intermediate states.
    companion.script("/ime/stream", {partsAnswer({
                                        sendStep(first),
                                        gateStep("2"),
                                        sendStep("\n" + second.substr(0, 9)),
                                        gateStep("3"),
                                        sendStep(second.substr(9) + "\n"),
                                    })});
    Record r;
    auto stream = start(r);
    ASSERT_TRUE(stream);
    // Waiting on the buffer shows that the whole first object has arrived, which makes the empty
    // object list below meaningful.
    ASSERT_TRUE(until([&] { return stream->buffer() == first; }));
    EXPECT_TRUE(r.objects.empty());
    companion.open("2");
    ASSERT_TRUE(until([&] { return stream->buffer() == second.substr(0, 9); }));
    EXPECT_EQ(r.objects, (std::vector<json>{json::parse(first)}));
    companion.open("3");
    ASSERT_TRUE(until([&] { return r.objects.size() == 2; }));
    EXPECT_EQ(r.objects[1], json::parse(second));
    drain();
    EXPECT_EQ(r.objects.size(), 2u);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_FALSE(r.offThread);
}

TEST_F(StreamAgainstCompanion, ThreeLinesInOneChunkAreDeliveredInOrderInOneGo) {
    ASSERT_TRUE(companion.running());
    companion.script("/ime/stream", {partsAnswer({sendStep("{\"n\":1}\n{\"n\":2}\n{\"n\":3}\n")})});
    Record r;
    std::size_t seenByNextJob = 0;
    auto stream = StreamCall::create(
        transport, "/ime/stream", json::object(),
        [&](const json& obj) {
            // Runs after the current callback: it sees how many arrived in one delivery.
            if (r.objects.empty()) {
                loop.post([&] { seenByNextJob = r.objects.size(); });
            }
            r.objects.push_back(obj);
        },
        r.onError());
    ASSERT_TRUE(until([&] { return seenByNextJob > 0; }));
    EXPECT_EQ(seenByNextJob, 3u);
    EXPECT_EQ(r.objects, (std::vector<json>{{{"n", 1}}, {{"n", 2}}, {{"n", 3}}}));
}

TEST_F(StreamAgainstCompanion, EndingsThatReportNothing) {
    ASSERT_TRUE(companion.running());

    struct Case {
        const char* name;
        json answer;
        std::vector<json> want;
    };

    // The two cases without a final LF hold a complete JSON object that is dropped all the same.
    // The close case has its body ended by the connection closing, which with that framing is a
    // clean end and not a failure.
    const Case kCases[] = {
        {"skipped lines only", partsAnswer({sendStep("\n[1,2]\nplain text\n\"s\"\n")}), {}},
        {"clean end with nothing", partsAnswer({}), {}},
        {"last line without LF",
         partsAnswer({sendStep("{\"ru\":\"a\"}\n"), sendStep("{\"ru\":\"ab\",\"done\":true}")}),
         {{{"ru", "a"}}}},
        {"last line without LF, close framing",
         partsAnswer({sendStep("{\"ru\":\"a\"}\n{\"ru\":\"ab\"}")}, "close"),
         {{{"ru", "a"}}}},
        {"error status", bodyAnswer("{\"error\":\"服务繁忙\"}\n", 503), {{{"error", "服务繁忙"}}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        companion.script("/ime/stream", {c.answer});
        Record r;
        auto stream = start(r);
        ASSERT_TRUE(stream);
        drain();
        EXPECT_EQ(r.objects, c.want);
        EXPECT_TRUE(r.errors.empty());
        // Skipped lines leave gotAny() false; it follows the delivered objects, not the received
        // bytes.
        EXPECT_EQ(stream->gotAny(), !c.want.empty());
    }
}

TEST_F(StreamAgainstCompanion, UnreachableCompanionIsReportedOnce) {
    ASSERT_TRUE(companion.running());
    RefusingPort refusing;

    struct Case {
        const char* name;
        int port;
        std::vector<json> answers;
    };

    const Case kCases[] = {
        {"refused", refusing.port(), {}},
        {"dropped before any object",
         companion.port(),
         {partsAnswer({sendStep("[\"not an event\"]\n"), dropStep("reset")})}},
        {"silent past the idle timeout", companion.port(), {partsAnswer({hangStep()})}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        home.writeBridgeFile(json{{"port", c.port}, {"token", companion.token()}}.dump());
        if (!c.answers.empty()) {
            companion.script("/ime/stream", c.answers);
        }
        Record r;
        auto stream = start(r, 0.5s);
        ASSERT_TRUE(stream);
        ASSERT_TRUE(until([&] { return !r.errors.empty(); }));
        drain();
        EXPECT_EQ(r.errors, (std::vector<std::string>{std::string(NOT_RUNNING)}));
        EXPECT_TRUE(r.objects.empty());
        EXPECT_FALSE(r.offThread);
    }
}

TEST_F(StreamAgainstCompanion, FailureAfterAnObjectEndsSilently) {
    ASSERT_TRUE(companion.running());

    struct Case {
        const char* name;
        json last;
    };

    // The name doubles as the gate name. An opened gate stays open, so a gate shared by the cases
    // would let the later ones fail before their object had been seen.
    const Case kCases[] = {{"dropped", dropStep("reset")},
                           {"closed mid-body", dropStep("close")},
                           {"silent past the idle timeout", hangStep()}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The gate keeps the failure behind the object: a connection reset can discard bytes the
        // client has not read yet.
        companion.script("/ime/stream",
                         {partsAnswer({sendStep("{\"ru\":\"Да\"}\n"), gateStep(c.name), c.last})});
        Record r;
        // Long enough that a slow machine still delivers the object before it runs out.
        auto stream = start(r, 3s);
        ASSERT_TRUE(until([&] { return r.objects.size() == 1; }));
        companion.open(c.name);
        drain();
        EXPECT_EQ(r.objects.size(), 1u);
        EXPECT_TRUE(r.errors.empty());
    }
}

TEST_F(StreamAgainstCompanion, CancelMidStreamSilencesBothCallbacks) {
    ASSERT_TRUE(companion.running());
    companion.script("/ime/stream",
                     {partsAnswer({sendStep("{\"n\":1}\n"), gateStep("more"),
                                   sendStep("{\"n\":2}\n{\"n\":3}\n"), dropStep("reset")})});
    Record r;
    auto stream = start(r);
    ASSERT_TRUE(until([&] { return r.objects.size() == 1; }));
    // The server is still waiting at the gate, so the transfer is live here. The lines and the
    // reset released afterwards find no listener.
    stream->cancel();
    companion.open("more");
    drain();
    // A second cancel() on a stream already cancelled has to be harmless.
    stream->cancel();
    EXPECT_EQ(r.objects.size(), 1u);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(transport.watchedSockets(), 0u);
}

TEST_F(StreamAgainstCompanion, AnOversizedLineIsReportedAsNotRunning) {
    ASSERT_TRUE(companion.running());
    // The filler exceeds the limit by 1 MiB (1 << 20 bytes) and contains no LF, so the failure
    // comes while the line is still open, before the closing step could complete it.
    companion.script("/ime/stream",
                     {partsAnswer({sendStep(R"({"ru":")"), fillStep(kMaxAnswerBytes + (1 << 20)),
                                   sendStep("\"}\n")})});
    Record r;
    auto stream = start(r);
    ASSERT_TRUE(until([&] { return !r.errors.empty(); }));
    drain();
    EXPECT_EQ(r.errors, std::vector<std::string>{std::string(NOT_RUNNING)});
    EXPECT_TRUE(r.objects.empty());
    EXPECT_FALSE(r.offThread);
}

TEST_F(StreamAgainstCompanion, DefaultAnswerTranslatesTheDraft) {
    ASSERT_TRUE(companion.running());
    Record r;
    auto stream = start(r);
    // Nothing is scripted, so the default answer is played and ends by itself; draining is enough
    // to have both objects.
    drain();
    ASSERT_EQ(r.objects.size(), 2u);
    EXPECT_EQ(r.objects[1], (json{{"ru", "[ru] 你好"}, {"zh", "你好"}, {"done", true}}));
    const auto got = companion.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(json::parse(got[0].body)["pinyin"], "ni'hao");
}

// The loop on a thread of its own: the stream is started by a posted job, and every callback
// still runs on the loop's thread.
TEST(StreamOnLoopThread, CallbacksRunOnTheThreadThatRunsTheLoop) {
    TestHome home;
    PollMainLoop loop;
    CompanionFixture companion(home.supportFolder());
    ASSERT_TRUE(companion.running());
    std::atomic<bool> finished{false};
    std::thread::id loopThread;
    std::vector<std::thread::id> callbackThreads;
    std::thread runner([&] {
        loopThread = std::this_thread::get_id();
        CurlTransport transport(loop);
        std::unique_ptr<StreamCall> stream;
        int replies = 0;
        loop.post([&] {
            stream = StreamCall::create(
                transport, "/ime/stream", json{{"draft", "早"}},
                [&](const json&) { callbackThreads.push_back(std::this_thread::get_id()); },
                [&](const std::string&) { callbackThreads.push_back(std::this_thread::get_id()); });
            bridgeCall(transport, "/ime/langs", json::object(), [&](std::optional<json>) {
                callbackThreads.push_back(std::this_thread::get_id());
                ++replies;
            });
        });
        loop.runUntil([&] { return replies == 1 && transport.activeTransfers() == 0; }, kPatience);
        stream.reset();
        finished = true;
    });
    runner.join();
    ASSERT_TRUE(finished);
    ASSERT_EQ(callbackThreads.size(), 3u);
    for (const auto& id : callbackThreads) {
        EXPECT_EQ(id, loopThread);
    }
    EXPECT_NE(loopThread, std::this_thread::get_id());
}

} // namespace
} // namespace tavrin::bridge
