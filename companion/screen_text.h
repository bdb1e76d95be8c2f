#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/desktop_requests.h"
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
    std::size_t monitor = 0;
    panel::Rect pixels;

    bool operator==(const MonitorGrab&) const = default;
};

/// Smaller than this on a side (in the toolkit's units), a rectangle was a click, not an area.
inline constexpr double kMinAreaSide = 8;

/// The rectangle dragged from `from` to `to` (either corner first) cut into the parts that lie on
/// each monitor; nothing when it is too small or on no monitor.
std::vector<MonitorGrab> areaGrabs(panel::Point from, panel::Point to,
                                   const std::vector<Monitor>& monitors);

/// What the recognition of a picture came to.
struct PictureText {
    enum class Outcome {
        Text,          ///< `text` holds it
        Nothing,       ///< the recogniser found no text
        NotRecognized, ///< the recogniser failed or took too long
        NotSaved,      ///< the picture could not be written for the recogniser
    };
    Outcome outcome = Outcome::Nothing;
    /// Joined by script, Traditional Chinese in Simplified, cut to the selection's size.
    SelectedText text;
};

/// The ways of `recognizePicture`: each may be slow, and none is called on the GUI thread.
struct PictureReader {
    /// Writes the picture to the file at `path`; false when it could not.
    std::function<bool(const std::string& path)> save;
    /// The recognised lines of the picture file at `path`; nothing when the recogniser failed or
    /// gave up.
    std::function<std::optional<std::string>(const std::string& path)> recognize;
    /// Chinese in Simplified characters (the input unchanged when that cannot be done).
    std::function<std::string(const std::string& chinese)> toSimplified;
};

/// Recognises a picture through a file in a folder of its own, readable by this user alone (the
/// picture may show anything that was on the screen) and removed before this returns, whatever
/// happened. `tempRoot` holds that folder.
PictureText recognizePicture(const PictureReader& reader, const std::string& tempRoot);

/// What the user is told when a picture gave no text to show; empty for `Outcome::Text`.
std::string pictureTextNotice(PictureText::Outcome outcome);

} // namespace tavrin::companion
