#include "panel/placement.h"

#include <algorithm>
#include <locale>
#include <sstream>
#include <string>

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

Point placePanel(Size size, const Rect& caret, const std::vector<Screen>& screens, double scale) {
    const Rect v = visibleFrameFor(caret, screens);
    double x = caret.minX() - kCaretInset * scale;
    double y = caret.maxY() + kCaretGap * scale;
    if (y + size.height > v.maxY()) {
        y = caret.minY() - kCaretGap * scale - size.height;
    }
    x = std::max(x, v.minX());
    x = std::min(x, v.maxX() - size.width);
    // The top edge wins over the bottom one, as the left edge wins over the right one.
    y = std::min(y, v.maxY() - size.height);
    y = std::max(y, v.minY());
    return {x, y};
}

double scaleForResources(std::string_view resources) {
    constexpr std::string_view kName = "Xft.dpi:";
    std::size_t at = 0;
    while (at < resources.size()) {
        const std::size_t end = std::min(resources.find('\n', at), resources.size());
        const std::string_view line = resources.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(kName)) {
            continue;
        }
        // The C locale's number format whatever the process's locale: resources are written so.
        std::istringstream in{std::string(line.substr(kName.size()))};
        in.imbue(std::locale::classic());
        double dpi = 0;
        if (!(in >> dpi) || !(dpi > 0)) {
            return 1;
        }
        return std::clamp(dpi / 96, 0.5, 4.0);
    }
    return 1;
}

} // namespace tavrin::panel
