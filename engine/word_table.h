#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace tavrin::engine {

/// Gives every distinct word a dense id. Open addressing over one flat array, so interning the
/// tens of thousands of words of a dictionary costs no allocation per word. The table stores
/// views: the caller keeps the words' text alive and in place.
class WordTable {
public:
    static constexpr std::uint32_t kMissing = UINT32_MAX;

    /// Prepares room for `words` words without growing.
    void reserve(std::size_t words);

    /// Id of `word`, adding it with the next id when new. Sets `added` accordingly.
    std::uint32_t intern(std::string_view word, bool& added);

    /// Id of `word`, or kMissing.
    std::uint32_t find(std::string_view word) const;

    std::string_view word(std::uint32_t id) const { return words_[id]; }

    std::size_t size() const { return words_.size(); }

private:
    static std::size_t hash(std::string_view word) { return std::hash<std::string_view>{}(word); }

    std::size_t slotOf(std::string_view word, std::size_t h) const;
    void grow(std::size_t slots);

    std::vector<std::string_view> words_;
    std::vector<std::uint32_t> hashes_; // low bits of each word's hash: cheap mismatch test
    std::vector<std::uint32_t> slots_;  // word id + 1; 0 is empty
};

} // namespace tavrin::engine
