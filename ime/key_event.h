#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::ime {

// Key events reach the controller as platform-neutral data: the hosts translate their own key
// events into the classic desktop virtual key codes and modifier bits below, so the dispatch reads
// the same whatever the keyboard source.

inline constexpr int kKeyDown = 10;
inline constexpr int kFlagsChanged = 12;

namespace key {
inline constexpr int kR = 15;
inline constexpr int kReturn = 36;
inline constexpr int kTab = 48;
inline constexpr int kSpace = 49;
inline constexpr int kGrave = 50;
inline constexpr int kDelete = 51;
inline constexpr int kEscape = 53;
inline constexpr int kShiftLeft = 56;
inline constexpr int kShiftRight = 60;
inline constexpr int kKeypadEnter = 76;
inline constexpr int kHome = 115;
inline constexpr int kPageUp = 116;
inline constexpr int kEnd = 119;
inline constexpr int kPageDown = 121;
inline constexpr int kLeft = 123;
inline constexpr int kRight = 124;
inline constexpr int kDown = 125;
inline constexpr int kUp = 126;
} // namespace key

namespace flag {
inline constexpr std::uint32_t kCapsLock = 0x10000;
inline constexpr std::uint32_t kShift = 0x20000;
inline constexpr std::uint32_t kControl = 0x40000;
inline constexpr std::uint32_t kOption = 0x80000;
inline constexpr std::uint32_t kCommand = 0x100000;
/// Bits 0–15 are device-dependent and never tested.
inline constexpr std::uint32_t kDeviceIndependent = 0xFFFF0000;
} // namespace flag

/// One key-down or flags-changed event.
struct KeyEvent {
    int type = kKeyDown;
    int keyCode = 0;
    std::uint32_t flags = 0;
    std::string characters; ///< what the key produces with the current modifiers; may be empty

    bool has(std::uint32_t bits) const { return (flags & bits) != 0; }

    /// The first Unicode scalar of `characters` as UTF-8; nullopt when `characters` is empty.
    std::optional<std::string> ch() const;

    bool operator==(const KeyEvent&) const = default;
};

/// What a key that types no printable character produces as its characters: "\r" for Return,
/// "\x03" for keypad Enter, "\t", "\x1b", "\x7f" for Delete, the private-use codes of the
/// desktop's function-key convention for Home, End, the page and arrow keys (Home U+F729, Left
/// U+F702, …), " " for Space; empty for every other key code.
std::string_view charactersOfKey(int keyCode);

/// The virtual key code of the ANSI-layout key that types the printable ASCII character `c`,
/// with or without Shift; nullopt for any other character.
std::optional<int> keyCodeForCharacter(char c);

/// What the ANSI-layout key of `c` types with Shift held ('a' → 'A', '1' → '!'); `c` itself when
/// Shift changes nothing or `c` is already shifted.
char shiftedCharacter(char c);

// What a key's character (`KeyEvent::ch`) is, for the dispatch.

bool isLower(std::string_view ch); ///< a–z
bool isUpper(std::string_view ch); ///< A–Z
bool isDigit(std::string_view ch); ///< 0–9

/// The first character of `text` is a letter of any script.
bool startsWithLetter(std::string_view text);

/// C0 and C1 controls and DEL: keys that are no named key may still produce them (a forward
/// Delete, an unflagged Control combination), and none of them belongs in a commit.
bool hasControlCharacter(std::string_view text);

/// The full-width text a punctuation key becomes inside a composition; nullopt for other keys.
std::optional<std::string_view> punctuationFor(std::string_view ch);

} // namespace tavrin::ime
