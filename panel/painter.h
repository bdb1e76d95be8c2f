#pragma once

#include "panel/geometry.h"
#include "panel/styled_text.h"

namespace tavrin::panel {

/// A 2D drawing layer in flipped coordinates (origin top left). Fills blend source-over. Main
/// thread only.
class Painter {
public:
    virtual ~Painter() = default;

    /// Fills `rect`; an empty rectangle paints nothing.
    virtual void fillRect(const Rect& rect, Color color) = 0;

    /// Fills `rect` with corners of `radius` (at most half its shorter side).
    virtual void fillRoundedRect(const Rect& rect, double radius, Color color) = 0;

    /// Strokes the outline of a rounded rectangle, the line centred on the rectangle's edge.
    virtual void strokeRoundedRect(const Rect& rect, double radius, double lineWidth,
                                   Color color) = 0;

    /// Draws `text` on its natural lines with the top left of its first line at `topLeft`.
    virtual void drawText(const StyledText& text, Point topLeft) = 0;

    /// Draws `text` wrapped within `box` from its top left, clipped to the box; with
    /// `truncateLastLine` the last line that fits ends in an ellipsis when text was cut.
    virtual void drawText(const StyledText& text, const Rect& box, bool truncateLastLine) = 0;
};

/// The content of a floating window: paints itself whole, every time, at the window's size.
class View {
public:
    virtual ~View() = default;

    /// Paints the content at `size` (the window's size). No background: the window's own shows
    /// through. Main thread only.
    virtual void draw(Painter& painter, Size size) const = 0;
};

} // namespace tavrin::panel
