#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace tavrin::engine {

/// A statistical model of word sequences that the sentence search can weigh paths with. The
/// engine knows only this interface; a model is built outside it (engine/lm) and handed in with
/// PinyinEngine::setSentenceModel. Implementations are immutable once built and are called
/// under the engine's lock, from any thread.
class SentenceModel {
public:
    /// What the model remembers of the words so far. Opaque to the engine, which only copies
    /// states and compares them: two paths that reach the same state continue alike, so the
    /// search keeps the better one.
    using State = std::array<std::byte, 32>;
    static constexpr std::uint32_t kUnknown = std::numeric_limits<std::uint32_t>::max();

    virtual ~SentenceModel() = default;

    /// The state at the start of a sentence.
    virtual State begin() const = 0;
    /// The model's number for `word`, or kUnknown for a word it has never seen.
    virtual std::uint32_t index(std::string_view word) const = 0;
    /// Natural logarithm of the probability of `word` (with its `index`) after `from`; `to`
    /// receives the state after it. An unknown word gets the model's penalty for one.
    virtual double score(const State& from, std::uint32_t index, std::string_view word,
                         State& to) const = 0;
    /// Natural logarithm of the probability that the sentence ends after `from`.
    virtual double end(const State& from) const = 0;
};

} // namespace tavrin::engine
