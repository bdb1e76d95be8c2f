/*
 * Lays out the hint chip around one styled text: measure() and draw() both take it from attr(), so
 * size and drawing agree.
 */
#include "panel/chip_view.h"

#include <cmath>

#include "panel/palette.h"

namespace tavrin::panel {

StyledText ChipView::attr() const {
    return styled(text, {12, FontWeight::Regular, palette::kSecondaryLabel});
}

Size ChipView::measure() const {
    // The 16 covers the 8 left of the text in draw() and 8 to its right.
    return {std::ceil(measurer_.lineSize(attr()).width) + 16, 22};
}

void ChipView::draw(Painter& painter, Size) const {
    painter.drawText(attr(), {8, 3});
}

} // namespace tavrin::panel
