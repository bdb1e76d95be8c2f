#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin::ime {

// Client documents count in UTF-16 code units, everything else in the input method is UTF-8.
// Malformed input never fails: each bad byte or lone surrogate becomes U+FFFD.

std::u16string toUtf16(std::string_view utf8);

std::string toUtf8(std::u16string_view utf16);

/// The length of `utf8` in UTF-16 code units: 2 for a character beyond U+FFFF, else 1.
std::size_t utf16Length(std::string_view utf8);

/// Where the first `units` UTF-16 code units of `utf8` end, in bytes and in code points (a unit
/// count that falls inside a surrogate pair takes the whole character; one past the end is
/// the end).
struct TextOffset {
    std::size_t bytes = 0;
    std::size_t codePoints = 0;
};

TextOffset offsetOfUnits(std::string_view utf8, std::size_t units);

/// The UTF-16 length of the first `codePoints` code points of `utf8` (all of it when shorter).
std::size_t unitsOfCodePoints(std::string_view utf8, std::size_t codePoints);

} // namespace tavrin::ime
