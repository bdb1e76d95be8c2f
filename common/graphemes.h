#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace tavrin {

/// Splits `text` into user-perceived characters (Unicode extended grapheme clusters) and returns
/// the byte offset where each one starts, followed by `text.size()`: n characters give n + 1
/// offsets, and the empty text gives {0}. Bytes that are not valid UTF-8 are segmented as if each
/// were U+FFFD, so the offsets always cover the whole input. Thread-safe.
std::vector<std::size_t> graphemeBounds(std::string_view text);

/// Same as `graphemeBounds`, written into `out` (cleared first) to let hot paths reuse storage.
void graphemeBounds(std::string_view text, std::vector<std::size_t>& out);

/// Number of user-perceived characters of `text`.
std::size_t graphemeCount(std::string_view text);

/// The first `n` user-perceived characters of `text` (all of it when it has fewer).
std::string_view graphemePrefix(std::string_view text, std::size_t n);

} // namespace tavrin
