#pragma once

#include "panel/geometry.h"
#include "panel/painter.h"

namespace tavrin::panel {

/// Paints a floating window's background at `size`: with `translucent` (a compositor blends the
/// window) a translucent rounded rectangle of radius 8 with a 0.5-point separator-coloured border,
/// leaving the corners clear; otherwise an opaque rectangle with a 1-point border.
void paintWindowBackground(Painter& painter, Size size, bool translucent);

} // namespace tavrin::panel
