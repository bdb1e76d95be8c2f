#pragma once

#include <string>
#include <vector>

#include "panel/painter.h"

namespace tavrin::panel::testing {

/// One call to a Painter.
struct PaintOp {
    enum Kind { FillRect, FillRoundedRect, StrokeRoundedRect, TextAt, TextIn };

    Kind kind = FillRect;
    Rect rect; ///< the filled or stroked rectangle, or the text box; for TextAt its top left
    double radius = 0;
    Color color; ///< the fill or stroke colour; for text the first span's colour
    StyledText text;
    bool truncate = false;

    bool operator==(const PaintOp&) const = default;
};

/// Records every call in order, for checks of what is painted where.
class RecordingPainter final : public Painter {
public:
    std::vector<PaintOp> ops;

    void fillRect(const Rect& rect, Color color) override;
    void fillRoundedRect(const Rect& rect, double radius, Color color) override;
    void strokeRoundedRect(const Rect& rect, double radius, double lineWidth, Color color) override;
    void drawText(const StyledText& text, Point topLeft) override;
    void drawText(const StyledText& text, const Rect& box, bool truncateLastLine) override;

    /// The recorded fills (plain and rounded), in order.
    std::vector<PaintOp> fills() const;

    /// The recorded texts, in order, as their plain strings.
    std::vector<std::string> texts() const;
};

} // namespace tavrin::panel::testing
