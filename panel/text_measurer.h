#pragma once

#include "panel/geometry.h"
#include "panel/styled_text.h"

namespace tavrin::panel {

struct LineBox {
    Size size;
    double baseline = 0;

    bool operator==(const LineBox&) const = default;
};

/// Measures styled text with the fonts it will be drawn with. Main thread only; never fails (an
/// empty text has zero width and the height of one line where the engine gives it one).
class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;

    /// The natural size of `text` laid out without a width limit (only its own line breaks), and
    /// the distance from its top to the baseline of its first line.
    virtual LineBox lineBox(const StyledText& text) const = 0;

    /// The size of lineBox().
    Size lineSize(const StyledText& text) const { return lineBox(text).size; }

    /// The bounding size of `text` wrapped at `width` from the top left, at most `maxHeight`
    /// tall. With `truncateLastLine`, only whole lines that fit are kept and the last one kept ends
    /// in an ellipsis when text was cut.
    virtual Size boxSize(const StyledText& text, double width, double maxHeight,
                         bool truncateLastLine) const = 0;
};

} // namespace tavrin::panel
