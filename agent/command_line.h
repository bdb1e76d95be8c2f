#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::agent {

/// An optional single "+" or "-", then one or more ASCII digits and nothing else, with a value of
/// at most `max`; after "-" only zero is accepted. Nothing for any other text.
std::optional<std::uint64_t> parseUnsigned(std::string_view text, std::uint64_t max);

/// The same digits grammar for a signed value within [`min`, `max`].
std::optional<std::int64_t> parseSigned(std::string_view text, std::int64_t min, std::int64_t max);

/// Decimal text with optional sign, fraction and exponent ("100", "100.5", "1e2"); no surrounding
/// spaces. Nothing for anything else, including hexadecimal, infinities and NaN, which no screen
/// coordinate can take; a value too small to tell from zero is 0.
std::optional<double> parseDouble(std::string_view text);

/// One accepted "name:keycode:modifiers" argument.
struct HotkeySpec {
    std::string name;
    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;

    bool operator==(const HotkeySpec&) const = default;
};

/// Nothing when `arg` is not a hotkey spec: split at ":" with empty pieces dropped, exactly three
/// pieces must remain, the first without a CR or LF, and the last two must be unsigned 32-bit
/// numbers.
std::optional<HotkeySpec> parseHotkeySpec(std::string_view arg);

/// The arguments after the program name, examined one by one.
struct CommandLine {
    bool watchSelect = false;
    std::vector<HotkeySpec> hotkeys; ///< in order; hotkey i has the id i + 1

    bool operator==(const CommandLine&) const = default;
};

/// Anything that is neither "--watch-select" nor a hotkey spec is ignored and consumes no id.
CommandLine parseCommandLine(const std::vector<std::string>& args);

} // namespace tavrin::agent
