#pragma once

#include "panel/styled_text.h"

namespace tavrin::panel::palette {

// The light palette of both floating windows, modelled on the desktop's semantic colours. Every
// colour the panel and the chip use is defined here and nowhere else.

inline constexpr Color kLabel{0, 0, 0, 0.85};
inline constexpr Color kSecondaryLabel{0, 0, 0, 0.5};
inline constexpr Color kTertiaryLabel{0, 0, 0, 0.26};
inline constexpr Color kSeparator{0, 0, 0, 0.1};
inline constexpr Color kAccent{0, 122 / 255.0, 1, 1};
inline constexpr Color kRed{1, 59 / 255.0, 48 / 255.0, 1};
inline constexpr Color kWhite{1, 1, 1, 1};

/// The window background: translucent with rounded corners when a compositor blends it, opaque
/// when nothing would.
inline constexpr Color kMaterial{246 / 255.0, 246 / 255.0, 246 / 255.0, 0.96};
inline constexpr Color kOpaqueMaterial{246 / 255.0, 246 / 255.0, 246 / 255.0, 1};

/// The highlight behind the chosen reply of the vertical list.
inline constexpr double kRowHighlightAlpha = 0.18;

} // namespace tavrin::panel::palette
