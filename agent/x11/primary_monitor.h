#pragma once

#include <memory>
#include <mutex>

#include "agent/x11_backend.h"

struct xcb_connection_t;

namespace tavrin::agent::x11 {

/// Where the primary monitor's top-left corner lies in the root window, which the agent's
/// coordinates are measured from. Read from RandR's monitors on a connection of its own, at
/// each use, so a monitor added, moved or made primary counts at once.
class PrimaryMonitor {
public:
    /// Nothing when the display cannot be opened. `displayName` null means $DISPLAY.
    static std::unique_ptr<PrimaryMonitor> open(const char* displayName);

    ~PrimaryMonitor();
    PrimaryMonitor(const PrimaryMonitor&) = delete;
    PrimaryMonitor& operator=(const PrimaryMonitor&) = delete;

    /// The root coordinates of the primary monitor's top-left corner; (0, 0) when no monitor is
    /// primary, the server has no RandR 1.5 or the connection has broken. Any thread.
    Point origin();

private:
    PrimaryMonitor(xcb_connection_t* c, bool hasMonitors);

    std::mutex lock_;
    xcb_connection_t* c_;
    bool hasMonitors_;
};

} // namespace tavrin::agent::x11
