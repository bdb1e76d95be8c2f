/*
 * Runs controllerEvent() over two tables: keys written as fcitx5 key strings, whose whole event is
 * compared, and raw Unicode keysyms, where only the characters are. No state passes between rows,
 * so their order is free.
 */
#include "ime/fcitx5/key_mapping.h"

#include <gtest/gtest.h>

namespace tavrin::ime::fcitx5 {
namespace {

TEST(KeyMapping, KeysBecomeTheControllersEvents) {
    struct Case {
        // Names before the last plus are the modifiers held before the key: "Shift+Shift_L" is the
        // left Shift with Shift already down, as its release finds it.
        std::string key;
        bool release;
        std::optional<KeyEvent> want;
    };

    // For "Control+a" the code is looked up from the letter first, then 'a' (0x61) & 0x1f gives
    // "\x01". "Cyrillic_a" is two bytes in UTF-8, so no lookup is made and the code stays -1.
    const Case kCases[] = {
        {"a", false, KeyEvent{kKeyDown, 0, 0, "a"}},
        {"Shift+A", false, KeyEvent{kKeyDown, 0, flag::kShift, "A"}},
        {"Shift+exclam", false, KeyEvent{kKeyDown, 18, flag::kShift, "!"}},
        {"Alt+r", false, KeyEvent{kKeyDown, key::kR, flag::kOption, "r"}},
        {"Control+a", false, KeyEvent{kKeyDown, 0, flag::kControl, "\x01"}},
        {"Super+z", false, KeyEvent{kKeyDown, 6, flag::kCommand, "z"}},
        {"Return", false, KeyEvent{kKeyDown, key::kReturn, 0, "\r"}},
        {"Shift+Return", false, KeyEvent{kKeyDown, key::kReturn, flag::kShift, "\r"}},
        {"KP_Enter", false, KeyEvent{kKeyDown, key::kKeypadEnter, 0, "\x03"}},
        {"BackSpace", false, KeyEvent{kKeyDown, key::kDelete, 0, "\x7f"}},
        {"Delete", false, KeyEvent{kKeyDown, key::kDelete, 0, "\x7f"}},
        {"KP_Delete", false, KeyEvent{kKeyDown, key::kDelete, 0, "\x7f"}},
        {"Shift+ISO_Left_Tab", false, KeyEvent{kKeyDown, key::kTab, flag::kShift, "\t"}},
        {"grave", false, KeyEvent{kKeyDown, key::kGrave, 0, "`"}},
        {"Page_Down", false, KeyEvent{kKeyDown, key::kPageDown, 0, "\uF72D"}},
        {"Cyrillic_a", false, KeyEvent{kKeyDown, -1, 0, "а"}},
        // Modifiers: the flags after the change.
        {"Shift_L", false, KeyEvent{kFlagsChanged, key::kShiftLeft, flag::kShift, ""}},
        {"Shift+Shift_L", true, KeyEvent{kFlagsChanged, key::kShiftLeft, 0, ""}},
        {"Shift_R", false, KeyEvent{kFlagsChanged, key::kShiftRight, flag::kShift, ""}},
        {"Shift+Super_L", false, KeyEvent{kFlagsChanged, 55, flag::kShift | flag::kCommand, ""}},
        // Releases of other keys are not the controller's.
        {"a", true, std::nullopt},
        {"Return", true, std::nullopt},
    };
    for (const Case& c : kCases) {
        // A failed EXPECT_EQ lets the loop go on, so the trace tells which key failed.
        SCOPED_TRACE(c.key);
        EXPECT_EQ(controllerEvent(fcitx::Key(c.key), c.release), c.want);
    }
    // Unicode keysyms (0x1000000 + the code point): a surrogate or a code point past U+10FFFF
    // carries no character.
    const std::pair<std::uint32_t, std::string> kUnicode[] = {
        {0x101F600, "\U0001F600"}, {0x100D800, ""}, {0x100DFFF, ""},
        {0x1110000, ""},           {0x1FFFFFF, ""},
    };
    for (const auto& [sym, characters] : kUnicode) {
        SCOPED_TRACE(sym);
        const auto event = controllerEvent(fcitx::Key(static_cast<fcitx::KeySym>(sym)), false);
        // Must stop the test here: the next line dereferences the optional. A key without a
        // character still yields a key-down, not nullopt.
        ASSERT_TRUE(event);
        EXPECT_EQ(event->characters, characters);
    }
}

} // namespace
} // namespace tavrin::ime::fcitx5
