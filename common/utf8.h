#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin {

/// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing above
/// U+10FFFF, no truncated sequence. Thread-safe.
bool isValidUtf8(std::string_view bytes);

/// `text` without Unicode white space and line breaks (U+3000 and U+00A0 included) at both ends.
/// Invalid bytes count as text. Thread-safe.
std::string_view trimWhitespace(std::string_view text);

/// `bytes` with every ill-formed sequence replaced by U+FFFD, one for each maximal part of a
/// sequence that could have begun a character (so "\xE4\xBD" at the end becomes one). Well-formed
/// text comes back unchanged. Thread-safe.
std::string repairUtf8(std::string_view bytes);

/// `text` without C0 controls other than the line feed, without DEL and without C1 controls
/// (U+0080–U+009F): what may be inserted into a document of text received from elsewhere.
/// Invalid bytes are kept. Thread-safe.
std::string withoutControlCharacters(std::string_view text);

/// The code points of `bytes`, each ill-formed sequence read as U+FFFD (as `repairUtf8` does).
/// Thread-safe.
std::u32string codePointsOf(std::string_view bytes);

/// The fewest code points to insert, delete or replace to turn `a` into `b` (Levenshtein):
/// how far a recognised or decoded text is from the one meant. Thread-safe.
std::size_t editDistance(std::u32string_view a, std::u32string_view b);

/// The UTF-8 of `points`; a surrogate or a value past U+10FFFF becomes U+FFFD. Thread-safe.
std::string utf8Of(std::u32string_view points);

/// Appends the UTF-8 of `point` to `out`, as `utf8Of` writes it.
void appendUtf8(std::string& out, char32_t point);

/// `text` with A–Z made a–z; every other byte as it is (protocol names, header names, codes).
std::string asciiLower(std::string_view text);

/// Equal but for the case of A–Z: how HTTP header names compare.
bool equalIgnoringAsciiCase(std::string_view a, std::string_view b);

} // namespace tavrin
