/*
 * Tests the command parser, the runner and the whole loop without a real display. A fake backend
 * and a fake sleeper write into one shared list of calls, so a test can compare events and waits
 * in their exact order, with no time passing. The loop tests feed a `FILE*` made in memory and
 * collect the written lines in a string. One test uses the real `ThreadSleeper`, because
 * cancelling from another thread is what it checks.
 */
#include "agent/command_loop.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/testing/fake_x11.h"

namespace tavrin::agent {
namespace {

using ::testing::ElementsAre;
using testing::FakeSleeper;
using testing::FakeX11;

// Makes owned copies, so the matchers can compare with string literals and print readable text.
std::vector<std::string> strings(const std::vector<std::string_view>& v) {
    return {v.begin(), v.end()};
}

TEST(Words, SplitsAtSpacesOnly) {
    EXPECT_THAT(strings(words("  press  36   0  ")), ElementsAre("press", "36", "0"));
    // A tab belongs to the word, which is why "press 36 0\t" is refused as a command further down.
    EXPECT_THAT(strings(words("a\tb c")), ElementsAre("a\tb", "c"));
    EXPECT_TRUE(words("").empty());
    EXPECT_TRUE(words("    ").empty());
}

TEST(HeadSplit, KeepsTheRestVerbatim) {
    EXPECT_THAT(strings(headSplit("ocr /tmp/a b c d.png")), ElementsAre("ocr", "/tmp/a b c d.png"));
    // Leading spaces go, but of the two after the head just one is taken as the separator; the
    // other starts the rest.
    EXPECT_THAT(strings(headSplit("  ocr  x.png ")), ElementsAre("ocr", " x.png "));
    EXPECT_THAT(strings(headSplit("ocr")), ElementsAre("ocr"));
    EXPECT_THAT(strings(headSplit("ocr ")), ElementsAre("ocr"));
    EXPECT_TRUE(headSplit("   ").empty());
}

TEST(ParseCommand, DispatchesByWordCountThenKeyword) {
    struct Case {
        const char* line;
        std::optional<Command> want;
    };

    // Several rows sit at a limit. 4294967 ms is 4294967000 us and fits 32 bits, while 4294968 ms
    // would not. The "tapmod" codes 54 and 63 pass, 64 does not. "click" takes 100 but not 101,
    // and accepts any lower count down to INT64_MIN. "ocr 56 0 500" shows that four words alone do
    // not make a "hold".
    const Case kCases[] = {
        {"", std::nullopt},
        {"    ", std::nullopt},
        {"front", Front{}},
        {"selected", Selected{}},
        {"nudge", Nudge{}},
        {"Front", std::nullopt},
        {"front x", std::nullopt},
        {"activate 42", Activate{42}},
        {"activate -1", Activate{-1}},
        {"activate 2147483648", std::nullopt},
        {"waitmods 0", Waitmods{0}},
        {"waitmods -5", Waitmods{-5}},
        {"waitmods 1.5", std::nullopt},
        {"press 36 0", Press{36, 0}},
        {"  press   36  0  ", Press{36, 0}},
        {"press 36 0\t", std::nullopt},
        {"press 36", std::nullopt},
        {"press 70000 0", std::nullopt},
        {"press 36 -1", std::nullopt},
        {"press 56 1179648", Press{56, 1179648}},
        {"tapmod 56 131072", Tapmod{56, 131072}},
        {"tapmod 54 0", Tapmod{54, 0}},
        {"tapmod 63 0", Tapmod{63, 0}},
        {"tapmod 0 0", std::nullopt},
        {"tapmod 36 0", std::nullopt},
        {"tapmod 64 0", std::nullopt},
        {"click 100 200 2", Click{100, 200, 2}},
        {"click 100.5 1e2 -5", Click{100.5, 100, -5}},
        {"click a b 1", std::nullopt},
        {"click nan 0 1", std::nullopt},
        {"click 0 0 100", Click{0, 0, 100}},
        {"click 0 0 101", std::nullopt},
        {"click 0 0 9223372036854775807", std::nullopt},
        {"click 0 0 -9223372036854775808", Click{0, 0, INT64_MIN}},
        {"click 0x10 0x1p3 1", std::nullopt},
        {"drag 0x10 0 1 1", std::nullopt},
        {"hold 56 0 500", Hold{56, 0, 500}},
        {"hold 56 0 4294967", Hold{56, 0, 4294967}},
        {"hold 56 0 4294968", std::nullopt},
        {"hold 56 0 -1", std::nullopt},
        {"drag 1 2 3 4", Drag{1, 2, 3, 4}},
        {"drag 1 2 3 x", std::nullopt},
        {"drag 1 2 3", std::nullopt},
        {"ocr /tmp/a b c d.png", Ocr{"/tmp/a b c d.png"}},
        {"ocr 56 0 500", Ocr{"56 0 500"}},
        {"ocr  /tmp/x.png", Ocr{" /tmp/x.png"}},
        {"ocr", std::nullopt},
        {"ocr ", std::nullopt},
        {"OCR x", std::nullopt},
        {"unknown 1 2 3", std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parseCommand(c.line), c.want);
    }
}

// The members are built in this order: the sleeper is given the fake backend so as to log into the
// same list, and the runner refers to both.
struct Runner {
    FakeX11 x11;
    FakeSleeper sleeper{x11};
    std::vector<std::string> ocrPaths;
    CommandRunner runner{x11, sleeper, [this](const std::string& path) {
                             ocrPaths.push_back(path);
                             // Holds a line break and text outside ASCII, so the reply stays one
                             // line only because the text is encoded.
                             return std::string("你好\nПривет");
                         }};

