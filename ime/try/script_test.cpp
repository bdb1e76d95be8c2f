#include "ime/try/script.h"

#include <gtest/gtest.h>

#include "ime/try/terminal.h"

namespace tavrin::ime::tryout {
namespace {

using Kind = ScriptEvent::Kind;
using namespace std::chrono_literals;

// Builds the whole expected event, so a comparison covers the key code, the flags and the typed
// characters together.
ScriptEvent keyDown(int code, std::uint32_t flags, std::string characters) {
    return ScriptEvent{Kind::Key, KeyEvent{kKeyDown, code, flags, std::move(characters)}, {}, {}};
}

TEST(Script, LinesBecomeEvents) {
    // Letter codes are positions on the keyboard, not ASCII, so `a` is 0. `shift+1` and `!` must
    // give the same event, as both name one key with Shift held. The rejected waits each fail for
    // their own reason: no number, a negative one, one above the limit of 3600, and a trailing
    // unit.
    const std::pair<std::string, std::optional<ScriptEvent>> kCases[] = {
        {"a", keyDown(0, 0, "a")},
        {"N", keyDown(45, flag::kShift, "N")},
        {"shift+a", keyDown(0, flag::kShift, "A")},
        {"shift+1", keyDown(18, flag::kShift, "!")},
        {"!", keyDown(18, flag::kShift, "!")},
        {"caps+a", keyDown(0, flag::kCapsLock, "A")},
        {"ctrl+a", keyDown(0, flag::kControl, "\x01")},
        {"alt+r", keyDown(key::kR, flag::kOption, "r")},
        {"caps+alt+r", keyDown(key::kR, flag::kOption | flag::kCapsLock, "R")},
        {"super+z", keyDown(6, flag::kCommand, "z")},
        {",", keyDown(43, 0, ",")},
        {"'", keyDown(39, 0, "'")},
        {"+", keyDown(24, flag::kShift, "+")},
        {"space", keyDown(key::kSpace, 0, " ")},
        {"shift+return", keyDown(key::kReturn, flag::kShift, "\r")},
        {"enter", keyDown(key::kKeypadEnter, 0, "\x03")},
        {"shift+tab", keyDown(key::kTab, flag::kShift, "\t")},
        {"grave", keyDown(key::kGrave, 0, "`")},
        {"pagedown", keyDown(key::kPageDown, 0, "\xEF\x9C\xAD")},
        {"type ni hao", ScriptEvent{Kind::Type, {}, "ni hao", {}}},
        {R"(type "a\nb")", ScriptEvent{Kind::Type, {}, "a\nb", {}}},
        {"clipboard Hello there", ScriptEvent{Kind::Clipboard, {}, "Hello there", {}}},
        {"clipboard", ScriptEvent{Kind::Clipboard, {}, "", {}}},
        {"activate org.example.chat", ScriptEvent{Kind::Activate, {}, "org.example.chat", {}}},
        {"deactivate", ScriptEvent{Kind::Deactivate, {}, {}, {}}},
        {"shift-tap", ScriptEvent{Kind::ShiftTap, {}, {}, {}}},
        {"wait 0.25", ScriptEvent{Kind::Wait, {}, {}, 250ms}},
        // Not events.
        {"wait", std::nullopt},
        {"wait -1", std::nullopt},
        {"wait 1e9", std::nullopt},
        {"wait 0.5s", std::nullopt},
        {"activate", std::nullopt},
        {"type", std::nullopt},
        {R"(type "unterminated)", std::nullopt},
        {"shift+", std::nullopt},
        {"hyper+a", std::nullopt},
        {"f13", std::nullopt},
        {"é", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [line, want] : kCases) {
        // Names the script line in a failure, which the loop would otherwise hide.
        SCOPED_TRACE(line);
        EXPECT_EQ(parseScriptLine(line), want);
    }
}

// A character outside the ANSI layout keeps its text but gets code -1. The line feed comes back as
// `\r`, because it is mapped to the Return key and takes that key's characters.
TEST(Script, CharactersNoKeyTypesComeWithoutAKeyCode) {
    EXPECT_EQ(keyEventForCharacter("д"), (KeyEvent{kKeyDown, -1, 0, "д"}));
    EXPECT_EQ(keyEventForCharacter("\n"), (KeyEvent{kKeyDown, key::kReturn, 0, "\r"}));
    EXPECT_EQ(keyEventForCharacter(" "), (KeyEvent{kKeyDown, key::kSpace, 0, " "}));
    EXPECT_EQ(keyEventForCharacter("Q"), (KeyEvent{kKeyDown, 12, flag::kShift, "Q"}));
}

TEST(TerminalInput, BytesBecomeKeys) {
    struct Case {
        std::string bytes;
        std::vector<std::string> specs; // "shift-tap" for the stand-in
        bool quit = false;
    };

    const Case kCases[] = {
        {"ni", {"n", "i"}},
        {"A\r\t\x7f", {"A", "return", "tab", "delete"}},
        {"\x1b[A\x1b[B\x1b[C\x1b[D", {"up", "down", "right", "left"}},
        {"\x1b[H\x1bOF\x1b[5~\x1b[6~", {"home", "end", "pageup", "pagedown"}},
        {"\x1bOQ\x1b[12~", {"shift-tap", "shift-tap"}},
        {"\x1b[Z", {"shift+tab"}},
        {"\x1br\x1b\r", {"alt+r", "alt+return"}},
        {"\x1b", {"escape"}},
        {"\x1b[3~x\x1b[99;5q", {"x"}},
        {"\x01", {"ctrl+a"}},
        {"a\x03"
         "b",
         {"a"},
         true},
        {"\x04", {}, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const TerminalInput got = decodeTerminalInput(c.bytes);
        std::vector<ScriptEvent> want;
        for (const std::string& spec : c.specs) {
            want.push_back(spec == "shift-tap" ? ScriptEvent{Kind::ShiftTap, {}, {}, {}}
                                               : *parseScriptLine(spec));
        }
        EXPECT_EQ(got.events, want);
        EXPECT_EQ(got.quit, c.quit);
    }
    const TerminalInput han = decodeTerminalInput("你a");
    ASSERT_EQ(han.events.size(), 2u);
    EXPECT_EQ(han.events[0].key, (KeyEvent{kKeyDown, -1, 0, "你"}));

    // A read that ends inside a character leaves its bytes for the next one.
    const std::string text = "a你😀";
    for (std::size_t cut = 1; cut < text.size(); ++cut) {
        SCOPED_TRACE(cut);
        const TerminalInput first = decodeTerminalInput(text.substr(0, cut));
        const TerminalInput second = decodeTerminalInput(first.unfinished + text.substr(cut));
        std::vector<std::string> typed;
        for (const auto* part : {&first, &second}) {
            for (const ScriptEvent& event : part->events) {
                typed.push_back(event.key.characters);
            }
        }
        EXPECT_EQ(typed, (std::vector<std::string>{"a", "你", "😀"}));
        EXPECT_EQ(second.unfinished, "");
    }
    // Broken bytes are not held back for ever: a lone continuation byte is a key of its own.
    EXPECT_EQ(decodeTerminalInput("\x80").unfinished, "");
}

} // namespace
} // namespace tavrin::ime::tryout
