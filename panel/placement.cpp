#include "panel/placement.h"

#include <algorithm>

namespace tavrin::panel {
namespace {

constexpr double kCaretGap = 4;
constexpr double kCaretInset = 6; // puts the first candidate number 4 points right of the caret

Rect visibleFrameFor(const Rect& caret, const std::vector<Screen>& screens) {
    const Point origin{caret.x, caret.y};
    for (const Screen& s : screens) {
        if (s.frame.contains(origin)) {
            return s.visible;
        }
    }
    for (const Screen& s : screens) {
        if (s.primary) {
            return s.visible;
        }
    }
    return screens.empty() ? Rect{0, 0, 1440, 900} : screens.front().visible;
}

} // namespace

Point placePanel(Size size, const Rect& caret, const std::vector<Screen>& screens) {
    const Rect v = visibleFrameFor(caret, screens);
    double x = caret.minX() - kCaretInset;
    double y = caret.maxY() + kCaretGap;
    if (y + size.height > v.maxY()) {
        y = caret.minY() - kCaretGap - size.height;
    }
    x = std::max(x, v.minX());
    x = std::min(x, v.maxX() - size.width);
    // The top edge wins over the bottom one, as the left edge wins over the right one.
    y = std::min(y, v.maxY() - size.height);
    y = std::max(y, v.minY());
    return {x, y};
}

} // namespace tavrin::panel
