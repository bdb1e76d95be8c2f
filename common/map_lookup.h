#pragma once

#include <map>

namespace tavrin {

/// The value of `key` in `m`, or a value-initialised one (an empty string) when it has none:
/// for the language and name tables, where a missing entry reads as "no text".
template <class Key, class Value, class Compare, class Alloc, class Wanted>
Value lookup(const std::map<Key, Value, Compare, Alloc>& m, const Wanted& key) {
    const auto it = m.find(key);
    if (it == m.end()) {
        return Value();
    }
    return it->second;
}

} // namespace tavrin
