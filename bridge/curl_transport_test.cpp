#include "bridge/curl_transport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/json_call.h"
#include "bridge/testing/companion_fixture.h"
#include "common/poll_main_loop.h"
#include "common/testing/test_home.h"

namespace tavrin::bridge {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using namespace testing;
using tavrin::testing::TestHome;

// Well above the longest transfer timeout used here, 10 s, so a stalled transfer ends by its own
// timer before the test gives up.
constexpr auto kPatience = 60s;

// Handlers keep a reference to this, so it must outlive its transfer; tests declare it before the
// handle. `ends` is a count, not a flag, so that a second end would show.
struct Outcome {
    std::string body;
    std::vector<std::string> pieces;
    std::optional<TransferEnd> end;
    int ends = 0;
};

class CurlTransportTest : public ::testing::Test {
protected:
    HttpRequest request(std::string_view path, std::chrono::milliseconds timeout = 10000ms) {
        HttpRequest r;
        r.url = "http://127.0.0.1:" + std::to_string(companion.port()) + std::string(path);
        r.headers = {{"Content-Type", "application/json", false},
                     {"X-IME-Token", companion.token(), true}};
        r.body = "{}";
        r.timeout = timeout;
        return r;
    }

    ScopedHandle start(HttpRequest r, Outcome& out) {
        return transport.start(std::move(r), {[&out](std::string_view piece) {
                                                  // The view points into a string that `settle()`
                                                  // frees after the handler returns, so the piece is
                                                  // copied.
                                                  out.pieces.emplace_back(piece);
                                                  out.body.append(piece);
                                              },
                                              [&out](const TransferEnd& end) {
                                                  out.end = end;
                                                  ++out.ends;
                                              }});
    }

    bool until(const std::function<bool()>& done) { return loop.runUntil(done, kPatience); }

