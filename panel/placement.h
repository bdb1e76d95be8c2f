#pragma once

#include <string_view>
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
/// window's top left. On a screen of `scale` device pixels per point the gaps of 4 and 6 points
/// scale with it; everything else is in device pixels.
Point placePanel(Size size, const Rect& caret, const std::vector<Screen>& screens,
                 double scale = 1);

/// Device pixels per point for the X resource database `resources` (the RESOURCE_MANAGER
/// property): its Xft.dpi over 96, as toolkits scale their text, kept within 0.5..4; 1 when the
/// database sets no usable Xft.dpi.
double scaleForResources(std::string_view resources);

} // namespace tavrin::panel
