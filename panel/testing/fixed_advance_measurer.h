#pragma once

#include "panel/text_measurer.h"

namespace tavrin::panel::testing {

/// A deterministic measurer for layout arithmetic: every code point advances `advance` × the
/// font size and a line is `lineHeight` × the largest font size on it (15-point text: 7.5 wide,
/// 18 high) with its baseline 0.75 × the first span's size below its top. Wraps at any character
/// (and at line feeds); truncation keeps the whole lines that fit, at least one.
class FixedAdvanceMeasurer final : public TextMeasurer {
public:
    explicit FixedAdvanceMeasurer(double advance = 0.5, double lineHeight = 1.2)
        : advance_(advance), lineHeight_(lineHeight) {}

    LineBox lineBox(const StyledText& text) const override;
    Size boxSize(const StyledText& text, double width, double maxHeight,
                 bool truncateLastLine) const override;

private:
    Size layout(const StyledText& text, double width, double maxHeight, bool truncate) const;

    double advance_;
    double lineHeight_;
};

} // namespace tavrin::panel::testing
