#include <algorithm>

#include "common/graphemes.h"
#include "engine/pinyin_engine.h"

namespace tavrin::engine {
namespace {

bool isApostrophe(std::string_view character) {
    return character == "'";
}

// No pinyin syllable begins with these, so a syllable followed by one leaves an impossible rest.
bool blocksLookahead(std::string_view character) {
    return character == "i" || character == "u" || character == "v";
}

} // namespace

std::vector<PyToken> PinyinEngine::tokenize(std::string_view raw) const {
    std::vector<PyToken> tokens;
    std::vector<std::size_t> bounds;
    graphemeBounds(raw, bounds);
    const std::size_t n = bounds.size() - 1;
    const auto character = [&](std::size_t k) {
        return raw.substr(bounds[k], bounds[k + 1] - bounds[k]);
    };
    const auto emit = [&](std::size_t start, std::size_t length, bool full) {
        tokens.push_back(
            PyToken{std::string(raw.substr(bounds[start], bounds[start + length] - bounds[start])),
                    full, static_cast<int>(start), static_cast<int>(start + length)});
    };
    // The sets are fixed once loaded; before that (or while a load is under way) they count as
    // empty.
    const bool ready = loaded();

    std::size_t i = 0;
    while (i < n) {
        if (isApostrophe(character(i))) {
            ++i;
            continue;
        }
        // One walk down the trie gives every prefix length at once: nodes[L] is the node of the
        // first L characters, as far as they are a prefix of some syllable.
        std::int32_t nodes[7];
        std::size_t depth = 0;
        if (ready) {
            std::int32_t node = 0;
            const std::size_t maxLength = std::min<std::size_t>(6, n - i);
            while (depth < maxLength) {
                const std::string_view ch = character(i + depth);
                if (isApostrophe(ch)) {
                    break;
                }
                node = trie_.child(node, ch);
                if (node == SyllableTrie::kNone) {
                    break;
                }
                nodes[++depth] = node;
            }
        }
        bool accepted = false;
        for (std::size_t length = depth; length >= 1 && !accepted; --length) {
            if (trie_.syllableAt(nodes[length]) == SyllableTrie::kNone) {
                continue;
            }
            const bool atEnd = i + length >= n;
            if (length == 1 || atEnd || !blocksLookahead(character(i + length))) {
                emit(i, length, true);
                i += length;
                accepted = true;
            }
        }
        if (accepted) {
            continue;
        }
        if (depth >= 2) {
            emit(i, depth, false);
            i += depth;
            continue;
        }
        emit(i, 1, false);
        ++i;
    }
    return tokens;
}

} // namespace tavrin::engine
