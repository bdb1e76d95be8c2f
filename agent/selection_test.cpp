/*
 * Tests the selection rules from the free functions up to MouseMonitor. The fake sleeper writes
 * its waits into the fake backend's call log, so a test can check how waits and readings
 * interleave without time passing. Output lines are collected in a local string through the
 * LineWriter callback.
 */
#include "agent/selection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/testing/fake_x11.h"

namespace tavrin::agent {
namespace {

using ::testing::ElementsAre;

TEST(IsSelectionGesture, NeedsMoreThanSixPointsOrAMultiClick) {
    struct Case {
        Point up;
        int clicks;
        bool want;
    };

    // All distances are from (100, 100). A move to (106, 100) is exactly 6 and not enough, while
    // (105, 105) is about 7.07 and passes although neither axis moved more than 5.
    const Case kCases[] = {
        {{100, 100}, 1, false}, {{106, 100}, 1, false}, {{106.1, 100}, 1, true},
        {{100, 94}, 1, false},  {{105, 105}, 1, true},  {{100, 100}, 2, true},
        {{100, 100}, 3, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.up.x) + "," + std::to_string(c.up.y));
        EXPECT_EQ(isSelectionGesture({100, 100}, c.up, c.clicks), c.want);
    }
}

TEST(IsExcludedApp, SkipsParentEasydictAndNoApplication) {
    EXPECT_TRUE(isExcludedApp({}, 10));
    // Excluded by pid alone, as the class "companion" does not contain the searched name.
    EXPECT_TRUE(isExcludedApp({10, "Companion", "companion"}, 10));
    EXPECT_TRUE(isExcludedApp({11, "Dict", "com.EasyDict.app"}, 10));
    EXPECT_TRUE(isExcludedApp({11, "Dict", "EASYDICT"}, 10));
    EXPECT_FALSE(isExcludedApp({11, "Editor", "gedit"}, 10));
    EXPECT_FALSE(isExcludedApp({0, "", "xterm"}, 10)); // a window without a known pid
}

TEST(SelectionLine, TrimsChecksLengthAndTruncatesCoordinates) {
    struct Case {
        Point up;
        std::string text;
        std::optional<std::string> want;
    };

    // 2000 characters but 2001 bytes in UTF-8, so this text passes only if the limit counts
    // characters; one more letter exceeds it.
    const std::string k2000 = std::string(1999, 'a') + "é";
    const Case kCases[] = {
        {{100.7, 200.2}, "hello", "selection:100:200:" + b64("hello")},
        {{-3.9, 5}, "x", "selection:-3:5:" + b64("x")},
        {{1, 2}, " \n\t 你好 \u3000\u2028", "selection:1:2:" + b64("你好")},
        {{1, 2}, " \r\n \u00a0", std::nullopt},
        {{1, 2}, "", std::nullopt},
        {{1, 2}, k2000, "selection:1:2:" + b64(k2000)},
        {{1, 2}, k2000 + "b", std::nullopt},
        {{1, 2}, std::string(2000, ' ') + "a", "selection:1:2:" + b64("a")},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        EXPECT_EQ(selectionLine(c.up, c.text), c.want);
    }
}

TEST(ClickCounter, CountsQuickNearbyPresses) {
    using namespace std::chrono_literals;
    // Made-up times make the gaps exact. The third press comes 400 ms after the first but 200 ms
    // after the second, and continues the count. The last two restart at 1, for a gap of 500 ms
    // and a jump of 18 pixels.
    ClickCounter counter;
    const auto t0 = std::chrono::steady_clock::time_point{} + 10s;
    EXPECT_EQ(counter.press({10, 10}, t0), 1);
    EXPECT_EQ(counter.press({12, 11}, t0 + 200ms), 2);
    EXPECT_EQ(counter.press({12, 11}, t0 + 400ms), 3);
    EXPECT_EQ(counter.press({12, 11}, t0 + 900ms), 1);  // too late
    EXPECT_EQ(counter.press({30, 11}, t0 + 1000ms), 1); // too far
}

TEST(ReportSelection, RetriesOnceAfterAnEmptyReading) {
    testing::FakeX11 x11;
    testing::FakeSleeper sleeper(x11);
    CommandRunner reader(x11, sleeper, nullptr);
    std::string written;
    LineWriter out([&](std::string_view line) { written.append(line); });

    x11.selections = {"  ", "picked"}; // no focused application: no further retries
    reportSelection({50.5, 60.9}, reader, sleeper, out);
    EXPECT_EQ(written, "selection:50:60:" + b64("picked") + "\n");
    // The first reading holds two spaces, which trim to nothing, so it counts as empty and leads
    // to the second wait and reading.
    EXPECT_THAT(x11.calls(), ElementsAre("wait 120", "read", "wait 250", "read"));
}

TEST(ReportSelection, WritesNothingWhenTheSelectionStaysEmpty) {
    testing::FakeX11 x11;
    testing::FakeSleeper sleeper(x11);
    CommandRunner reader(x11, sleeper, nullptr);
    std::string written;
    LineWriter out([&](std::string_view line) { written.append(line); });
    // No selections are scripted, so both readings come back empty and selectionLine yields no
    // line.
    reportSelection({1, 1}, reader, sleeper, out);
    EXPECT_EQ(written, "");
}

} // namespace
} // namespace tavrin::agent

namespace tavrin::agent {
namespace {

TEST(MouseMonitor, ReportsPressesAndStartsReportsOnlyForSelectionGestures) {
    testing::FakeX11 x11;
    testing::FakeSleeper sleeper(x11);
    CommandRunner reader(x11, sleeper, nullptr);
    std::string written;
    LineWriter out([&](std::string_view line) { written.append(line); });
    MouseMonitor monitor(x11, reader, sleeper, out, 10);
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::seconds(5);

    monitor.buttonDown({100, 100}, t0);
    EXPECT_FALSE(monitor.buttonUp({100, 100})); // a plain click
    // A single scripted application repeats for every query, and assigning the queue replaces the
    // one before.
    x11.frontApps = {{10, "Companion", "companion"}};
    monitor.buttonDown({100, 100}, t0 + std::chrono::seconds(2));
    // The 100-pixel drag passes the gesture rule; the pid, equal to the monitor's selfPid of 10,
    // is what stops it.
    EXPECT_FALSE(monitor.buttonUp({200, 100})); // a drag in the parent
    x11.frontApps = {{11, "Dict", "easydict.EasyDict"}};
    monitor.buttonDown({200, 100}, t0 + std::chrono::milliseconds(2100));
    EXPECT_FALSE(monitor.buttonUp({200, 100})); // a double click in an excluded application
    // No release started a report, so no other thread can be writing to the string while it is
    // read here.
    EXPECT_EQ(written, "mousedown\nmousedown\nmousedown\n");
}

} // namespace
} // namespace tavrin::agent
