/*
 * Checks the chip's size and drawing, first with a fixed-advance measurer for exact numbers, then
 * with Pango for real font widths.
 */
#include "panel/chip_view.h"

#include <cmath>

#include <gtest/gtest.h>

#include "panel/palette.h"
#include "panel/pango_measurer.h"
#include "panel/testing/fixed_advance_measurer.h"
#include "panel/testing/recording_painter.h"

namespace tavrin::panel {
namespace {

TEST(ChipView, Is22HighAnd16WiderThanItsTextRoundedUp) {
    const testing::FixedAdvanceMeasurer fixed(0.55);
    ChipView chip(fixed);
    chip.text = "⇥ 换成俄语"; // 6 characters of 6.6
    // At 12 points an advance of 0.55 is 6.6, so six characters make 39.6, rounded up to 40.
    EXPECT_EQ(chip.measure(), (Size{40 + 16, 22}));
    EXPECT_EQ(chip.attr(),
              styled("⇥ 换成俄语", {12, FontWeight::Regular, palette::kSecondaryLabel}));

    const PangoMeasurer pango;
    ChipView real(pango);
    real.text = "⇥ 换成English";
    const double width = pango.lineSize(real.attr()).width;
    // Makes sure real text was measured; a zero width would satisfy the size check below as well.
    EXPECT_GT(width, 40);
    EXPECT_EQ(real.measure(), (Size{std::ceil(width) + 16, 22}));

    testing::RecordingPainter painter;
    chip.draw(painter, chip.measure());
    ASSERT_EQ(painter.ops.size(), 1u);
    EXPECT_EQ(painter.ops[0].kind, testing::PaintOp::TextAt);
    // Text drawn at a point is recorded with no width or height.
    EXPECT_EQ(painter.ops[0].rect, (Rect{8, 3, 0, 0}));
}

} // namespace
} // namespace tavrin::panel
