/*
 * Measures text by arithmetic alone, without fonts, so that layout tests can predict exact sizes.
 * Both public methods go through layout(), which first breaks the spans into lines and then adds
 * up the lines that count; lineBox() passes unlimited bounds, boxSize() the caller's. Nothing is
 * kept between calls.
 */
#include "panel/testing/fixed_advance_measurer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace tavrin::panel::testing {
namespace {

struct Line {
    double width = 0;
    double height = 0;
};

// UTF-8 bytes of the form 10xxxxxx continue a code point; skipping them makes "中", three bytes,
// advance once.
bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

} // namespace

Size FixedAdvanceMeasurer::layout(const StyledText& text, double width, double maxHeight,
                                  bool truncate) const {
    std::vector<Line> lines(1);
    double lastSize = 0;
    for (const TextSpan& span : text) {
        const double size = span.style.size;
        lastSize = size;
        for (const unsigned char byte : span.text) {
            if (isContinuation(byte)) {
                continue;
            }
            if (byte == '\n') {
                lines.back().height = std::max(lines.back().height, lineHeight_ * size);
                lines.emplace_back();
                continue;
            }
            const double step = advance_ * size;
            // A line takes at least one character however narrow the box, so no empty lines arise
            // from wrapping. With 15-point text and width 20, two characters reach 15 and the
            // third would reach 22.5, so it wraps.
            if (lines.back().width > 0 && lines.back().width + step > width) {
                lines.emplace_back();
            }
            lines.back().width += step;
            lines.back().height = std::max(lines.back().height, lineHeight_ * size);
        }
    }
    for (Line& line : lines) {
        // Gives a height to the line opened by a final line feed: "a\n" at 15 points measures 36,
        // not 18.
        line.height = std::max(line.height, lineHeight_ * lastSize);
    }
    Size size;
    for (const Line& line : lines) {
        // Three 18-high lines in a height of 40 give 36 when truncating, since the third would
        // reach 54; otherwise the sum of 54 is cut to 40 below.
        if (truncate && size.height > 0 && size.height + line.height > maxHeight) {
            break;
        }
        size.width = std::max(size.width, line.width);
        size.height += line.height;
    }
    size.height = std::min(size.height, maxHeight);
    return size;
}

LineBox FixedAdvanceMeasurer::lineBox(const StyledText& text) const {
    // An infinite width never wraps, but line feeds still start new lines.
    constexpr double kUnlimited = std::numeric_limits<double>::infinity();
    return {layout(text, kUnlimited, kUnlimited, false),
            text.empty() ? 0 : 0.75 * text.front().style.size};
}

Size FixedAdvanceMeasurer::boxSize(const StyledText& text, double width, double maxHeight,
                                   bool truncateLastLine) const {
    return layout(text, width, maxHeight, truncateLastLine);
}

} // namespace tavrin::panel::testing
