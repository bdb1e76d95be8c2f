#pragma once

// Working storage of one search, private to the engine: kept between calls (under the engine's
// lock) so that a keystroke reuses buffers instead of allocating them.

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/pinyin_engine.h"

namespace tavrin::engine {

// Costs for doubt about the input, the same whichever search weighs the sentence: a path over a
// partial token, and a token no word covers passing through as its letters.
inline constexpr double kPartialPenalty = 1.5;
inline constexpr double kFallbackCost = 30;

struct PinyinEngine::ScanScratch {
    static constexpr std::uint32_t kNoEntry = std::numeric_limits<std::uint32_t>::max();

    // Per token of the current query.
    std::vector<TokenRange> ranges;
    std::vector<int> partialBefore;      // partial tokens among the first i
    std::uint32_t lastExactPosition = 0; // position of the last token's own syllable
    bool lastHasExactPosition = false;
    std::vector<std::int32_t> tokenNode;   // SyllableTrie node of each token's text, or kNone
    std::vector<std::int32_t> ownSyllable; // id a token spells out whole, or kNone
    std::vector<std::int32_t> singleId{0}; // the one first syllable of a whole, inner token

    // Result of one scan, by syllable count (index count - 1).
    std::array<std::uint32_t, 8> best{};
    std::array<double, 8> bestEff{};
    std::vector<std::uint32_t> all;

    // Candidate ranking.
    struct Ranked {
        std::uint32_t entry;
        std::uint32_t order; // position in `all`: equal keys keep it
        double eff;
        std::uint8_t count;
        bool exactEnding;
    };

    std::vector<Ranked> ranked;
    std::vector<std::uint32_t> wordStamp; // by word id
    std::uint32_t stamp = 0;

    // Sentence search.
    struct Back {
        std::int32_t previous = 0;
        std::int64_t piece = kEmptyPiece; // word id, or -(token index + 1) for a token's letters
    };

    static constexpr std::int64_t kEmptyPiece = std::numeric_limits<std::int64_t>::min();
    std::vector<double> score;
    std::vector<Back> back;

    // Lattice search with a sentence model: the paths kept at each token position.
    struct Path {
        double score = 0;
        SentenceModel::State state{};
        std::int32_t previous = -1; // index into the previous position's paths
        std::int32_t from = 0;      // that position
        std::int64_t piece = kEmptyPiece;
        std::int64_t second = -1; // a compound's second word id (`piece` is its first), or -1
    };

    using Edge = LatticeEdge;

    std::vector<std::vector<Path>> paths;
    std::vector<Path> pruned;
    // By token position, then syllable count (index count - 1).
    std::vector<std::array<std::vector<Edge>, 8>> edgesAt;
    std::vector<std::vector<LatticeCompound>> compoundsAt;
    std::vector<std::string> edgeKeys;
    std::vector<char> compoundsKnown;
    std::string compound;
    std::string edgeKey;

    // A fresh stamp for "seen"/"flag" sets over word ids; clears the array when it wraps.
    std::uint32_t nextStamp(std::size_t words) {
        if (wordStamp.size() < words) {
            wordStamp.resize(words, 0);
        }
        if (++stamp == 0) {
            std::fill(wordStamp.begin(), wordStamp.end(), 0);
            stamp = 1;
        }
        return stamp;
    }
};

} // namespace tavrin::engine
