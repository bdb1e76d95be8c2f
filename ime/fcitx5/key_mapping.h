#pragma once

#include <optional>

#include <fcitx-utils/key.h>

#include "ime/key_event.h"

namespace tavrin::ime::fcitx5 {

/// The controller's event for a key as the keyboard produced it (fcitx5's raw key: the keysym
/// after the layout and Shift, and the modifier state before the key): a flags-changed event for
/// the press or release of a modifier key, with the modifiers that hold after it; a key-down for
/// any other press, with the desktop key code (-1 when no key of the ANSI layout types it), the
/// modifier flags and the characters it types. nullopt for the release of any other key, which
/// the controller never sees.
std::optional<KeyEvent> controllerEvent(const fcitx::Key& key, bool isRelease);

} // namespace tavrin::ime::fcitx5
