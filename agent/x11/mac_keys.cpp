/*
 * Translates macOS key codes and Carbon modifier masks into X keysyms and modifier bits. Both
 * functions depend on their argument alone and touch no display, so they need no lock.
 * registerHotkey uses the two together, while postKey needs only the key table. Both callers check
 * for a keysym of 0 before asking Xlib for a keycode.
 */
#include "agent/x11/mac_keys.h"

#include <iterator>

#include <X11/X.h>
#include <X11/keysym.h>

namespace tavrin::agent::x11 {

// The position in the table is the key code itself, so dropping one of the 0 entries would shift
// every later key: 52 is a hole, and 53 must stay XK_Escape.
unsigned long keysymForMacKey(std::uint32_t keyCode) {
    // Index = macOS virtual key code; 0 where the key has no X counterpart.
    static const unsigned long kKeysyms[] = {
        XK_a,
        XK_s,
        XK_d,
        XK_f,
        XK_h,
        XK_g,
        XK_z,
        XK_x, // 0-7
        XK_c,
        XK_v,
        XK_section,
        XK_b,
        XK_q,
        XK_w,
        XK_e,
        XK_r, // 8-15
        XK_y,
        XK_t,
        XK_1,
        XK_2,
        XK_3,
        XK_4,
        XK_6,
        XK_5, // 16-23
        XK_equal,
        XK_9,
        XK_7,
        XK_minus,
        XK_8,
        XK_0,
        XK_bracketright,
        XK_o, // 24-31
        XK_u,
        XK_bracketleft,
        XK_i,
        XK_p,
        XK_Return,
        XK_l,
        XK_j,
        XK_apostrophe, // 32-39
        XK_k,
        XK_semicolon,
        XK_backslash,
        XK_comma,
        XK_slash,
        XK_n,
        XK_m, // 40-46
        XK_period,
        XK_Tab,
        XK_space,
        XK_grave,
        XK_BackSpace,
        0,
        XK_Escape, // 47-53
        XK_Super_R,
        XK_Super_L,
        XK_Shift_L,
        XK_Caps_Lock,
        XK_Alt_L,
        XK_Control_L, // 54-59
        XK_Shift_R,
        XK_Alt_R,
        XK_Control_R,
        0,
        XK_F17,
        XK_KP_Decimal,
        0, // 60-66
        XK_KP_Multiply,
        0,
        XK_KP_Add,
        0,
        XK_Num_Lock,
        0,
        0,
        0,
        XK_KP_Divide, // 67-75
        XK_KP_Enter,
        0,
        XK_KP_Subtract,
        XK_F18,
        XK_F19,
        XK_KP_Equal,
        XK_KP_0, // 76-82
        XK_KP_1,
        XK_KP_2,
        XK_KP_3,
        XK_KP_4,
        XK_KP_5,
        XK_KP_6,
        XK_KP_7,
        XK_F20, // 83-90
        XK_KP_8,
        XK_KP_9,
        0,
        0,
        0,
        XK_F5,
        XK_F6,
        XK_F7,
        XK_F3,
        XK_F8,
        XK_F9, // 91-101
        0,
        XK_F11,
        0,
        XK_F13,
        XK_F16,
        XK_F14,
        0,
        XK_F10,
        0,
        XK_F12,
        0,
        XK_F15, // 102-113
        XK_Insert,
        XK_Home,
        XK_Prior,
        XK_Delete,
        XK_F4,
        XK_End,
        XK_F2,
        XK_Next, // 114-121
        XK_F1,
        XK_Left,
        XK_Right,
        XK_Down,
        XK_Up, // 122-126
    };
    // The table has 127 entries: 126 gives XK_Up, while 127 and above give 0 instead of reading
    // past the end.
    return keyCode < std::size(kKeysyms) ? kKeysyms[keyCode] : 0;
}

// Bits are tested one by one, so combinations add up: 768 (256 + 512) gives Mod4Mask | ShiftMask.
// heldModifiers pairs the same X bits with its own flags, so the two must change together.
unsigned carbonToX(std::uint32_t carbonMask) {
    unsigned mask = 0;
    if (carbonMask & 256) {
        mask |= Mod4Mask;
    }
    if (carbonMask & 512) {
        mask |= ShiftMask;
    }
    if (carbonMask & 2048) {
        mask |= Mod1Mask;
    }
    if (carbonMask & 4096) {
        mask |= ControlMask;
    }
    return mask;
}

} // namespace tavrin::agent::x11
