#pragma once

#include <chrono>
#include <cstdint>

#include "common/main_loop.h"
#include "ime/key_event.h"

namespace tavrin::ime {

/// Detects a shift tap: Shift pressed with no other modifier held, nothing else typed or changed
/// while it is down, released within half a second with no mouse button down. One per
/// controller.
class ShiftTap {
public:
    static constexpr auto kLimit = std::chrono::milliseconds(500);

    explicit ShiftTap(MainLoop::TimePoint created) : shiftAt(created) {}

    /// A flags-changed event; true when it completes a tap.
    bool flagsChanged(int keyCode, std::uint32_t flags, MainLoop::TimePoint now,
                      bool mouseButtonDown);

    /// A key-down: spoils a tap in progress.
    void keyDown() {
        if (shiftDown) {
            shiftUsed = true;
        }
    }

    bool shiftDown = false;
    bool shiftUsed = false;
    MainLoop::TimePoint shiftAt;
};

} // namespace tavrin::ime
