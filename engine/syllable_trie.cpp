#include "engine/syllable_trie.h"

#include <algorithm>

#include "common/graphemes.h"

namespace tavrin::engine {

void SyllableTrie::build(const std::vector<std::string>& names, const std::vector<Alias>& aliases) {
    // Insert into a scratch tree, then renumber its nodes in pre-order.
    struct Scratch {
        std::vector<std::pair<std::uint32_t, std::int32_t>> children;
        std::vector<std::int32_t> ids;
        std::int32_t syllable = kNone;
    };

    std::vector<Scratch> tree(1);
    characterIds_.clear();
    std::fill(std::begin(asciiIds_), std::end(asciiIds_), 0u);
    std::vector<std::int32_t> endNode(names.size(), 0);
    std::vector<std::size_t> bounds;

    // Names first, then the second spellings: a syllable's position is where its name ends.
    const std::size_t spellings = names.size() + aliases.size();
    for (std::size_t w = 0; w < spellings; ++w) {
        const bool isName = w < names.size();
        const std::string_view name = isName ? names[w] : aliases[w - names.size()].spelling;
        const auto id = isName ? static_cast<std::int32_t>(w) : aliases[w - names.size()].id;
        graphemeBounds(name, bounds);
        std::int32_t node = 0;
        for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
            const std::string_view ch = name.substr(bounds[k], bounds[k + 1] - bounds[k]);
            const auto [it, added] = characterIds_.try_emplace(
                std::string(ch), static_cast<std::uint32_t>(characterIds_.size() + 1));
            // A copy: clang 14 does not let a lambda capture a structured binding.
            const std::uint32_t chId = it->second;
            if (added && ch.size() == 1 && static_cast<unsigned char>(ch[0]) < 128) {
                asciiIds_[static_cast<unsigned char>(ch[0])] = chId;
            }
            auto& kids = tree[node].children;
            auto found = std::find_if(kids.begin(), kids.end(),
                                      [chId](const auto& kid) { return kid.first == chId; });
            std::int32_t next;
            if (found != kids.end()) {
                next = found->second;
            } else {
                next = static_cast<std::int32_t>(tree.size());
                tree[node].children.emplace_back(chId, next);
                tree.emplace_back();
            }
            node = next;
            tree[node].ids.push_back(id);
        }
        if (isName) {
            tree[node].syllable = id;
            endNode[w] = node;
        } else if (tree[node].syllable == kNone) {
            tree[node].syllable = id;
        }
    }

    // Pre-order numbering with an explicit stack: subtreeEnd is known once a subtree is done.
    std::vector<std::int32_t> number(tree.size(), kNone);
    nodes_.assign(tree.size(), Node{});
    std::vector<std::pair<std::int32_t, std::size_t>> stack{{0, 0}};
    std::int32_t next = 0;
    number[0] = next++;
    while (!stack.empty()) {
        auto& [old, childIndex] = stack.back();
        if (childIndex < tree[old].children.size()) {
            const std::int32_t kid = tree[old].children[childIndex++].second;
            number[kid] = next++;
            stack.emplace_back(kid, 0);
            continue;
        }
        Node& node = nodes_[number[old]];
        node.ids = std::move(tree[old].ids);
        // A second spelling adds its id out of order, or again along a shared prefix.
        std::sort(node.ids.begin(), node.ids.end());
        node.ids.erase(std::unique(node.ids.begin(), node.ids.end()), node.ids.end());
        node.syllable = tree[old].syllable;
        node.subtreeEnd = static_cast<std::uint32_t>(next);
        for (const auto& [ch, kid] : tree[old].children) {
            node.children.emplace_back(ch, number[kid]);
        }
        std::sort(node.children.begin(), node.children.end());
        stack.pop_back();
    }
    positions_.resize(names.size());
    for (std::size_t id = 0; id < names.size(); ++id) {
        positions_[id] = static_cast<std::uint32_t>(number[endNode[id]]);
    }
    for (const Alias& alias : aliases) {
        const std::uint32_t target = positions_[alias.id];
        graphemeBounds(alias.spelling, bounds);
        std::int32_t node = 0;
        for (std::size_t k = 0; k + 1 < bounds.size() && node != kNone; ++k) {
            node = child(
                node,
                std::string_view(alias.spelling).substr(bounds[k], bounds[k + 1] - bounds[k]));
            if (node != kNone && (target < subtreeBegin(node) || target >= subtreeEnd(node))) {
                nodes_[node].alsoPosition = target;
            }
        }
    }
}

std::uint32_t SyllableTrie::characterId(std::string_view character) const {
    if (character.size() == 1) {
        const auto c = static_cast<unsigned char>(character[0]);
        // A lone byte of 128 or more is no complete UTF-8 character, so it counts as unknown.
        return c < 128 ? asciiIds_[c] : 0;
    }
    const auto it = characterIds_.find(character);
    return it == characterIds_.end() ? 0 : it->second;
}

std::int32_t SyllableTrie::childById(std::int32_t node, std::uint32_t id) const {
    if (id == 0) {
        return kNone;
    }
    for (const auto& [ch, kid] : nodes_[node].children) {
        if (ch == id) {
            return kid;
        }
    }
    return kNone;
}

std::int32_t SyllableTrie::child(std::int32_t node, std::string_view character) const {
    if (nodes_.empty() || node == kNone) {
        return kNone;
    }
    return childById(node, characterId(character));
}

std::int32_t SyllableTrie::find(std::string_view text) const {
    if (nodes_.empty()) {
        return kNone;
    }
    std::int32_t node = 0;
    if (text.empty()) {
        return node;
    }
    thread_local std::vector<std::size_t> bounds;
    graphemeBounds(text, bounds);
    for (std::size_t k = 0; k + 1 < bounds.size() && node != kNone; ++k) {
        node = child(node, text.substr(bounds[k], bounds[k + 1] - bounds[k]));
    }
    return node;
}

} // namespace tavrin::engine
