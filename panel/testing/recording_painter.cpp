/*
 * Turns each paint call into a PaintOp appended to the public `ops`, so a test can compare what
 * was drawn and in which order. Nothing is drawn, and the two query methods filter the list
 * without changing it.
 */
#include "panel/testing/recording_painter.h"

namespace tavrin::panel::testing {

void RecordingPainter::fillRect(const Rect& rect, Color color) {
    ops.push_back({PaintOp::FillRect, rect, 0, color, {}, false});
}

void RecordingPainter::fillRoundedRect(const Rect& rect, double radius, Color color) {
    ops.push_back({PaintOp::FillRoundedRect, rect, radius, color, {}, false});
}

// The line width is not recorded, so two strokes that differ only in it compare equal.
void RecordingPainter::strokeRoundedRect(const Rect& rect, double radius, double, Color color) {
    ops.push_back({PaintOp::StrokeRoundedRect, rect, radius, color, {}, false});
}

void RecordingPainter::drawText(const StyledText& text, Point topLeft) {
    // An empty text has no first span and is recorded with the default colour, opaque black.
    const Color color = text.empty() ? Color{} : text.front().style.color;
    ops.push_back({PaintOp::TextAt, {topLeft.x, topLeft.y, 0, 0}, 0, color, text, false});
}

void RecordingPainter::drawText(const StyledText& text, const Rect& box, bool truncateLastLine) {
    const Color color = text.empty() ? Color{} : text.front().style.color;
    ops.push_back({PaintOp::TextIn, box, 0, color, text, truncateLastLine});
}

// Returns copies with strokes left out; comparing them with texts in paint order needs `ops`
// itself.
std::vector<PaintOp> RecordingPainter::fills() const {
    std::vector<PaintOp> out;
    for (const PaintOp& op : ops) {
        if (op.kind == PaintOp::FillRect || op.kind == PaintOp::FillRoundedRect) {
            out.push_back(op);
        }
    }
    return out;
}

// Covers both drawText overloads. The spans of one call are joined into one string.
std::vector<std::string> RecordingPainter::texts() const {
    std::vector<std::string> out;
    for (const PaintOp& op : ops) {
        if (op.kind == PaintOp::TextAt || op.kind == PaintOp::TextIn) {
            out.push_back(plainText(op.text));
        }
    }
    return out;
}

} // namespace tavrin::panel::testing
