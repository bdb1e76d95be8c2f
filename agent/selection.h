#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/command_loop.h"
#include "agent/event_line.h"
#include "agent/x11_backend.h"

namespace tavrin::agent {

/// A mouse-up farther than this from the mouse-down ends a drag.
inline constexpr double kDragThreshold = 6.0;

/// Longest reported selection, in user-perceived characters.
inline constexpr std::size_t kMaxSelectionLength = 2000;

/// Presses closer together than this, in time and in pixels, continue a multi-click; the X
/// server counts no clicks, so the agent does, with the usual desktop double-click settings.
inline constexpr std::chrono::milliseconds kMultiClickTime{400};
inline constexpr double kMultiClickDistance = 5.0;

/// Whether a mouse-up at `up` may have selected text: a drag beyond the threshold from `downAt`,
/// or a double or triple click.
bool isSelectionGesture(Point downAt, Point up, int clickCount);

/// Whether selections in `app` go unreported: no application, the agent's parent, or a window
/// class containing "easydict" in any letter case.
bool isExcludedApp(const FrontApp& app, std::int32_t selfPid);

/// The "selection:" line for a selection ending at `up` (top-left screen coordinates, truncated
/// toward zero), or nothing when the trimmed text is empty or too long.
std::optional<std::string> selectionLine(Point up, std::string_view text);

/// Counts the clicks of successive left-button presses. Main thread.
class ClickCounter {
public:
    /// The click number of a press at `at` at time `when`: 1, or one more than the previous
    /// press when it was close enough in time and place.
    int press(Point at, std::chrono::steady_clock::time_point when);

private:
    int count_ = 0;
    Point last_;
    std::chrono::steady_clock::time_point lastAt_;
};

/// The delayed report after a selection gesture: waits 120 ms, reads the selected text (once more
/// after 250 ms when empty) and writes its "selection:" line if there is one. Runs on its own
/// background thread.
void reportSelection(Point up, CommandRunner& reader, Sleeper& sleeper, LineWriter& out);

/// The gesture rule over left-button events: writes "mousedown" on each press and, after a drag
/// or multi-click outside the excluded applications, starts a delayed selection report on its
/// own thread. The objects passed in must outlive every report. Main thread.
class MouseMonitor {
public:
    MouseMonitor(X11Backend& backend, CommandRunner& reader, Sleeper& sleeper, LineWriter& out,
                 std::int32_t selfPid);

    void buttonDown(Point at, std::chrono::steady_clock::time_point when);

    /// Returns whether a report was started.
    bool buttonUp(Point at);

private:
    X11Backend& backend_;
    CommandRunner& reader_;
    Sleeper& sleeper_;
    LineWriter& out_;
    std::int32_t selfPid_;
    Point downAt_;
    int clickCount_ = 0;
    ClickCounter clicks_;
};

} // namespace tavrin::agent
