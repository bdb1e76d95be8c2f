#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::companion {

/// A key combination as people write it in settings ("Ctrl+Alt+E", "super + shift + f2") made
/// into a `kovit` hotkey argument, NAME:KEYCODE:MASK: the key as a macOS virtual key code (ANSI
/// layout) and the modifiers as a Carbon mask (command → Super 256, shift 512, option → Alt 2048,
/// control 4096), which is what `kovit` takes on every platform.
struct HotkeySpec {
    std::string argument;
    /// Why the combination cannot be a hotkey; empty when `argument` is set.
    std::string problem;
};

/// The `kovit` argument for action `name` on `combination`. Modifier and key names are read in
/// any letter case, around "+" with or without spaces. A combination needs exactly one key and,
/// unless the key is a function key, Ctrl, Alt or Super: a global hotkey on a plain letter or on
/// Shift and a letter would take that character from every application. `name` must not hold ":"
/// or a line break, which would change the argument's meaning.
HotkeySpec hotkeySpecFor(std::string_view name, std::string_view combination);

} // namespace tavrin::companion
