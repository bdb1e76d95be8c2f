/*
 * Checks both translations against fixed expectations, without an X server. The key cases sample
 * the table at scattered positions, so a lost or extra entry shows up as mismatches after it.
 */
#include "agent/x11/mac_keys.h"

#include <gtest/gtest.h>

// clang-format off
// Xlib's macros break GoogleTest's headers, so Xlib comes after them.
#include <X11/X.h>
#include <X11/keysym.h>

// clang-format on

namespace tavrin::agent::x11 {
namespace {

TEST(KeysymForMacKey, FollowsTheVirtualKeyCodeTable) {
    // Codes 52 and 63 are holes inside the table, 126 is its last entry, 127 the first code past
    // it and 4294967295 the largest possible argument.
    const std::pair<std::uint32_t, unsigned long> kCases[] = {
        {0, XK_a},
        {1, XK_s},
        {9, XK_v},
        {12, XK_q},
        {18, XK_1},
        {29, XK_0},
        {36, XK_Return},
        {40, XK_k},
        {48, XK_Tab},
        {49, XK_space},
        {51, XK_BackSpace},
        {52, 0},
        {53, XK_Escape},
        {55, XK_Super_L},
        {56, XK_Shift_L},
        {57, XK_Caps_Lock},
        {58, XK_Alt_L},
        {59, XK_Control_L},
        {63, 0},
        {76, XK_KP_Enter},
        {82, XK_KP_0},
        {92, XK_KP_9},
        {96, XK_F5},
        {111, XK_F12},
        {114, XK_Insert},
        {117, XK_Delete},
        {122, XK_F1},
        {123, XK_Left},
        {126, XK_Up},
        {127, 0},
        {4294967295u, 0},
    };
    for (const auto& [code, keysym] : kCases) {
        // Names the failing code, since EXPECT_EQ reports the same line for each case.
        SCOPED_TRACE(code);
        EXPECT_EQ(keysymForMacKey(code), keysym);
    }
}

TEST(CarbonToX, MapsEachModifierBit) {
    EXPECT_EQ(carbonToX(0), 0u);
    EXPECT_EQ(carbonToX(256), unsigned{Mod4Mask});
    EXPECT_EQ(carbonToX(512), unsigned{ShiftMask});
    EXPECT_EQ(carbonToX(2048), unsigned{Mod1Mask});
    EXPECT_EQ(carbonToX(4096), unsigned{ControlMask});
    // Bits 1 and 1024 have no mapping and must leave the result unchanged.
    EXPECT_EQ(carbonToX(256 | 512 | 2048 | 4096 | 1 | 1024),
              unsigned{Mod4Mask | ShiftMask | Mod1Mask | ControlMask});
}

} // namespace
} // namespace tavrin::agent::x11
