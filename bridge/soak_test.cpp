// Many streams started and cancelled in quick succession, and many one-shot calls at once,
// against the companion fixture: afterwards no descriptor, transfer, watch or timer is left,
// no callback has run after its cancel, and the heap has not grown.

#include <malloc.h>

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "bridge/curl_transport.h"
#include "bridge/json_call.h"
#include "bridge/stream_call.h"
#include "bridge/testing/companion_fixture.h"
#include "common/poll_main_loop.h"
#include "common/testing/test_home.h"

namespace tavrin::bridge {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using namespace testing;
using tavrin::testing::TestHome;

constexpr auto kPatience = 120s;

std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

std::size_t heapInUse() {
    return mallinfo2().uordblks;
}

class Soak : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(companion.running());
        // A stream that keeps talking for a while: most are cancelled in the middle of it.
        std::vector<json> steps;
        for (int i = 0; i < 10; ++i) {
            steps.push_back(sendStep("{\"seq\":" + std::to_string(i) + "}\n"));
            steps.push_back(sleepStep(0.02));
        }
        companion.setDefault("/ime/stream", partsAnswer(steps));
    }

    // Every transfer over at both ends.
    void quiesce() {
        EXPECT_TRUE(loop.runUntil(
            [&] { return transport.activeTransfers() == 0 && transport.watchedSockets() == 0; },
            kPatience));
        EXPECT_TRUE(loop.runUntil([&] { return companion.connections().first == 0; }, kPatience));
        loop.runFor(50ms);
    }

    // Starts `count` streams one after the other; even ones are cancelled at once, odd ones
    // after their first object. Counts callbacks that came after a cancel.
    void streams(int count, int& lateCallbacks, int& objects) {
        for (int i = 0; i < count; ++i) {
            auto cancelled = std::make_shared<bool>(false);
            auto got = std::make_shared<int>(0);
            auto stream = StreamCall::create(
                transport, "/ime/stream", json{{"draft", "你好"}, {"n", i}},
                [&, cancelled, got](const json&) {
                    lateCallbacks += *cancelled;
                    ++*got;
                    ++objects;
                },
                [&, cancelled](const std::string&) { lateCallbacks += *cancelled ? 1 : 100000; });
            ASSERT_TRUE(stream);
            if (i % 2 == 1) {
                ASSERT_TRUE(loop.runUntil([&] { return *got > 0; }, kPatience)) << i;
            }
            stream->cancel();
            *cancelled = true;
            // Let the loop turn once so that cancelled work and fresh work interleave.
            loop.runFor(0ms);
        }
    }

    TestHome home;
    PollMainLoop loop;
    CurlTransport transport{loop};
    CompanionFixture companion{home.supportFolder()};
};

TEST_F(Soak, TwoThousandCancelledStreamsLeaveNothingBehind) {
    int late = 0;
    int objects = 0;
    // A first round lets allocators and caches reach their working size.
    streams(100, late, objects);
    quiesce();
    const std::size_t fds = openDescriptors();
    const std::size_t heap = heapInUse();
    const std::size_t timers = loop.timerCount();

    streams(2000, late, objects);
    quiesce();
    EXPECT_EQ(late, 0);
    EXPECT_GE(objects, 1050); // at least one per odd stream
    EXPECT_EQ(openDescriptors(), fds);
    EXPECT_EQ(transport.activeTransfers(), 0u);
    EXPECT_EQ(loop.watchCount(), 0u);
    EXPECT_LE(loop.timerCount(), timers);
    // Generous: a leak of even a few hundred bytes per stream would exceed it.
    EXPECT_LT(heapInUse(), heap + 512 * 1024) << "heap grew from " << heap;
}

TEST_F(Soak, TwoHundredConcurrentCallsAllAnswerAndLeaveNothingBehind) {
    const std::size_t fds = openDescriptors();
    constexpr int kCalls = 200;
    int answers = 0;
    int objects = 0;
    for (int i = 0; i < kCalls; ++i) {
        bridgeCall(transport, i % 2 ? "/ime/langs" : "/ime/reply",
                   json{{"message", "m" + std::to_string(i)}, {"target", "ru"}},
                   [&](std::optional<json> reply) {
                       ++answers;
                       objects += reply.has_value();
                   });
    }
    EXPECT_EQ(transport.activeTransfers(), static_cast<std::size_t>(kCalls));
    ASSERT_TRUE(loop.runUntil([&] { return answers == kCalls; }, kPatience)) << answers;
    quiesce();
    EXPECT_EQ(answers, kCalls);
    EXPECT_EQ(objects, kCalls);
    EXPECT_EQ(companion.requests().size(), static_cast<std::size_t>(kCalls));
    EXPECT_EQ(openDescriptors(), fds);
    EXPECT_EQ(loop.watchCount(), 0u);
}

} // namespace
} // namespace tavrin::bridge
