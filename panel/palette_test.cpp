// Legibility of the panel's and the chip's texts: WCAG 2 contrast ratios of every text colour
// against what it is drawn on, computed from the palette as the pixels blend.
#include "panel/palette.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace tavrin::panel {
namespace {

// `top` blended over the opaque `bottom`.
Color over(Color top, Color bottom) {
    const auto mix = [&](double t, double b) { return t * top.a + b * (1 - top.a); };
    return {mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b), 1};
}

double luminance(Color c) {
    const auto linear = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

double contrast(Color text, Color background) {
    const double a = luminance(over(text, background)), b = luminance(background);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

constexpr Color kBlack{0, 0, 0, 1};
constexpr Color kWhiteDesk{1, 1, 1, 1};

// The window's background as seen: opaque without a compositor; with one, the translucent
// material over whatever lies behind it, from a white window to a black desktop.
const Color kBackgrounds[] = {palette::kOpaqueMaterial, over(palette::kMaterial, kWhiteDesk),
                              over(palette::kMaterial, kBlack)};

TEST(Palette, EveryTextReachesFourAndAHalfToOne) {
    const struct {
        const char* what;
        Color text;
        bool onAccent;
    } kTexts[] = {
        {"label: candidates, the translation", palette::kLabel, false},
        {"secondary: predictions, pending text, tone, header, chip", palette::kSecondaryLabel,
         false},
        {"tertiary: candidate numbers, inactive tags, page, row numbers", palette::kTertiaryLabel,
         false},
        {"error text", palette::kRed, false},
        {"highlighted word, current tag", palette::kWhite, true},
        {"highlighted number", palette::kHighlightedNumber, true},
    };

    for (const auto& t : kTexts) {
        SCOPED_TRACE(t.what);
        for (const Color& background : kBackgrounds) {
            const Color behind = t.onAccent ? palette::kAccent : background;
            const double ratio = contrast(t.text, behind);
            RecordProperty(t.what, std::to_string(ratio));
            EXPECT_GE(ratio, 4.5);
        }
    }
    // A reply's number on the tinted highlight of the vertical list.
    const Color tint =
        over(palette::kAccent.withAlpha(palette::kRowHighlightAlpha), palette::kOpaqueMaterial);
    EXPECT_GE(contrast(palette::kTertiaryLabel, tint), 4.5);
}

TEST(Palette, TheHierarchyHolds) {
    for (const Color& background : kBackgrounds) {
        const double label = contrast(palette::kLabel, background);
        const double secondary = contrast(palette::kSecondaryLabel, background);
        const double tertiary = contrast(palette::kTertiaryLabel, background);
        EXPECT_GT(label, secondary + 3);
        EXPECT_GT(secondary, tertiary + 0.75);
    }
    EXPECT_GT(contrast(palette::kWhite, palette::kAccent),
              contrast(palette::kHighlightedNumber, palette::kAccent));
}

} // namespace
} // namespace tavrin::panel
