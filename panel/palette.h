#pragma once

#include "panel/styled_text.h"

namespace tavrin::panel::palette {

// The light palette of both floating windows, modelled on the desktop's semantic colours. Every
// colour the panel and the chip use is defined here and nowhere else.

// On Linux no vibrant material lifts the dimmer texts off the background, so each step of the
// hierarchy is as light as it can be while every text keeps a contrast of at least 4.5:1
// (WCAG AA) on the window, and white keeps it on the accent: label about 14:1, secondary 6:1,
// tertiary 5:1.
inline constexpr Color kLabel{0, 0, 0, 0.85};
inline constexpr Color kSecondaryLabel{0, 0, 0, 0.62};
inline constexpr Color kTertiaryLabel{0, 0, 0, 0.57};
inline constexpr Color kSeparator{0, 0, 0, 0.1};
inline constexpr Color kAccent{0, 102 / 255.0, 204 / 255.0, 1};
inline constexpr Color kRed{215 / 255.0, 0, 21 / 255.0, 1};
inline constexpr Color kWhite{1, 1, 1, 1};
/// The number of the highlighted candidate, on the accent: a step below its white word.
inline constexpr Color kHighlightedNumber{1, 1, 1, 0.9};

/// The window background: translucent with rounded corners when a compositor blends it, opaque
/// when nothing would.
inline constexpr Color kMaterial{246 / 255.0, 246 / 255.0, 246 / 255.0, 0.96};
inline constexpr Color kOpaqueMaterial{246 / 255.0, 246 / 255.0, 246 / 255.0, 1};

/// The highlight behind the chosen reply of the vertical list.
inline constexpr double kRowHighlightAlpha = 0.18;

} // namespace tavrin::panel::palette
