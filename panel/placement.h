#pragma once

#include <vector>

#include "panel/geometry.h"

namespace tavrin::panel {

/// One monitor, in X11 root coordinates (origin top left, y down).
struct Screen {
    Rect frame;   ///< the whole monitor
    Rect visible; ///< the part not reserved by docks and panels
    bool primary = false;

    bool operator==(const Screen&) const = default;
};

/// Where a floating window of `size` goes for the caret rectangle `caret`: 4 points below the
/// caret, or 4 points above it when below would leave the visible frame, its left edge 6 points
/// left of the caret, clamped to the visible frame of the first screen that holds the caret's
/// origin (else the primary screen, else the first; (0, 0, 1440, 900) when there is none). A
/// window larger than that frame keeps its right edge and its top edge inside. Returns the
/// window's top left.
Point placePanel(Size size, const Rect& caret, const std::vector<Screen>& screens);

} // namespace tavrin::panel
