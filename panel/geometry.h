#pragma once

#include <algorithm>

namespace tavrin::panel {

// Lengths are points; on X11 one point is one pixel. Panel coordinates have their origin at the
// top left with y growing downwards, and so do X11 screen coordinates.

struct Point {
    double x = 0;
    double y = 0;

    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;

    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }

    double minY() const { return y; }

    double maxX() const { return x + width; }

    double maxY() const { return y + height; }

    double midX() const { return x + width / 2; }

    bool isEmpty() const { return width <= 0 || height <= 0; }

    /// Half-open containment: a point on the right or bottom edge belongs to the next rectangle.
    bool contains(Point p) const { return p.x >= x && p.x < maxX() && p.y >= y && p.y < maxY(); }

    /// The common part of both rectangles; empty (zero size) when they do not overlap.
    Rect intersection(const Rect& o) const {
        const double l = std::max(x, o.x), t = std::max(y, o.y);
        const double r = std::min(maxX(), o.maxX()), b = std::min(maxY(), o.maxY());
        if (r <= l || b <= t) {
            return {};
        }
        return {l, t, r - l, b - t};
    }

    bool operator==(const Rect&) const = default;
};

} // namespace tavrin::panel
