#include "panel/window_background.h"

#include "panel/palette.h"

namespace tavrin::panel {

void paintWindowBackground(Painter& painter, Size size, bool translucent) {
    const Rect all{0, 0, size.width, size.height};
    if (translucent) {
        constexpr double kRadius = 8, kBorder = 0.5;
        painter.fillRoundedRect(all, kRadius, palette::kMaterial);
        // The stroke is centred on its path: inset by half its width so all of it stays inside.
        painter.strokeRoundedRect(
            {kBorder / 2, kBorder / 2, size.width - kBorder, size.height - kBorder},
            kRadius - kBorder / 2, kBorder, palette::kSeparator);
        return;
    }
    // Without a compositor the window is a plain rectangle on top of whatever is below; a border
    // keeps it apart from a light window underneath.
    painter.fillRect(all, palette::kOpaqueMaterial);
    painter.strokeRoundedRect({0.5, 0.5, size.width - 1, size.height - 1}, 0, 1,
                              palette::kSeparator);
}

} // namespace tavrin::panel
