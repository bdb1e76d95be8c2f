#include "bridge/json_call.h"

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/curl_transport.h"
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

// Above the longest timeout passed to a call here, 45 s, so a silent transfer reports its own
// timeout before the wait gives up.
constexpr auto kPatience = 60s;

TEST(BridgeRequest, PostsCompactJsonWithTheTwoHeadersInOrder) {
    TestHome home;
    home.writeBridgeFile(R"({"port": 8123, "token": "tk-1", "pid": 9})");
    const auto request =
        bridgeRequest("/ime/reply", json{{"message", "你好"}, {"target", "ru"}}, 45s);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url, "http://127.0.0.1:8123/ime/reply");
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->headers,
              (std::vector<HttpHeader>{{"Content-Type", "application/json", false},
                                       {"X-IME-Token", "tk-1", true}}));
    EXPECT_EQ(request->body, R"({"message":"你好","target":"ru"})");
    EXPECT_EQ(request->timeout, 45000ms);
}

TEST(BridgeRequest, BodyThatIsNotJsonIsLeftOutAndOddTimeoutsKeepTheDefault) {
    TestHome home;
    home.writeBridgeFile(R"({"port": 8123, "token": "t"})");
    // The bytes 0xff and 0xfe never occur in UTF-8, so dump() throws and bridgeRequest resets the
    // body but still returns a request.
    const auto bad = bridgeRequest("/ime/commit", json{{"text", std::string("\xff\xfe")}}, 10s);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->body, std::nullopt);
    // An empty object is still a body, two bytes long, and differs from having none.
    EXPECT_EQ(bridgeRequest("/ime/langs", json::object(), 10s)->body, "{}");

    // idleTimeout must turn these away before converting to whole milliseconds: NaN and infinity
    // have no integer value, and zero or less is no usable wait.
    const double kOdd[] = {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()};
    for (const double seconds : kOdd) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(
            bridgeRequest("/x", json::object(), std::chrono::duration<double>(seconds))->timeout,
            60000ms);
    }
    // 0.0001 s is 0.1 ms; the conversion rounds up to 1 ms, where truncating would give a timeout
    // of 0.
    EXPECT_EQ(bridgeRequest("/x", json::object(), 0.0001s)->timeout, 1ms);
}

TEST(BridgeRequest, PrintedRequestHidesTheToken) {
    TestHome home;
    home.writeBridgeFile(R"({"port": 8123, "token": "do-not-print-me"})");
    const auto request = bridgeRequest("/ime/langs", json::object(), 10s);
    ASSERT_TRUE(request);
    // GoogleTest prints through the type's operator<<, so this is the same text a failed assertion
    // would show.
    const std::string printed = ::testing::PrintToString(*request);
    EXPECT_EQ(printed.find("do-not-print-me"), std::string::npos) << printed;
    // The header must still be listed by name, so leaving it out altogether would not pass.
    EXPECT_NE(printed.find("X-IME-Token: (hidden)"), std::string::npos) << printed;
}

TEST(BridgeCall, WithoutBridgeFileAnswersNothingBeforeReturningAndSendsNothing) {
    TestHome home;
    VirtualMainLoop loop;
    ScriptedTransport transport(loop);
    const std::string kUnusable[] = {"", R"({"port": "8123", "token": "t"})"};
    for (const auto& text : kUnusable) {
        if (text.empty()) {
            home.removeBridgeFile();
        } else {
            home.writeBridgeFile(text);
        }
        int calls = 0;
        std::optional<json> got = json::object();
        bridgeCall(transport, "/ime/reply", json::object(), 45s, [&](std::optional<json> reply) {
            ++calls;
            got = std::move(reply);
        });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(got, std::nullopt);
        loop.advance(60s);
        EXPECT_EQ(calls, 1);
    }
    EXPECT_EQ(transport.count(), 0u);
}

TEST(BridgeCall, DefaultTimeoutIsTenSeconds) {
    TestHome home;
    home.writeBridgeFile(R"({"port": 8123, "token": "t"})");
    VirtualMainLoop loop;
    ScriptedTransport transport(loop);
    bridgeCall(transport, "/ime/commit", json{{"text", "a"}}, [](std::optional<json>) {});
    ASSERT_EQ(transport.count(), 1u);
    EXPECT_EQ(transport.request(0).timeout, 10000ms);
}

