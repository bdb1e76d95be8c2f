#include "ime/shift_tap.h"

namespace tavrin::ime {

bool ShiftTap::flagsChanged(int keyCode, std::uint32_t flags, MainLoop::TimePoint now,
                            bool mouseButtonDown) {
    if (keyCode != key::kShiftLeft && keyCode != key::kShiftRight) {
        shiftUsed = true;
        return false;
    }
    if (flags & flag::kShift) {
        shiftDown = true;
        shiftAt = now;
        // Control, Option, Command, Fn and the like already held: a chord, not a tap.
        shiftUsed = (flags & 0xFFFC0000u) != 0;
        return false;
    }
    if (!shiftDown) {
        return false;
    }
    shiftDown = false;
    return !shiftUsed && now - shiftAt < kLimit && !mouseButtonDown;
}

} // namespace tavrin::ime
