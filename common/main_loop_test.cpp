#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/poll_main_loop.h"
#include "common/virtual_main_loop.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

// Generous: a loaded two-core machine may stall a test for seconds; only a hang reaches this.
constexpr auto kPatience = 30s;

// Drives a loop until `done` holds: real waiting for the poll loop, virtual time for the other.
bool drive(PollMainLoop& loop, const std::function<bool()>& done, MainLoop::Duration) {
    // The span is ignored here: real time passes by itself, and the wait ends as soon as the
    // condition holds.
    return loop.runUntil(done, kPatience);
}

// The condition is tested once, after the whole span, so the span passed in must reach the last
// deadline the test depends on.
bool drive(VirtualMainLoop& loop, const std::function<bool()>& done, MainLoop::Duration span) {
    loop.advance(span);
    return done();
}

template <typename Loop>
class MainLoopContract : public ::testing::Test {
protected:
    // A fresh loop for each test, so no timer or watch carries over from another.
    Loop loop;
};

using Loops = ::testing::Types<PollMainLoop, VirtualMainLoop>;
TYPED_TEST_SUITE(MainLoopContract, Loops);

TYPED_TEST(MainLoopContract, PostedJobsRunLaterInOrder) {
    std::vector<int> ran;
    this->loop.post([&] {
        ran.push_back(1);
        // Posted from a job: runs after the jobs already queued.
        this->loop.post([&] { ran.push_back(3); });
    });
    this->loop.post([&] { ran.push_back(2); });
    // Still empty here: post must only queue the job, even when called on the loop's own thread.
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(drive(
        this->loop, [&] { return ran.size() == 3; }, 0ms));
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TYPED_TEST(MainLoopContract, TimersFireInDeadlineOrderAndCancelledOnesNever) {
    std::vector<std::string> fired;
    auto late = this->loop.after(30ms, [&] { fired.push_back("late"); });
    auto early = this->loop.after(10ms, [&] { fired.push_back("early"); });
    auto cancelled = this->loop.after(20ms, [&] { fired.push_back("cancelled"); });
    // Held through a pointer so that the destructor cancels this timer, while the one above is
    // cancelled by an explicit reset.
    auto dropped =
        std::make_unique<ScopedHandle>(this->loop.after(5ms, [&] { fired.push_back("dropped"); }));
    cancelled.reset();
    dropped.reset();
    // Both cancelled timers were due before the 30 ms one, so by the time it fires they would have
    // shown up in the list.
    EXPECT_TRUE(drive(
        this->loop, [&] { return fired.size() == 2; }, 30ms));
    EXPECT_EQ(fired, (std::vector<std::string>{"early", "late"}));
    // A handle whose timer has fired may still be dropped or reset.
    late.reset();
}

TYPED_TEST(MainLoopContract, TimerMayDropItsOwnHandleAndSetAnother) {
    // Declared before the timer is set because the callback captures it by reference and assigns
    // to it.
    ScopedHandle handle;
    int first = 0;
    int second = 0;
    handle = this->loop.after(5ms, [&] {
        ++first;
        // Replacing the handle of the running timer must not cut its callback short.
        handle = this->loop.after(5ms, [&] { ++second; });
        // Reaching this increment shows that the callback and its captures survive the assignment;
        // a total of 2 is checked below.
        ++first;
    });
    // 10 ms covers both timers: the first fires at 5 ms and sets the second for 5 ms after that.
    EXPECT_TRUE(drive(
        this->loop, [&] { return second == 1; }, 10ms));
    EXPECT_EQ(first, 2);
}

TYPED_TEST(MainLoopContract, WatchReportsReadableDescriptorUntilDropped) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    int calls = 0;
    unsigned seen = 0;
    ScopedHandle watch;
    watch = this->loop.watch(fds[0], kIoRead, [&](unsigned events) {
        ++calls;
        seen = events;
        char c;
        [[maybe_unused]] const auto n = ::read(fds[0], &c, 1);
        watch.reset(); // from inside its own callback
    });
    ASSERT_EQ(::write(fds[1], "xy", 2), 2);
    EXPECT_TRUE(drive(
        this->loop, [&] { return calls == 1; }, 1ms));
    EXPECT_EQ(seen & kIoRead, kIoRead);
    // One byte is still there, but the watch is gone.
    if constexpr (std::is_same_v<TypeParam, PollMainLoop>) {
        this->loop.runFor(50ms);
    } else {
        this->loop.runPending();
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(this->loop.watchCount(), 0u);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(PollMainLoop, JobsPostedFromManyThreadsAllRunOnTheLoopThreadInEachThreadsOrder) {
    PollMainLoop loop;
    constexpr int kThreads = 4;
    constexpr int kJobs = 2000;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<bool> offThread{false};
    const auto loopThread = std::this_thread::get_id();
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kJobs; ++i) {
                loop.post([&, t, i] {
                    if (std::this_thread::get_id() != loopThread) {
                        offThread = true;
                    }
                    seen[t].push_back(i);
                });
            }
        });
    }
    int total = 0;
    const bool all = loop.runUntil(
        [&] {
            total = 0;
            for (const auto& s : seen) {
                total += static_cast<int>(s.size());
            }
            return total == kThreads * kJobs;
        },
        kPatience);
    for (auto& p : posters) {
        p.join();
    }
    ASSERT_TRUE(all) << total;
    EXPECT_FALSE(offThread);
    for (const auto& s : seen) {
        ASSERT_EQ(s.size(), static_cast<std::size_t>(kJobs));
        EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
    }
}