TEST(BridgeCall, AReplyPastSixteenMebibytesIsNoAnswerAndTheTransferIsDropped) {
    TestHome home;
    home.writeBridgeFile(R"({"port": 8123, "token": "t"})");
    VirtualMainLoop loop;
    ScriptedTransport transport(loop);
    std::vector<std::optional<json>> got;
    const auto record = [&](std::optional<json> reply) { got.push_back(std::move(reply)); };
    const std::string head = R"({"a":")", tail = R"("})";
    const std::string filler(kMaxAnswerBytes - head.size() - tail.size(), 'x');

    // Exactly at the limit: still an answer.
    bridgeCall(transport, "/ime/reply", json::object(), 45s, record);
    for (const std::string& piece : {head, filler, tail}) {
        transport.send(0, piece);
    }
    transport.finish(0);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(got[0]);
    EXPECT_EQ(got[0]->at("a").get_ref<const std::string&>().size(), filler.size());

    // One byte more: nothing, as soon as it arrives, and nothing after.
    bridgeCall(transport, "/ime/reply", json::object(), 45s, record);
    transport.send(1, head);
    transport.send(1, filler);
    EXPECT_EQ(got.size(), 1u);
    transport.send(1, "x" + tail);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], std::nullopt);
    EXPECT_TRUE(transport.wasCancelled(1));
    transport.finish(1);
    loop.advance(60s);
    EXPECT_EQ(got.size(), 2u);
}

// A companion fixture, a poll loop and the curl transport, as the input method runs them.
class BridgeCallAgainstCompanion : public ::testing::Test {
protected:
    // Calls and waits for the one answer; every answer must arrive on the loop thread.
    std::optional<json> call(std::string_view path, const json& body,
                             std::chrono::duration<double> timeout = kCallTimeout) {
        int calls = 0;
        std::optional<json> got;
        const auto loopThread = std::this_thread::get_id();
        bridgeCall(transport, path, body, timeout, [&](std::optional<json> reply) {
            EXPECT_EQ(std::this_thread::get_id(), loopThread);
            ++calls;
            got = std::move(reply);
        });
        EXPECT_EQ(calls, 0) << "a request was built, so the answer must come later";
        EXPECT_TRUE(loop.runUntil([&] { return calls > 0; }, kPatience));
        // Exactly once: nothing more turns up once the transfer is over.
        loop.runUntil([&] { return transport.activeTransfers() == 0; }, kPatience);
        // Gives a duplicate answer time to show up while the locals captured by reference still
        // exist.
        loop.runFor(20ms);
        EXPECT_EQ(calls, 1);
        return got;
    }

    // The order matters: the companion needs the home's folder and the transport needs the loop.
    // Destruction runs backwards, so both go before what they depend on.
    TestHome home;
    PollMainLoop loop;
    CurlTransport transport{loop};
    CompanionFixture companion{home.supportFolder()};
};

TEST_F(BridgeCallAgainstCompanion, SendsThePostTheCompanionExpects) {
    ASSERT_TRUE(companion.running());
    const auto reply = call("/ime/commit", json{{"text", "Привет"}, {"target", "ru"}});
    EXPECT_EQ(reply, (json{{"ok", true}}));
    const auto got = companion.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].path, "/ime/commit");
    EXPECT_TRUE(got[0].tokenOk);
    EXPECT_EQ(got[0].header("Content-Type"), "application/json");
    EXPECT_EQ(got[0].body, R"({"target":"ru","text":"Привет"})");
    std::vector<std::string> ours;
    for (const auto& [name, value] : got[0].headers) {
        if (name == "Content-Type" || name == "X-IME-Token") {
            ours.push_back(name);
        }
        EXPECT_NE(name, "Cookie");
        EXPECT_NE(name, "Expect");
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"Content-Type", "X-IME-Token"}));
}

TEST_F(BridgeCallAgainstCompanion, OnlyAJsonObjectBodyIsAnAnswerWhateverTheStatus) {
    ASSERT_TRUE(companion.running());

    struct Case {
        const char* name;
        json answer;
        std::optional<json> want;
    };

    // sendRequest looks only at whether the transfer failed and whether the body parses to an
    // object, so the 401 and 500 objects are answers while the array and the scalar, valid JSON as
    // they are, give nothing. The object in pieces is split inside the key "meaning", which works
    // because nothing is parsed before the end. The reply dropped mid-body gives nothing on two
    // counts: the transfer fails, and its text is incomplete JSON.
    const Case kCases[] = {
        {"object", jsonAnswer({{"langs", json::array()}}), json{{"langs", json::array()}}},
        {"401 with error", jsonAnswer({{"error", "登录已过期"}}, 401),
         json{{"error", "登录已过期"}}},
        {"500 with object", jsonAnswer({{"error", "boom"}}, 500), json{{"error", "boom"}}},
        {"empty body", bodyAnswer(""), std::nullopt},
        {"array", jsonAnswer(json::array({1, 2})), std::nullopt},
        {"scalar", bodyAnswer("42"), std::nullopt},
        {"not json", bodyAnswer("<html>busy</html>"), std::nullopt},
        {"500 not json", bodyAnswer("Internal Server Error", 500), std::nullopt},
        {"object in pieces",
         partsAnswer({sendStep(R"({"mean)"), sleepStep(0.05), sendStep(R"(ing":"价格"})")}),
         json{{"meaning", "价格"}}},
        {"object ended by close", partsAnswer({sendStep(R"({"a":1})")}, "close"), json{{"a", 1}}},
        {"dropped mid-body", partsAnswer({sendStep(R"({"a":)"), dropStep("close")}, "length"),
         std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        companion.script("/ime/reply", {c.answer});
        EXPECT_EQ(call("/ime/reply", json{{"message", "m"}, {"target", "ru"}}), c.want);
    }
}

TEST_F(BridgeCallAgainstCompanion, BodyThatCannotBeWrittenAsJsonGoesOutEmpty) {
    ASSERT_TRUE(companion.running());
    // 0xc3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte, so the body
    // cannot be serialised. The POST is sent all the same and gets the usual reply.
    EXPECT_EQ(call("/ime/commit", json{{"text", std::string("\xc3\x28")}}), (json{{"ok", true}}));
    const auto got = companion.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, "");
    EXPECT_EQ(got[0].header("Content-Length"), "0");
}

