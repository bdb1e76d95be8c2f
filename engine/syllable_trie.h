#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/string_hash.h"

namespace tavrin::engine {

/// The dictionary's syllables as a trie over user-perceived characters.
///
/// Nodes are numbered in depth-first pre-order, and every syllable gets the number of the node
/// where it ends (its *position*). The syllables that start with a given prefix then have exactly
/// the positions in [`subtreeBegin`, `subtreeEnd`) of the prefix's node, which turns "does this
/// syllable start with what was typed" into two integer comparisons.
///
/// A syllable may have a second spelling (lue for lve). Its characters lead to the same id, but
/// its position stays that of the first spelling, outside the second spelling's subtrees: each
/// node on the second spelling's path names it as `alsoPosition`. One such position per node is
/// enough as long as no two second spellings share a node other than the root, whose subtree
/// holds every position anyway.
class SyllableTrie {
public:
    static constexpr std::int32_t kNone = -1;
    static constexpr std::uint32_t kNoPosition = UINT32_MAX;

    /// A second spelling of the syllable with id `id`.
    struct Alias {
        std::string spelling;
        std::int32_t id;
    };

    /// Builds the trie from syllable texts in id order (ids are indexes) and second spellings
    /// that are no syllable text themselves. Ids under a prefix are kept in ascending order.
    void build(const std::vector<std::string>& names, const std::vector<Alias>& aliases = {});

    /// The node reached from `node` by one character, or kNone.
    std::int32_t child(std::int32_t node, std::string_view character) const;

    /// The node of a whole text (split into characters), kNone when it is no prefix of a
    /// syllable. The empty text gives the root, 0.
    std::int32_t find(std::string_view text) const;

    /// Syllable id that ends at `node` (under either spelling), or kNone.
    std::int32_t syllableAt(std::int32_t node) const { return nodes_[node].syllable; }

    /// Position of the syllable a second spelling through `node` leads to, when it lies outside
    /// the node's subtree; else kNoPosition.
    std::uint32_t alsoPosition(std::int32_t node) const { return nodes_[node].alsoPosition; }

    /// Ids of the syllables that start with the node's text, ascending (empty for the root).
    const std::vector<std::int32_t>& idsUnder(std::int32_t node) const { return nodes_[node].ids; }

    std::uint32_t subtreeBegin(std::int32_t node) const { return static_cast<std::uint32_t>(node); }

    std::uint32_t subtreeEnd(std::int32_t node) const { return nodes_[node].subtreeEnd; }

    /// Position of a syllable id: the number of its end node.
    std::uint32_t position(std::int32_t id) const { return positions_[id]; }

private:
    struct Node {
        std::vector<std::pair<std::uint32_t, std::int32_t>> children; // (character id, node)
        std::vector<std::int32_t> ids;
        std::int32_t syllable = kNone;
        std::uint32_t subtreeEnd = 0;
        std::uint32_t alsoPosition = kNoPosition;
    };

    std::int32_t childById(std::int32_t node, std::uint32_t characterId) const;
    std::uint32_t characterId(std::string_view character) const;

    std::vector<Node> nodes_;
    std::vector<std::uint32_t> positions_;
    std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> characterIds_;
    std::uint32_t asciiIds_[128] = {};
};

} // namespace tavrin::engine
