/*
 * Draws filled and outlined shapes and laid-out text onto a borrowed Cairo context. Each public
 * method that draws works between cairo_save() and cairo_restore(), so colour, line width and clip
 * do not leak into later drawing. The path is not part of what Cairo saves, so each also starts
 * with a new one, discarding any path the caller had begun.
 */
#include "panel/cairo_painter.h"

#include <algorithm>
#include <numbers>

#include <pango/pangocairo.h>

namespace tavrin::panel {
namespace {

void setColor(cairo_t* cr, Color c) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

} // namespace

void CairoPainter::roundedPath(const Rect& rect, double radius) {
    // Limiting the radius to half the shorter side keeps opposite corners from overlapping: a 100
    // by 20 rectangle with radius 16 gets 10 and so round ends. The sides must not be negative, or
    // the clamp bounds would be reversed.
    const double r = std::clamp(radius, 0.0, std::min(rect.width, rect.height) / 2);
    constexpr double kQuarter = std::numbers::pi / 2;
    cairo_new_sub_path(cr_);
    // With y pointing down, increasing angles run clockwise on screen, from the top right corner
    // round to the top left. cairo_arc() joins each arc to the last with a straight edge, and
    // closing the path adds the left one.
    cairo_arc(cr_, rect.maxX() - r, rect.minY() + r, r, -kQuarter, 0);
    cairo_arc(cr_, rect.maxX() - r, rect.maxY() - r, r, 0, kQuarter);
    cairo_arc(cr_, rect.minX() + r, rect.maxY() - r, r, kQuarter, 2 * kQuarter);
    cairo_arc(cr_, rect.minX() + r, rect.minY() + r, r, 2 * kQuarter, 3 * kQuarter);
    cairo_close_path(cr_);
}

void CairoPainter::fillRect(const Rect& rect, Color color) {
    if (rect.isEmpty()) {
        return;
    }
    cairo_save(cr_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, rect.x, rect.y, rect.width, rect.height);
    setColor(cr_, color);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

void CairoPainter::fillRoundedRect(const Rect& rect, double radius, Color color) {
    if (rect.isEmpty()) {
        return;
    }
    cairo_save(cr_);
    cairo_new_path(cr_);
    roundedPath(rect, radius);
    setColor(cr_, color);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

void CairoPainter::strokeRoundedRect(const Rect& rect, double radius, double lineWidth,
                                     Color color) {
    if (rect.isEmpty()) {
        return;
    }
    cairo_save(cr_);
    cairo_new_path(cr_);
    roundedPath(rect, radius);
    cairo_set_line_width(cr_, lineWidth);
    setColor(cr_, color);
    // The stroke is centred on the path, so half of lineWidth falls outside rect.
    cairo_stroke(cr_);
    cairo_restore(cr_);
}

void CairoPainter::drawText(const StyledText& text, Point topLeft) {
    cairo_save(cr_);
    cairo_new_path(cr_);
    cairo_move_to(cr_, topLeft.x, topLeft.y);
    pango_cairo_show_layout(cr_, measurer_.layout(text, -1, -1, false));
    cairo_restore(cr_);
}

void CairoPainter::drawText(const StyledText& text, const Rect& box, bool truncateLastLine) {
    if (box.isEmpty()) {
        return;
    }
    cairo_save(cr_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, box.x, box.y, box.width, box.height);
    // Cuts off text that exceeds the box. cairo_clip() also clears the path and with it the
    // current point, so the move to the text's origin has to follow it.
    cairo_clip(cr_);
    cairo_move_to(cr_, box.x, box.y);
    pango_cairo_show_layout(cr_, measurer_.layout(text, box.width, box.height, truncateLastLine));
    cairo_restore(cr_);
}

} // namespace tavrin::panel
