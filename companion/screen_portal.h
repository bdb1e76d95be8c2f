#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::companion {

// The desktop portal's screenshot, without a bus: the Request object's path a caller can watch
// before it calls, a handle token, and what a Response says. Where there is no X display, an
// application cannot read the screen itself; the portal lets the user choose an area in the
// desktop's own interface and hands back a file.

/// Where the portal puts the Request object of a call that the connection named `uniqueName`
/// (":1.42") makes with `token`: "/org/freedesktop/portal/desktop/request/1_42/TOKEN". Empty when
/// `uniqueName` is not a unique bus name or `token` is not a valid object path element.
std::string portalRequestPath(std::string_view uniqueName, std::string_view token);

/// A handle token no other call of this process used and another process cannot guess: "ostrel",
/// a counter and random hex digits, only [A-Za-z0-9_]. Any thread.
std::string newPortalToken();

/// The local file a "file://" URI names: percent-decoded and absolute. Nothing for another scheme,
/// a host other than "localhost", a malformed escape, an escaped NUL, or a relative or empty path.
/// What follows the host is all path: one backend writes its path into the URI unescaped, so a
/// "?" or "#" there is a character of the file's name.
std::optional<std::string> localPathOfFileUri(std::string_view uri);

/// What a screenshot Request's Response came to.
struct PortalOutcome {
    enum class Kind { Picture, Cancelled, Failed };

    Kind kind = Kind::Failed;
    std::string path;   ///< the picture's local file, for Picture
    std::string reason; ///< why, for Failed: words for the log

    bool operator==(const PortalOutcome&) const = default;
};

/// The Response codes the portal sends.
inline constexpr uint32_t kPortalSuccess = 0;
inline constexpr uint32_t kPortalCancelled = 1;

/// The outcome of a Response with `response` and the results' "uri" (nothing when the results have
/// no string "uri"): a picture only for success with a local file URI; cancelled for 1, whatever
/// the results; Failed for anything else, the portal's own failure (2) included.
PortalOutcome screenshotOutcome(uint32_t response, std::optional<std::string_view> uri);

} // namespace tavrin::companion
