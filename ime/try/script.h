#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/main_loop.h"
#include "ime/key_event.h"

namespace tavrin::ime::tryout {

/// One event of a try-out script, or of the terminal.
struct ScriptEvent {
    enum class Kind { Key, Type, ShiftTap, Wait, Clipboard, Activate, Deactivate };

    Kind kind = Kind::Key;
    KeyEvent key;              ///< Kind::Key
    std::string text;          ///< Kind::Type, Kind::Clipboard, Kind::Activate (the app id)
    MainLoop::Duration wait{}; ///< Kind::Wait

    bool operator==(const ScriptEvent&) const = default;
};

/// An event that carries text: Kind::Type, Kind::Clipboard or Kind::Activate.
ScriptEvent textEvent(ScriptEvent::Kind kind, std::string text);

/// The event of one script line: a key spec (see `keyEventFor`), "type TEXT", "shift-tap",
/// "wait SECONDS", "clipboard TEXT", "activate APP-ID" or "deactivate". TEXT is taken as it
/// stands, or as a JSON string when it starts with a double quote (for line feeds and the like).
/// nullopt for anything else.
std::optional<ScriptEvent> parseScriptLine(std::string_view line);

/// The key-down of a key spec: a key name — one printable ASCII character, or "space", "return",
/// "enter", "tab", "escape", "delete", "home", "end", "pageup", "pagedown", "left", "right", "up",
/// "down", "grave" — after any of the prefixes "shift+", "ctrl+", "alt+" (Option), "super+"
/// (Command) and "caps+" (Caps Lock). An uppercase letter or a shifted symbol implies Shift. The
/// characters are what the key types with those modifiers on an ANSI keyboard (Control gives the
/// control character of a letter, Option and Command change nothing). nullopt for an unknown
/// name.
std::optional<KeyEvent> keyEventFor(std::string_view spec);

/// The key-down that types the one character `ch` (UTF-8): its ANSI key with Shift where the
/// character needs it, or a key without a code (-1) for characters no key types.
KeyEvent keyEventForCharacter(const std::string& ch);

} // namespace tavrin::ime::tryout
