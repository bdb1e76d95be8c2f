#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "panel/geometry.h"

namespace tavrin::companion {

/// Recognised lines joined as their scripts want them: the line break between two lines of
/// Chinese (Han or full-width punctuation on both sides of it) is dropped, between others it
/// becomes a space, and after a hyphen at the end of a word it goes (the hyphen stays); a blank
/// line stays a paragraph break. Lines are trimmed.
std::string joinRecognizedLines(std::string_view text);

/// One monitor as the toolkit places windows on it: its geometry in the toolkit's units and its
/// device pixels per unit.
struct Monitor {
    panel::Rect logical;
    double scale = 1;
};

/// A part of a screen area to grab from one monitor, in that monitor's device pixels from its top
/// left.
struct MonitorGrab {
    size_t monitor = 0;
    panel::Rect pixels;

    bool operator==(const MonitorGrab&) const = default;
};

/// Smaller than this on a side (in the toolkit's units), a rectangle was a click, not an area.
inline constexpr double kMinAreaSide = 8;

/// The rectangle dragged from `from` to `to` (either corner first) cut into the parts that lie on
/// each monitor; nothing when it is too small or on no monitor.
std::vector<MonitorGrab> areaGrabs(panel::Point from, panel::Point to,
                                   const std::vector<Monitor>& monitors);

} // namespace tavrin::companion