TEST(PollMainLoop, QuitFromAnotherThreadEndsRun) {
    PollMainLoop loop;
    std::atomic<bool> started{false};
    loop.post([&] { started = true; });
    std::thread other([&] {
        while (!started) {
            std::this_thread::yield();
        }
        loop.quit();
    });
    // Without the quit this would wait forever: nothing else is pending.
    loop.run();
    other.join();
    EXPECT_TRUE(started);
}

TEST(PollMainLoop, RunUntilGivesUpAtItsLimit) {
    PollMainLoop loop;
    const auto start = loop.now();
    EXPECT_FALSE(loop.runUntil([] { return false; }, 20ms));
    // Only the lower bound is checked, since a busy machine may return well after the limit.
    EXPECT_GE(loop.now() - start, 20ms);
}

TEST(VirtualMainLoop, TimeMovesOnlyWhenTold) {
    VirtualMainLoop loop;
    const auto t0 = loop.now();
    std::vector<MainLoop::Duration> firedAt;
    auto a = loop.after(150ms, [&] { firedAt.push_back(loop.now() - t0); });
    ScopedHandle b;
    b = loop.after(100ms, [&] {
        firedAt.push_back(loop.now() - t0);
        // Set from a timer during advance: fires within the same advance when due in it.
        b = loop.after(20ms, [&] { firedAt.push_back(loop.now() - t0); });
    });
    loop.runPending();
    EXPECT_TRUE(firedAt.empty());
    // Stops 1 ms short of the 150 ms timer, while the chained one is due at 100 + 20 = 120 ms and
    // must fire.
    loop.advance(149ms);
    EXPECT_EQ(firedAt, (std::vector<MainLoop::Duration>{100ms, 120ms}));
    loop.advance(1ms);
    EXPECT_EQ(firedAt, (std::vector<MainLoop::Duration>{100ms, 120ms, 150ms}));
    EXPECT_EQ(loop.now() - t0, 150ms);
    EXPECT_EQ(loop.timerCount(), 0u);
}

TEST(VirtualMainLoop, JobThatRepostsItselfCannotHangRunPending) {
    VirtualMainLoop loop;
    int runs = 0;
    // Each run queues another copy, so the queue never drains and only a limit on steps lets
    // runPending return.
    std::function<void()> again = [&] {
        ++runs;
        loop.post(again);
    };
    loop.post(again);
    loop.runPending();
    EXPECT_GT(runs, 0);
    EXPECT_LE(runs, VirtualMainLoop::kMaxSteps + 1);
}

} // namespace
} // namespace tavrin
