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

} // namespace tavrin::ime
