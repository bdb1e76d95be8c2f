#pragma once

#include <string>
#include <vector>

namespace tavrin::panel {

/// Straight (not premultiplied) RGBA, each channel 0..1.
struct Color {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;

    Color withAlpha(double alpha) const { return {r, g, b, alpha}; }

    bool operator==(const Color&) const = default;
};

enum class FontWeight { Regular, Semibold };

/// The system font at `size` points. The colour does not affect measurements.
struct TextStyle {
    double size = 13;
    FontWeight weight = FontWeight::Regular;
    Color color;

    bool operator==(const TextStyle&) const = default;
};

struct TextSpan {
    std::string text; ///< UTF-8
    TextStyle style;

    bool operator==(const TextSpan&) const = default;
};

/// An attributed text: spans drawn one after the other on the same lines.
using StyledText = std::vector<TextSpan>;

inline StyledText styled(std::string text, TextStyle style) {
    return {TextSpan{std::move(text), style}};
}

/// The concatenated text of all spans.
inline std::string plainText(const StyledText& text) {
    std::string out;
    for (const TextSpan& span : text) {
        out += span.text;
    }
    return out;
}

} // namespace tavrin::panel
