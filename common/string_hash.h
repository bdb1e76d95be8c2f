#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace tavrin {

/// Transparent hash for std::string keys, so maps can be searched with a string_view without
/// building a string: `std::unordered_map<std::string, T, StringHash, std::equal_to<>>`.
struct StringHash {
    using is_transparent = void;

    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};

} // namespace tavrin
