/*
 * Runs tables of carets, screens and resource texts through placePanel and scaleForResources, two
 * functions that depend on their arguments alone. Expected points are the panel's top left corner,
 * with y growing downwards.
 */
#include "panel/placement.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavrin::panel {
namespace {

TEST(PlacePanel, BelowAboveAndClampedToTheCaretsScreen) {
    // A 1920×1080 primary monitor with a 40-point dock at the bottom, and a 1280×1024 monitor to
    // its right.
    const Screen left{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true};
    const Screen right{{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, false};
    const std::vector<Screen> both = {left, right};
    const Size panel{224, 42};

    // A caret at (100, 100), 18 high, gives x = 100 - 6 = 94 and y = 100 + 18 + 4 = 122. At y 976
    // the panel ends at 998 + 42 = 1040, exactly the visible edge, and stays below. Near the right
    // edge x is held at 1920 - 224 = 1696.
    const struct {
        std::string name;
        Size size;
        Rect caret;
        std::vector<Screen> screens;
        Point want;
    } kCases[] = {
        {"4 below the caret, 6 left of it", panel, {100, 100, 2, 18}, both, {94, 122}},
        // 1022 + 42 would pass the dock at 1040: 4 above the caret instead.
        {"above at the bottom", panel, {100, 1000, 2, 18}, both, {94, 954}},
        {"just fits below", panel, {100, 976, 2, 18}, both, {94, 998}},
        {"20 from the right edge", panel, {1900, 100, 2, 18}, both, {1696, 122}},
        {"at the left edge", panel, {2, 100, 2, 18}, both, {0, 122}},
        {"on the second monitor", panel, {3190, 500, 2, 18}, both, {2976, 522}},
        {"the second monitor's left edge belongs to it",
         panel,
         {1920, 100, 2, 18},
         both,
         {1920, 122}},
        {"the right edge of the first stays on the first",
         panel,
         {1915, 100, 2, 18},
         both,
         {1696, 122}},
        {"outside every screen: the primary", panel, {5000, 5000, 2, 18}, both, {1696, 998}},
        {"outside every screen, primary listed second",
         panel,
         {-500, 100, 2, 18},
         {right, left},
         {0, 122}},
        {"no primary: the first",
         panel,
         {-500, 100, 2, 18},
         {{right.frame, right.visible, false}},
         {1920, 122}},
        {"no screens at all", panel, {2000, 100, 2, 18}, {}, {1216, 122}},
        // Larger than the visible frame: the right edge and the top edge stay inside.
        {"wider and taller than the screen", {2000, 1200}, {100, 100, 2, 18}, {left}, {-80, 0}},
        {"no room below or above", {224, 1030}, {100, 10, 2, 18}, {left}, {94, 0}},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // No scale is passed, so the default of 1 applies and the gaps are 4 and 6 pixels.
        EXPECT_EQ(placePanel(c.size, c.caret, c.screens), c.want);
    }
}

TEST(PlacePanel, GapsScaleWithTheScreen) {
    const std::vector<Screen> screen = {{{0, 0, 3840, 2160}, {0, 0, 3840, 2160}, true}};
    // 8 device pixels below the caret, 12 left of it; above: 8 above its top.
    EXPECT_EQ(placePanel({448, 76}, {200, 200, 2, 40}, screen, 2), (Point{188, 248}));
    // Below, the panel would end at 2100 + 40 + 8 + 76 = 2224, past 2160, so it goes above: 2100 -
    // 8 - 76 = 2016.
    EXPECT_EQ(placePanel({448, 76}, {200, 2100, 2, 40}, screen, 2), (Point{188, 2016}));
    // At 1.5 the gaps are 9 and 6 pixels: 200 - 9 = 191 and 200 + 30 + 6 = 236.
    EXPECT_EQ(placePanel({336, 57}, {200, 200, 2, 30}, screen, 1.5), (Point{191, 236}));
}

// The name has to start its line, so "XXft.dpi:" is not taken. 1000 / 96 is above 10 and is held
// at 4, and 30 / 96 is about 0.31 and is raised to 0.5.
TEST(ScaleForResources, XftDpiOver96) {
    const struct {
        const char* resources;
        double want;
    } kCases[] = {
        {"Xft.dpi:\t192\n", 2},
        {"Xcursor.size:\t48\nXft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 1.5},
        {"Xft.dpi: 120", 1.25},
        {"Xft.dpi:\t96\n", 1},
        {"", 1},
        {"Xft.hinting:\t1\n", 1},
        {"Xft.dpi:\tlots\n", 1},
        {"Xft.dpi:\t0\n", 1},
        {"Xft.dpi:\t-96\n", 1},
        {"Xft.dpi:\t1000\n", 4},
        {"Xft.dpi:\t30\n", 0.5},
        {"XXft.dpi:\t192\n", 1},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.resources);
        // Exact comparison works because the expected ratios, such as 120 / 96 = 1.25, have exact
        // binary values.
        EXPECT_EQ(scaleForResources(c.resources), c.want);
    }
}

} // namespace
} // namespace tavrin::panel
