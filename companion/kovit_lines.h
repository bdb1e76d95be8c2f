#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::companion {

/// One line of `kovit`'s output, read. Which fields are set depends on `kind`; the others keep
/// their defaults, so that two readings of the same line compare equal.
struct KovitEvent {
    enum class Kind {
        Registered, ///< `name`: a hotkey was grabbed
        Failed,     ///< `name`, `status`: grabbing it failed (-1 without a display)
        Trusted,    ///< `trusted`: once after the arguments
        Ready,      ///< once after that
        Hotkey,     ///< `name`: a registered hotkey was pressed
        MouseDown,  ///< the left button went down (only with --watch-select)
        Selection,  ///< `x`, `y`, `text`: text selected with the mouse
        Pressed,    ///< reply to press, tapmod, hold, click, drag and nudge
        Front,      ///< `pid`, `text`: reply to front (application name) and to activate
                    ///< (milliseconds waited, in decimal)
        Selected,   ///< `text`, `appName`: reply to selected
        Mods,       ///< `milliseconds`: reply to waitmods
        Ocr,        ///< `text`: reply to ocr
    };

    Kind kind = Kind::Ready;
    std::string name;
    std::int64_t status = 0;
    bool trusted = false;
    std::int64_t x = 0;
    std::int64_t y = 0;
    int pid = 0;
    std::string text;
    std::string appName;
    std::int64_t milliseconds = 0;

    bool operator==(const KovitEvent&) const = default;
};

/// The event of one output line without its "\n"; nothing for a malformed line: bad Base64, a
/// number that is not decimal or does not fit, a missing or extra field, or a bare word that is
/// none of kovit's own words and none of `hotkeyNames`. kovit's own words ("ready", "pressed",
/// "mousedown") keep their meaning even when a hotkey has that name. Any thread.
std::optional<KovitEvent> parseKovitLine(std::string_view line,
                                         const std::vector<std::string>& hotkeyNames);

/// The reply kind of command line `command`, as kovit reads it; nothing when kovit would take it
/// as malformed and not answer it, or when it holds a line break and so would be two commands.
std::optional<KovitEvent::Kind> kovitReplyKind(std::string_view command);

/// Asks for the frontmost application.
inline constexpr std::string_view kKovitFront = "front";

/// Asks for the selected text and the frontmost application's name.
inline constexpr std::string_view kKovitSelected = "selected";

/// Ctrl+V: pastes in the focused application (V is macOS key code 9).
inline constexpr std::string_view kKovitPaste = "press 9 262144";

/// Presses and releases the key of macOS virtual key code `keyCode` with modifier `flags`.
std::string kovitPress(std::uint16_t keyCode, std::uint64_t flags);

/// Brings the application of process `pid` to the front.
std::string kovitActivate(int pid);

/// Waits up to `ms` milliseconds for the modifier keys to be let go.
std::string kovitWaitMods(int ms);

/// Recognises the text of the image at `path`; nothing when the path cannot be sent on one line
/// (empty, or holding a line break, which kovit would split or trim).
std::optional<std::string> kovitOcr(std::string_view path);

} // namespace tavrin::companion