    // Order matters: members are destroyed in reverse, so the transport goes before the loop it
    // has watches and timers on.
    TestHome home;
    PollMainLoop loop;
    CurlTransport transport{loop};
    CompanionFixture companion{home.supportFolder()};
};

TEST_F(CurlTransportTest, BodyArrivesPieceByPieceWhileTheServerIsStillWriting) {
    ASSERT_TRUE(companion.running());
    // The server holds back "second" until the gate opens. A transport that saved the body for the
    // end could not show "first" alone.
    companion.script("/p", {partsAnswer({sendStep("first"), gateStep("g"), sendStep("second")})});
    Outcome out;
    auto handle = start(request("/p"), out);
    ASSERT_TRUE(until([&] { return out.body == "first"; }));
    EXPECT_FALSE(out.end);
    companion.open("g");
    ASSERT_TRUE(until([&] { return out.ends == 1; }));
    EXPECT_EQ(out.body, "firstsecond");
    // At least two, not exactly: the network may split a send further.
    EXPECT_GE(out.pieces.size(), 2u);
    EXPECT_EQ(*out.end, (TransferEnd{false, 200, ""}));
}

TEST_F(CurlTransportTest, IdleTimerIsResetByEveryPieceAndFiresOnSilence) {
    ASSERT_TRUE(companion.running());
    // Twelve pieces 0.3 s apart take 3.6 s, one and a half idle timeouts: only a timer reset by
    // each piece lets the transfer finish. Each gap leaves the timer 2.1 s of slack.
    std::vector<json> steps;
    for (int i = 0; i < 12; ++i) {
        steps.push_back(sleepStep(0.3));
        steps.push_back(sendStep("."));
    }
    companion.script("/slow", {partsAnswer(steps)});
    companion.script("/silent", {partsAnswer({sendStep("x"), hangStep()})});
    Outcome slow;
    Outcome silent;
    // Both transfers share one loop and overlap, so a piece for one must not reset the other's
    // timer.
    auto a = start(request("/slow", 2400ms), slow);
    auto b = start(request("/silent", 2400ms), silent);
    ASSERT_TRUE(until([&] { return slow.ends == 1 && silent.ends == 1; }));
    EXPECT_FALSE(slow.end->failed) << slow.end->reason;
    EXPECT_EQ(slow.body, std::string(12, '.'));
    EXPECT_TRUE(silent.end->failed);
    // The headers had arrived before the silence, and the idle timer reads the status before
    // dropping the handle. A timed-out transfer can therefore carry 200.
    EXPECT_EQ(silent.end->status, 200);
    EXPECT_EQ(silent.body, "x");
}

TEST_F(CurlTransportTest, HandlersMayStartAndCancelTransfersFromInside) {
    ASSERT_TRUE(companion.running());
    companion.script("/outer", {partsAnswer({sendStep("go"), gateStep("never-opened-1")})});
    Outcome inner;
    ScopedHandle outerHandle;
    ScopedHandle innerHandle;
    int outerPieces = 0;
    // The handler changes the transfer table while `settle()` is delivering. That works because
    // `settle()` walks its own list of ids and holds the job, and with it this running lambda,
    // until the handler returns.
    outerHandle = transport.start(request("/outer"),
                                  {[&](std::string_view) {
                                       ++outerPieces;
                                       innerHandle = start(request("/ime/langs"), inner);
                                       outerHandle.reset(); // cancels the running transfer
                                   },
                                   [&](const TransferEnd&) { ADD_FAILURE() << "after cancel"; }});
    ASSERT_TRUE(until([&] { return inner.ends == 1; }));
    companion.open("never-opened-1");
    until([&] { return transport.activeTransfers() == 0; });
    // Gives a late piece or end time to show up after the cancel.
    loop.runFor(50ms);
    EXPECT_EQ(outerPieces, 1);
    EXPECT_FALSE(inner.end->failed);
    EXPECT_TRUE(json::parse(inner.body).contains("langs"));
}

TEST_F(CurlTransportTest, TransferThatCannotStartFailsLaterNotInsideStart) {
    Outcome out;
    HttpRequest bad = request("/x");
    bad.headers.push_back({"X-Injected", "a\r\nHost: elsewhere", false});
    auto handle = start(bad, out);
    // The line break is found inside `start()`, but the failure waits for a zero-delay timer, so
    // the caller has its handle before `onEnd` runs.
    EXPECT_EQ(out.ends, 0);
    ASSERT_TRUE(until([&] { return out.ends == 1; }));
    EXPECT_TRUE(out.end->failed);
    EXPECT_TRUE(companion.requests().empty());
}

TEST_F(CurlTransportTest, DroppingTheTransportEndsTransfersSilentlyAndClosesSockets) {
    ASSERT_TRUE(companion.running());
    companion.script("/hold", {partsAnswer({sendStep("a"), hangStep()})});
    auto own = std::make_unique<CurlTransport>(loop);
    Outcome out;
    auto handle = own->start(request("/hold"), {[&](std::string_view p) { out.body.append(p); },
                                                [&](const TransferEnd&) { ++out.ends; }});
    ASSERT_TRUE(until([&] { return out.body == "a"; }));
    // The handle's action calls `drop()` on this transport. Run after `own.reset()`, it would
    // touch a destroyed object, so the handle lets go first.
    handle.release();
    own.reset();
    ASSERT_TRUE(until([&] { return companion.connections().first == 0; }));
    loop.runFor(50ms);
    EXPECT_EQ(out.ends, 0);
    // The fixture's own transport has started nothing, so any watch left would belong to the
    // dropped one.
    EXPECT_EQ(loop.watchCount(), 0u);
}

// Whatever goes wrong, the token shows up neither in a failure's reason nor on stderr.
TEST_F(CurlTransportTest, TokenNeverReachesReasonsOrTheErrorStream) {
    ASSERT_TRUE(companion.running());
    const std::string token = companion.token();
    const std::string stale = "stale-" + std::to_string(::getpid()) + "-never-shown";
    const std::string capture = home.root() + "/stderr.txt";
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int file = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, 2);

    RefusingPort refusing;
    companion.script("/silent", {partsAnswer({hangStep()})});
    companion.script("/dropped", {partsAnswer({sendStep("{"), dropStep("reset")})});
    std::vector<Outcome> outs(4);
    std::vector<ScopedHandle> handles;
    std::vector<HttpRequest> requests = {request("/silent", 300ms), request("/dropped"),
                                         request("/ime/langs"), request("/any")};
    requests[3].url = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/any";
    requests[2].headers[1].value = stale; // the fixture turns it away: 401
    for (std::size_t i = 0; i < requests.size(); ++i) {
        handles.push_back(start(requests[i], outs[i]));
    }
    const bool done = until([&] {
        return std::all_of(outs.begin(), outs.end(), [](const Outcome& o) { return o.ends; });
    });
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);
    ASSERT_TRUE(done);

    for (const auto& o : outs) {
        for (const auto& secret : {token, stale}) {
            EXPECT_EQ(o.end->reason.find(secret), std::string::npos) << o.end->reason;
            EXPECT_EQ(o.body.find(secret), std::string::npos);
        }
    }
    EXPECT_TRUE(outs[0].end->failed);
    EXPECT_TRUE(outs[1].end->failed);
    EXPECT_EQ(outs[2].end->status, 401);
    EXPECT_TRUE(outs[3].end->failed);
    std::stringstream text;
    text << std::ifstream(capture).rdbuf();
    EXPECT_EQ(text.str().find(token), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find(stale), std::string::npos) << text.str();
}

} // namespace
} // namespace tavrin::bridge
