#pragma once

#include <string_view>

namespace tavrin {

/// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing above
/// U+10FFFF, no truncated sequence. Thread-safe.
bool isValidUtf8(std::string_view bytes);

} // namespace tavrin
