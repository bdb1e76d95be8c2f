#pragma once

#include <string>

#include "panel/geometry.h"
#include "panel/painter.h"
#include "panel/styled_text.h"
#include "panel/text_measurer.h"

namespace tavrin::panel {

/// The hint chip's content: one line of secondary text, e.g. the offer to swap a committed text
/// for another language. Main thread only.
class ChipView final : public View {
public:
    /// `measurer` must outlive the view.
    explicit ChipView(const TextMeasurer& measurer) : measurer_(measurer) {}

    /// The hint text; set it, then place the chip's window.
    std::string text;

    /// `text` in the chip's style: 12 points, regular, secondary label colour.
    StyledText attr() const;

    /// (ceil(width of attr) + 16, 22).
    Size measure() const;

    /// Draws `attr` with its top left at (8, 3); no background.
    void draw(Painter& painter, Size size) const override;

private:
    const TextMeasurer& measurer_;
};

} // namespace tavrin::panel
