#pragma once

#include <string>
#include <string_view>

namespace tavrin::scriptfilter {

/// Rewrites Chinese text from one script into another. An instance is used by one thread at a
/// time.
class ScriptConverter {
public:
    virtual ~ScriptConverter() = default;

    /// Appends the converted form of `text`, which must be well-formed UTF-8, to `out` and
    /// returns true. Returns false, with `out` as it was, when the text cannot be converted.
    virtual bool convert(std::string_view text, std::string& out) = 0;
};

} // namespace tavrin::scriptfilter