TEST_F(BridgeCallAgainstCompanion, WrongTokenGetsTheCompanionsErrorObject) {
    ASSERT_TRUE(companion.running());
    // Only the token changes; the port stays live, so the request reaches the companion and is
    // turned down there.
    home.writeBridgeFile(json{{"port", companion.port()}, {"token", "stale"}}.dump());
    // The refusal arrives as an ordinary reply object, so telling it from a success is left to the
    // caller.
    EXPECT_EQ(call("/ime/langs", json::object()), (json{{"error", "invalid token"}}));
    ASSERT_EQ(companion.requests().size(), 1u);
    EXPECT_FALSE(companion.requests()[0].tokenOk);
}

TEST_F(BridgeCallAgainstCompanion, EmptyTokenIsSentAsAnEmptyHeader) {
    // This fixture writes its own port and token to the bridge file in the same folder, so the
    // call goes to it and not to the member companion.
    CompanionFixture blank(home.supportFolder(), {.token = "", .writeBridgeFile = true});
    ASSERT_TRUE(blank.running());
    EXPECT_EQ(call("/ime/commit", json::object()), (json{{"ok", true}}));
    const auto got = blank.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].tokenOk);
}

TEST_F(BridgeCallAgainstCompanion, RewrittenPortIsUsedByTheVeryNextCall) {
    ASSERT_TRUE(companion.running());
    EXPECT_TRUE(call("/ime/langs", json::object()));
    // A restarted companion: another port, another token, the file rewritten.
    CompanionFixture restarted(home.supportFolder(), {.token = "second-token"});
    ASSERT_TRUE(restarted.running());
    // With equal ports the request counts below could not tell the two companions apart.
    ASSERT_NE(restarted.port(), companion.port());
    EXPECT_TRUE(call("/ime/langs", json::object()));
    // The first companion is still up, so a port remembered from the first call would connect
    // without error; its count staying at 1 shows that the file was read again.
    EXPECT_EQ(companion.requests().size(), 1u);
    ASSERT_EQ(restarted.requests().size(), 1u);
    EXPECT_TRUE(restarted.requests()[0].tokenOk);
}

TEST_F(BridgeCallAgainstCompanion, ProxySettingsInTheEnvironmentAreIgnored) {
    ASSERT_TRUE(companion.running());
    RefusingPort deadProxy;
    const std::string proxy = "http://127.0.0.1:" + std::to_string(deadProxy.port());
    for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) {
        home.setEnv(name, proxy);
    }
    EXPECT_EQ(call("/ime/commit", json{{"text", "x"}}), (json{{"ok", true}}));
    EXPECT_EQ(companion.requests().size(), 1u);
}

TEST_F(BridgeCallAgainstCompanion, AnOversizedReplyIsNoAnswer) {
    ASSERT_TRUE(companion.running());
    // A well-formed object, one MiB past the limit.
    companion.script("/ime/reply",
                     {partsAnswer({sendStep(R"({"a":")"), fillStep(kMaxAnswerBytes + (1 << 20)),
                                   sendStep(R"("})")})});
    EXPECT_EQ(call("/ime/reply", json::object(), 45s), std::nullopt);
    // The companion notices the dropped connection a little after the client lets go, hence a wait
    // instead of a plain check.
    EXPECT_TRUE(loop.runUntil([&] { return companion.connections().first == 0; }, kPatience));
    // The next call is answered as usual.
    EXPECT_EQ(call("/ime/commit", json::object()), (json{{"ok", true}}));
}

TEST_F(BridgeCallAgainstCompanion, RefusedOrSilentCompanionGivesNothing) {
    RefusingPort refusing;
    home.writeBridgeFile(json{{"port", refusing.port()}, {"token", "t"}}.dump());
    EXPECT_EQ(call("/ime/langs", json::object()), std::nullopt);

    // Points the file back at the live companion, so this time the connection succeeds and only
    // the answer is missing.
    home.writeBridgeFile(json{{"port", companion.port()}, {"token", companion.token()}}.dump());
    companion.script("/ime/reply", {partsAnswer({hangStep()})});
    // No byte arrives for 300 ms, so the idle timeout fails the transfer and the reply is nothing.
    EXPECT_EQ(call("/ime/reply", json::object(), 0.3s), std::nullopt);
}

} // namespace
} // namespace tavrin::bridge
