#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/event_line.h"
#include "agent/x11_backend.h"

namespace tavrin::agent {

/// The line split at every space (U+0020 only) with empty pieces dropped.
std::vector<std::string_view> words(std::string_view line);

/// The first word and, when not empty, the rest of the line after the one space that ends it,
/// verbatim. Empty for a line of spaces.
std::vector<std::string_view> headSplit(std::string_view line);

/// Longest "hold": its microseconds must fit 32 bits.
inline constexpr std::uint32_t kMaxHoldMs = 4294967;

/// Longest command line in bytes, without its terminator.
inline constexpr std::size_t kMaxCommandLine = std::size_t{1} << 20;

/// Most clicks of one "click": beyond a triple click they only repeat, and 100 of them already
/// take six seconds.
inline constexpr std::int64_t kMaxClickCount = 100;

struct Front {
    bool operator==(const Front&) const = default;
};

struct Selected {
    bool operator==(const Selected&) const = default;
};

struct Nudge {
    bool operator==(const Nudge&) const = default;
};

struct Activate {
    std::int32_t pid = 0;
    bool operator==(const Activate&) const = default;
};

struct Waitmods {
    std::int64_t limit = 0;
    bool operator==(const Waitmods&) const = default;
};

struct Press {
    std::uint16_t keyCode = 0;
    std::uint64_t flags = 0;
    bool operator==(const Press&) const = default;
};

struct Tapmod {
    std::uint16_t keyCode = 0;
    std::uint64_t flags = 0;
    bool operator==(const Tapmod&) const = default;
};

struct Click {
    double x = 0;
    double y = 0;
    std::int64_t count = 0;
    bool operator==(const Click&) const = default;
};

struct Hold {
    std::uint16_t keyCode = 0;
    std::uint64_t flags = 0;
    std::uint32_t ms = 0;
    bool operator==(const Hold&) const = default;
};

struct Drag {
    double x1 = 0;
    double y1 = 0;
    double x2 = 0;
    double y2 = 0;
    bool operator==(const Drag&) const = default;
};

struct Ocr {
    std::string path;
    bool operator==(const Ocr&) const = default;
};

using Command =
    std::variant<Front, Selected, Nudge, Activate, Waitmods, Press, Tapmod, Click, Hold, Drag, Ocr>;

/// The command of one input line, or nothing for a malformed or unknown one. Dispatch is by word
/// count, then keyword; "hold" only when the line is not a valid "click", "ocr" only when nothing
/// else matched. A "hold" longer than `kMaxHoldMs` and a "click" of more than `kMaxClickCount`
/// clicks are malformed.
std::optional<Command> parseCommand(std::string_view line);

/// Recognises the text of the image at a path; empty on any failure.
using OcrFunction = std::function<std::string(const std::string& path)>;

/// Carries out commands against a backend and gives their reply lines.
class CommandRunner {
public:
    CommandRunner(X11Backend& backend, Sleeper& sleeper, OcrFunction ocr);

    /// Runs `command` with its waits and returns the reply line. Once waiting has been called
    /// off, a command ends early: no further waits, clicks or polls, but every key or button it
    /// pressed is released. Command-loop thread.
    std::string run(const Command& command);

    /// Calls off all waits, present and future, when nobody waits for replies any longer. Any
    /// thread.
    void stopWaiting();

    /// The selected text: one reading, then up to five more 120 ms apart while it stays empty and
    /// an application has the focus. Untrimmed. Any thread.
    std::string selectedText();

private:
    std::string front();
    std::string activate(std::int32_t pid);
    std::string waitmods(std::int64_t limit);

    X11Backend& backend_;
    Sleeper& sleeper_;
    OcrFunction ocr_;
};

/// Reads command lines from `in` until end of input, running each and writing its reply with
/// `out`. Malformed lines, and lines longer than `kMaxCommandLine`, are skipped without output;
/// memory stays bounded however long a line is. Input is read on while a command runs, so
/// that its end calls off the waits at once (`stopWaiting`): the lines received before it are
/// still carried out and answered, without waits, and then the function returns.
void runCommandLoop(std::FILE* in, CommandRunner& runner, LineWriter& out);

} // namespace tavrin::agent