    // Dereferences the parse result unchecked, so `line` has to be a well-formed command.
    std::string run(const char* line) { return runner.run(*parseCommand(line)); }
};

TEST(CommandRunner, KeyCommandsPostEventsWithTheirWaits) {
    Runner r;
    EXPECT_EQ(r.run("press 36 131072"), "pressed");
    EXPECT_EQ(r.run("tapmod 56 131072"), "pressed");
    EXPECT_EQ(r.run("hold 56 0 500"), "pressed");
    // "mod up" has flags 0 although its "mod down" had 131072, whereas "press" repeats its flags
    // on release. Only "press" waits again after the key-up.
    EXPECT_THAT(r.x11.calls(),
                ElementsAre("key down 36 131072", "wait 8", "key up 36 131072", "wait 8",
                            "mod down 56 131072", "wait 60", "mod up 56 0", //
                            "key down 56 0", "wait 500", "key up 56 0"));
}

TEST(CommandRunner, ClickRaisesTheClickStateAndClicksAtLeastOnce) {
    // Counts 0 and -5 give the same events as a single click. With 2, the click number rises from
    // 1 to 2 while the pointer is moved just once.
    const std::pair<const char*, std::vector<std::string>> kCases[] = {
        {"click 100 200 2",
         {"moved 100 200 0", "wait 50", "down 100 200 1", "wait 30", "up 100 200 1", "wait 30",
          "down 100 200 2", "wait 30", "up 100 200 2", "wait 30"}},
        {"click 100 200 0",
         {"moved 100 200 0", "wait 50", "down 100 200 1", "wait 30", "up 100 200 1", "wait 30"}},
        {"click 100 200 -5",
         {"moved 100 200 0", "wait 50", "down 100 200 1", "wait 30", "up 100 200 1", "wait 30"}},
    };
    for (const auto& [line, want] : kCases) {
        SCOPED_TRACE(line);
        Runner r;
        EXPECT_EQ(r.run(line), "pressed");
        EXPECT_EQ(r.x11.calls(), want);
    }
}

TEST(CommandRunner, DragMovesInTwentyStepsThenReleases) {
    Runner r;
    EXPECT_EQ(r.run("drag 0 0 40 20"), "pressed");
    const auto calls = r.x11.calls();
    // Four opening calls, then twenty steps of a move and a wait each, then the release, which has
    // no wait after it.
    ASSERT_EQ(calls.size(), 4u + 40u + 1u);
    EXPECT_THAT(
        std::vector(calls.begin(), calls.begin() + 6),
        ElementsAre("moved 0 0 0", "wait 80", "down 0 0 0", "wait 80", "dragged 2 1 0", "wait 20"));
    // Step k sits at index 4 + 2 * (k - 1), so step 20 is at 42. It already reaches the end point,
    // and the release repeats that position.
    EXPECT_EQ(calls[42], "dragged 40 20 0");
    EXPECT_EQ(calls.back(), "up 40 20 0");
}

TEST(CommandRunner, NudgeMovesOnePointAndBackOrNothingWithoutAPointer) {
    Runner r;
    r.x11.pointerAt = Point{10, 20};
    EXPECT_EQ(r.run("nudge"), "pressed");
    EXPECT_THAT(r.x11.calls(), ElementsAre("moved 11 20 0", "wait 20", "moved 10 20 0"));

    // Here no pointer position is set, so the command has nothing to move and still replies
    // "pressed".
    Runner none;
    EXPECT_EQ(none.run("nudge"), "pressed");
    EXPECT_TRUE(none.x11.calls().empty());
}

TEST(CommandRunner, WaitmodsPollsEveryTenMillisecondsUpToTheLimit) {
    struct Case {
        const char* line;
        std::deque<std::uint64_t> states;
        std::string want;
    };

    // Two held states before a free one make two waits, hence 20. In the row with limit 25 the key
    // has to be seen held at 0, 10 and 20, so the total passes the limit and ends at 30.
    const Case kCases[] = {
        {"waitmods 0", {kShiftFlag}, "mods:0"},
        {"waitmods -5", {kShiftFlag}, "mods:0"},
        {"waitmods 1000", {0}, "mods:0"},
        {"waitmods 1000", {kControlFlag, kCommandFlag, 0}, "mods:20"},
        {"waitmods 25", {kOptionFlag}, "mods:30"},
        // caps lock (0x10000) and function (0x800000) do not count as held
        {"waitmods 1000", {0x10000 | 0x800000}, "mods:0"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line);
        Runner r;
        r.x11.modifierStates = c.states;
        EXPECT_EQ(r.run(c.line), c.want);
    }
}

TEST(CommandRunner, FrontAndActivateReplyWithObservedValues) {
    struct Case {
        const char* line;
        std::deque<FrontApp> fronts;
        bool activatable;
        std::string want;
    };

    // With 7, 7, 42 in front, two checks fail and two waits of 20 make 40. If 42 never comes, the
    // count ends at 800 and the reply names 7. If the backend refuses to activate, no wait takes
    // place and the count is 0.
    const Case kCases[] = {
        {"front", {{}}, true, "front:0:"},
        {"front", {{77, "Editor", "editor"}}, true, "front:77:" + b64("Editor")},
        {"activate 42", {{42, "A", ""}}, true, "front:42:" + b64("0")},
        {"activate 42", {{7, "B", ""}, {7, "B", ""}, {42, "A", ""}}, true, "front:42:" + b64("40")},
        {"activate 42", {{7, "B", ""}}, true, "front:7:" + b64("800")},
        {"activate 999999", {{7, "B", ""}}, false, "front:7:" + b64("0")},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line);
        Runner r;
        r.x11.frontApps = c.fronts;
        r.x11.activatable = c.activatable;
        EXPECT_EQ(r.run(c.line), c.want);
    }
}

TEST(CommandRunner, ActivatePollsAtMostFortyTimes) {
    Runner r;
    r.x11.frontApps = {{7, "B", ""}};
    r.run("activate 42");
    const auto calls = r.x11.calls();
    // 40 waits of 20 ms are the 800 ms limit; one more or fewer would mean the poll ends at the
    // wrong total.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "wait 20"), 40);
}

TEST(CommandRunner, SelectedRetriesFiveTimesWhileEmpty) {
    Runner r;
    r.x11.frontApps = {{5, "Editor", ""}};
    // The fourth reading succeeds, so three waits are expected and the last two retries are not
    // used. The spaces around the text must come back untouched.
    r.x11.selections = {"", "", "", " picked "};
    EXPECT_EQ(r.run("selected"), "selected:" + b64(" picked ") + ":" + b64("Editor"));
    EXPECT_THAT(r.x11.calls(),
                ElementsAre("read", "wait 120", "read", "wait 120", "read", "wait 120", "read"));

    Runner empty;
    empty.x11.frontApps = {{5, "Editor", ""}};
    EXPECT_EQ(empty.run("selected"), "selected::" + b64("Editor"));
    EXPECT_EQ(empty.x11.calls().size(), 11u); // one reading, then five waits and readings

    // Without an application in front there is one reading and no wait, and both fields of the
    // reply are empty.
    Runner noFront;
    EXPECT_EQ(noFront.run("selected"), "selected::");
    EXPECT_THAT(noFront.x11.calls(), ElementsAre("read"));
}

// Input ended during the wait marked by `waitsBeforeEnd`: no later wait happens, repetitions
// and polls stop, and whatever was pressed comes up.
TEST(CommandRunner, EndOfInputCutsLongCommandsShort) {
    struct Case {
        const char* line;
        int waitsBeforeEnd;
        std::vector<std::string> want;
        std::string reply = "pressed";
    };

    // The two "click" rows differ in when the input ends. In the third wait the button is already
    // up and the loop stops. In the second it is still down, so the release must follow, though
    // without its wait. The "drag" row ends before its first step and still releases at the end
    // point. In "activate" the interrupted wait counts in full, so the reply says 20.
    const Case kCases[] = {
        {"hold 56 0 4294967", 1, {"key down 56 0", "wait 4294967", "key up 56 0"}},
        {"click 1 2 100",
         3,
         {"moved 1 2 0", "wait 50", "down 1 2 1", "wait 30", "up 1 2 1", "wait 30"}},
        {"click 1 2 100", 2, {"moved 1 2 0", "wait 50", "down 1 2 1", "wait 30", "up 1 2 1"}},
        {"drag 0 0 40 20", 2, {"moved 0 0 0", "wait 80", "down 0 0 0", "wait 80", "up 40 20 0"}},
        {"press 36 0", 1, {"key down 36 0", "wait 8", "key up 36 0"}},
        {"waitmods 1000000000", 2, {"wait 10", "wait 10"}, "mods:20"},
        {"activate 42", 1, {"activate 42", "wait 20"}, "front:7:" + b64("20")},
        {"selected", 1, {"read", "wait 120", "read"}, "selected::" + b64("B")},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line);
        Runner r;
        // Shift held and a foreign application in front make "waitmods" and "activate" go on
        // polling until the cut.
        r.x11.modifierStates = {kShiftFlag};
        r.x11.frontApps = {{7, "B", ""}};
        r.sleeper.endAfterWaits = c.waitsBeforeEnd;
        EXPECT_EQ(r.run(c.line), c.reply);
        EXPECT_EQ(r.x11.calls(), c.want);
    }
}

