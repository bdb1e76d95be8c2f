#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::engine {

/// What became of a word list's entries.
struct WordListCounts {
    std::size_t kept = 0;
    /// Syllables that are not plain lower-case letters, a missing or non-numeric weight.
    std::size_t inexpressible = 0;
    /// Entries using the interjection syllables m, n, ng or hm.
    std::size_t interjections = 0;
    /// Lines that are not UTF-8.
    std::size_t notUtf8 = 0;

    bool operator==(const WordListCounts&) const = default;
};

/// Writes pinyin.dict text (engine/dictionary-format.md) made from a word list in the
/// YAML-headed, TAB-separated layout of Debian's pinyin word lists ("word<TAB>syllables<TAB>
/// weight" after a "..." line), sorted by descending weight. Returns what it kept and left out,
/// or nothing after a message on `err` when the list has no body or `dictionary` fails.
std::optional<WordListCounts> makeDictionary(std::istream& wordList, std::ostream& dictionary,
                                             std::ostream& err);

/// tavrin-make-dictionary `WORD_LIST OUTPUT`: writes OUTPUT through a temporary file beside it
/// and prints a one-line summary on `out`. Returns the exit status: 0, 1 after a message on `err`
/// when the list or OUTPUT cannot be used, 2 for a usage error.
int runMakeDictionary(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace tavrin::engine
