#include "ime/fcitx5/key_mapping.h"

#include <array>
#include <utility>

#include <fcitx-utils/keysym.h>

#include "common/utf8.h"

namespace tavrin::ime::fcitx5 {

namespace {

struct ModifierKey {
    fcitx::KeySym sym;
    int code;
    std::uint32_t flag;
};

constexpr std::array<ModifierKey, 11> kModifierKeys{{
    {FcitxKey_Shift_L, key::kShiftLeft, flag::kShift},
    {FcitxKey_Shift_R, key::kShiftRight, flag::kShift},
    {FcitxKey_Control_L, 59, flag::kControl},
    {FcitxKey_Control_R, 62, flag::kControl},
    {FcitxKey_Alt_L, 58, flag::kOption},
    {FcitxKey_Alt_R, 61, flag::kOption},
    {FcitxKey_Meta_L, 58, flag::kOption},
    {FcitxKey_Meta_R, 61, flag::kOption},
    {FcitxKey_Super_L, 55, flag::kCommand},
    {FcitxKey_Super_R, 54, flag::kCommand},
    {FcitxKey_Caps_Lock, 57, flag::kCapsLock},
}};

// Forward Delete has no key of its own in the controller: inside a composition it takes a letter
// back like Backspace, and outside one the application gets the original key.
constexpr std::array<std::pair<fcitx::KeySym, int>, 19> kNamedKeys{{
    {FcitxKey_Return, key::kReturn},
    {FcitxKey_KP_Enter, key::kKeypadEnter},
    {FcitxKey_Tab, key::kTab},
    {FcitxKey_ISO_Left_Tab, key::kTab},
    {FcitxKey_space, key::kSpace},
    {FcitxKey_BackSpace, key::kDelete},
    {FcitxKey_Delete, key::kDelete},
    {FcitxKey_KP_Delete, key::kDelete},
    {FcitxKey_Escape, key::kEscape},
    {FcitxKey_Home, key::kHome},
    {FcitxKey_End, key::kEnd},
    {FcitxKey_Page_Up, key::kPageUp},
    {FcitxKey_Page_Down, key::kPageDown},
    {FcitxKey_Left, key::kLeft},
    {FcitxKey_Right, key::kRight},
    {FcitxKey_Up, key::kUp},
    {FcitxKey_Down, key::kDown},
    {FcitxKey_KP_Space, key::kSpace},
    {FcitxKey_KP_Tab, key::kTab},
}};

std::uint32_t flagsOf(fcitx::KeyStates states) {
    std::uint32_t flags = 0;
    if (states.test(fcitx::KeyState::Shift)) {
        flags |= flag::kShift;
    }
    if (states.test(fcitx::KeyState::CapsLock)) {
        flags |= flag::kCapsLock;
    }
    if (states.test(fcitx::KeyState::Ctrl)) {
        flags |= flag::kControl;
    }
    if (states.test(fcitx::KeyState::Alt) || states.test(fcitx::KeyState::Meta)) {
        flags |= flag::kOption;
    }
    if (states.test(fcitx::KeyState::Super) || states.test(fcitx::KeyState::Super2)) {
        flags |= flag::kCommand;
    }
    return flags;
}

} // namespace

std::optional<KeyEvent> controllerEvent(const fcitx::Key& key, bool isRelease) {
    const std::uint32_t flags = flagsOf(key.states());
    for (const ModifierKey& modifier : kModifierKeys) {
        if (key.sym() != modifier.sym) {
            continue;
        }
        // Caps Lock toggles on its press; the other modifiers hold while down.
        std::uint32_t after = flags;
        if (modifier.flag == flag::kCapsLock) {
            after = isRelease ? flags : flags ^ flag::kCapsLock;
        } else {
            after = isRelease ? flags & ~modifier.flag : flags | modifier.flag;
        }
        return KeyEvent{kFlagsChanged, modifier.code, after, ""};
    }
    if (isRelease) {
        return std::nullopt;
    }
    for (const auto& [sym, code] : kNamedKeys) {
        if (key.sym() == sym) {
            return KeyEvent{kKeyDown, code, flags, std::string(charactersOfKey(code))};
        }
    }
    std::string characters = fcitx::Key::keySymToUTF8(key.sym());
    // A Unicode keysym may name a surrogate or a code point past U+10FFFF, which fcitx5 encodes
    // as bytes that are no UTF-8: such a key has no character.
    if (!isValidUtf8(characters)) {
        characters.clear();
    }
    int code = -1;
    if (characters.size() == 1) {
        const char c = characters[0];
        code = keyCodeForCharacter(c).value_or(-1);
        // Control turns a letter into its control character, as terminals and desktops do.
        if ((flags & flag::kControl) && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
            characters = std::string(1, static_cast<char>(c & 0x1f));
        }
    }
    return KeyEvent{kKeyDown, code, flags, characters};
}

} // namespace tavrin::ime::fcitx5