TEST(ThreadSleeper, CancelEndsWaitsInProgressAndToCome) {
    ThreadSleeper sleeper;
    const auto start = std::chrono::steady_clock::now();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sleeper.cancel();
    });
    // Two waits of a minute: the first is cut by the other thread after about 20 ms, the second
    // must return at once because the cancellation lasts. The five-second bound below leaves
    // plenty of room for a slow machine and still catches a wait that runs on.
    sleeper.sleepMs(60'000);
    sleeper.sleepMs(60'000);
    canceller.join();
    EXPECT_TRUE(sleeper.isCancelled());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(CommandRunner, OcrRepliesWithTheEncodedText) {
    Runner r;
    // The space in the path must reach the recogniser, which the recorded path confirms.
    EXPECT_EQ(r.run("ocr /tmp/a b.png"), "ocr:" + b64("你好\nПривет"));
    EXPECT_THAT(r.ocrPaths, ElementsAre("/tmp/a b.png"));
}

TEST(RunCommandLoop, RepliesToWellFormedLinesOnlyAndEndsAtEndOfInput) {
    FakeX11 x11;
    FakeSleeper sleeper(x11);
    CommandRunner runner(x11, sleeper, [](const std::string&) { return std::string(); });
    std::string written;
    LineWriter out([&](std::string_view line) { written.append(line); });

    // An empty line, one of spaces, a "press" short of a word and a "click" without numbers must
    // all stay silent. "front" ends in "\r\n", and the last line has no terminator at all; both
    // are answered.
    const std::string input = "\n   \npress 36\nfront\r\nclick a b 1\nwaitmods 0\nocr x.png";
    // The stream is opened for reading only, so nothing is written through the cast pointer.
    // `input` has to live until the stream is closed.
    std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    ASSERT_NE(in, nullptr);
    runCommandLoop(in, runner, out);
    std::fclose(in);
    EXPECT_EQ(written, "front:0:\nmods:0\nocr:\n");
}

// Input made of texts each repeated a number of times, produced as it is read, so that a huge
// line costs the test nothing.
class RepeatedInput {
public:
    // Every run needs a non-empty text and a count of at least one: `read` takes the remainder by
    // the text's length and leaves a run only when the position equals length times count.
    explicit RepeatedInput(std::vector<std::pair<std::string, std::size_t>> runs)
        : runs_(std::move(runs)) {}

    std::FILE* open() {
        // The stream keeps a pointer to this object, which must therefore outlive it and stay in
        // place. Only the read hook is set, as the loop neither writes nor seeks.
        return fopencookie(this, "r", {&RepeatedInput::read, nullptr, nullptr, nullptr});
    }

private:
    static ssize_t read(void* cookie, char* buffer, std::size_t size) {
        auto& self = *static_cast<RepeatedInput*>(cookie);
        std::size_t n = 0;
        while (n < size && self.run_ < self.runs_.size()) {
            const auto& [text, times] = self.runs_[self.run_];
            // `at_` counts through all repetitions of the run, and the remainder picks the
            // character: with the text "ab", position 5 gives "b". Nothing is ever stored
            // repeated.
            buffer[n++] = text[self.at_++ % text.size()];
            if (self.at_ == text.size() * times) {
                ++self.run_;
                self.at_ = 0;
            }
        }
        // Zero once the runs are used up, which stdio takes as the end of input.
        return static_cast<ssize_t>(n);
    }

    std::vector<std::pair<std::string, std::size_t>> runs_;
    // Index of the current run; with `at_` it keeps the place between calls, as stdio fetches the
    // input in pieces.
    std::size_t run_ = 0;
    std::size_t at_ = 0;
};

// The high-water mark of the process, in kilobytes on Linux. It does not go down when memory is
// freed, so a difference of two readings shows how far the peak has risen in between.
long peakResidentKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(RunCommandLoop, DropsOverLongLinesWithBoundedMemory) {
    // 64 times the longest line allowed, so holding it whole would stand out clearly in the peak.
    constexpr std::size_t kHuge = std::size_t{64} << 20;
    // The longest line, answered; one byte more, dropped though its words make a command; far
    // longer, dropped without ever being held whole; then a line that is answered.
    RepeatedInput input({{"front", 1},
                         {" ", kMaxCommandLine - 5},
                         {"\nfront", 1},
                         {" ", kMaxCommandLine - 4},
                         {"\n", 1},
                         {"x", kHuge},
                         {"\nnudge\n", 1}});
    std::FILE* in = input.open();
    ASSERT_NE(in, nullptr);

    FakeX11 x11;
    FakeSleeper sleeper(x11);
    // No recogniser is needed, since the input has no "ocr" line.
    CommandRunner runner(x11, sleeper, nullptr);
    std::string written;
    LineWriter out([&](std::string_view line) { written.append(line); });
    const long before = peakResidentKb();
    runCommandLoop(in, runner, out);
    std::fclose(in);
    // The first line is 5 + (limit - 5) bytes, exactly the limit, and gives "front:0:". The second
    // is 5 + (limit - 4), one byte over, and is silent, as is the huge one. "nudge" proves that
    // reading resumes cleanly at the next line.
    EXPECT_EQ(written, "front:0:\npressed\n");
    // The bound is 16384 KB, a quarter of the huge line: wide enough for the queue and the line
    // buffer at one limit each, too small for the whole line.
    EXPECT_LT(peakResidentKb() - before, static_cast<long>(kHuge / 1024 / 4));
}

} // namespace
} // namespace tavrin::agent
