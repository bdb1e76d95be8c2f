/*
 * Checks the key tables and the first-character cut, then drives ShiftTap through timed key
 * sequences. The tests are table-driven, and SCOPED_TRACE names the failing row. The ShiftTap test
 * takes its time from a VirtualMainLoop that it advances by hand, so durations such as 500 ms are
 * exact and need no real waiting.
 */
#include "ime/key_event.h"

#include <gtest/gtest.h>

#include "common/virtual_main_loop.h"
#include "ime/shift_tap.h"

namespace tavrin::ime {
namespace {

using namespace std::chrono_literals;

TEST(KeyEvent, FirstScalarOfTheCharacters) {
    // The "\xFF" literal is split from "a" because a hex escape takes in the hex digits that
    // follow it, and 'a' is one. The last row is a three-byte lead with nothing after it: one byte
    // comes back.
    const std::pair<std::string, std::optional<std::string>> kCases[] = {
        {"", std::nullopt},
        {"a", "a"},
        {"ab", "a"},
        {"，x", "，"},
        {"😀!", "😀"},
        {"\xFF"
         "a",
         "\xFF"},
        {"\xE4", "\xE4"},
    };
    for (const auto& [characters, want] : kCases) {
        SCOPED_TRACE(characters);
        // The outer parentheses keep the macro from splitting its arguments at the commas inside
        // the braces.
        EXPECT_EQ((KeyEvent{kKeyDown, 0, 0, characters}.ch()), want);
    }
}

TEST(KeyEvent, PunctuationMap) {
    const std::pair<std::string, std::optional<std::string>> kCases[] = {
        {",", "，"},         {".", "。"},          {"?", "？"},        {"!", "！"},
        {";", "；"},         {":", "："},          {"\\", "、"},       {"(", "（"},
        {")", "）"},         {"\"", "“"},          {"~", "～"},        {"a", std::nullopt},
        {"'", std::nullopt}, {"，", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [typed, want] : kCases) {
        SCOPED_TRACE(typed);
        const auto got = punctuationFor(typed);
        // The view is copied into an optional string so that both sides have the same type.
        EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, want);
    }
}

TEST(KeyEvent, AnsiKeyCodesAndShiftedCharacters) {
    struct Case {
        char c;
        std::optional<int> code;
        char shifted;
    };

    // Tab and 0x7f have key codes of their own, yet give nullopt here: the lookup covers printable
    // characters and is not the inverse of charactersOfKey.
    const Case kCases[] = {
        {'a', 0, 'A'},
        {'A', 0, 'A'},
        {'r', key::kR, 'R'},
        {'1', 18, '!'},
        {'!', 18, '!'},
        {'\'', 39, '"'},
        {'`', key::kGrave, '~'},
        {' ', key::kSpace, ' '},
        {'\\', 42, '|'},
        {'\t', std::nullopt, '\t'},
        {'\x7f', std::nullopt, '\x7f'},
    };
    for (const auto& [c, code, shifted] : kCases) {
        SCOPED_TRACE(std::string(1, c));
        EXPECT_EQ(keyCodeForCharacter(c), code);
        EXPECT_EQ(shiftedCharacter(c), shifted);
    }
}

struct TapStep {
    int keyCode; // kKeyDown steps use -1
    std::uint32_t flags;
    std::chrono::milliseconds after; // time since the previous step
};

struct TapCase {
    std::string name;
    std::vector<TapStep> steps;
    // Passed with every flagsChanged step of the case, press and release alike.
    bool mouseDown;
    bool toggles; // on the last step
};

TEST(ShiftTap, OnlyAQuickCleanPressAndReleaseToggles) {
    const std::uint32_t kShift = flag::kShift;
    // The time limit is exclusive: 300 ms toggles, exactly 500 ms does not. The interrupted cases
    // release at 50 + 50 = 100 ms, well inside the limit, so the key or modifier in between is
    // what stops the toggle.
    const TapCase kCases[] = {
        {"tap in 0.3 s", {{56, kShift, 0ms}, {56, 0, 300ms}}, false, true},
        {"right shift", {{60, kShift, 0ms}, {60, 0, 100ms}}, false, true},
        {"held 0.6 s", {{56, kShift, 0ms}, {56, 0, 600ms}}, false, false},
        {"held exactly 0.5 s", {{56, kShift, 0ms}, {56, 0, 500ms}}, false, false},
        {"key typed while down",
         {{56, kShift, 0ms}, {-1, kShift, 50ms}, {56, 0, 50ms}},
         false,
         false},
        {"command already held",
         {{56, kShift | flag::kCommand, 0ms}, {56, 0, 100ms}},
         false,
         false},
        {"another modifier changed while down",
         {{56, kShift, 0ms}, {59, kShift | flag::kControl, 50ms}, {56, 0, 50ms}},
         false,
         false},
        {"caps lock is not a chord",
         {{56, kShift | flag::kCapsLock, 0ms}, {56, 0, 100ms}},
         false,
         true},
        {"mouse button down", {{56, kShift, 0ms}, {56, 0, 100ms}}, true, false},
        {"release without press", {{56, 0, 0ms}}, false, false},
        {"second release of one press",
         {{56, kShift, 0ms}, {56, 0, 100ms}, {56, 0, 10ms}},
         false,
         false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        VirtualMainLoop loop;
        // A new clock and detector for each case, so that a press left open in one cannot affect
        // the next.
        ShiftTap tap(loop.now());
        bool toggled = false;
        for (const auto& step : c.steps) {
            // Time moves before the event is delivered, since a step's delay counts from the step
            // before it.
            loop.advance(step.after);
            if (step.keyCode < 0) {
                tap.keyDown();
                // keyDown reports nothing, so the result of an earlier step is cleared rather than
                // carried over.
                toggled = false;
            } else {
                toggled = tap.flagsChanged(step.keyCode, step.flags, loop.now(), c.mouseDown);
            }
        }
        // Checked after the loop, so in the "second release" case the first release's result is
        // overwritten and not tested.
        EXPECT_EQ(toggled, c.toggles);
    }
}

} // namespace
} // namespace tavrin::ime
