/*
 * Predicts what may follow converted text by matching its last four, three, then two characters
 * against the start of dictionary words and offering what remains of each word. A fixed list of
 * common words then fills the places left. Both steps share one set of seen strings, so no
 * continuation appears twice.
 */
#include <unordered_set>

#include "common/graphemes.h"
#include "engine/pinyin_engine.h"

namespace tavrin::engine {
namespace {

// Very common continuations that fill the list after the dictionary's.
constexpr std::string_view kContinuations[] = {"的", "了",   "吗",   "是", "在",
                                               "和", "我们", "可以", "请"};

} // namespace

std::vector<std::string> PinyinEngine::predict(std::string_view after, int limit) {
    if (!loaded() || after.empty()) {
        return {};
    }
    std::lock_guard guard(lock_);
    std::vector<std::string> result;
    std::unordered_set<std::string> seen;
    const auto full = [&] { return static_cast<long>(result.size()) >= limit; };

    const std::vector<std::size_t> bounds = graphemeBounds(after);
    // The bounds include the end of the text, one more than its characters. With a single
    // character every length below is skipped and just the fixed list remains.
    const std::size_t n = bounds.size() - 1;
    std::vector<std::size_t> wordBounds;
    // Longer tails first: continuations that fit more of the context rank higher.
    for (const std::size_t length : {4u, 3u, 2u}) {
        if (length > n) {
            continue;
        }
        // After "我们" the two-character pass turns the word "我们的" into "的", and the fixed "的" is
        // later skipped as seen.
        const std::string_view tail = after.substr(bounds[n - length]);
        const std::string_view first =
            after.substr(bounds[n - length], bounds[n - length + 1] - bounds[n - length]);
        const auto list = byFirstChar_.find(first);
        if (list == byFirstChar_.end()) {
            continue;
        }
        for (const PredictionWord& candidate : list->second) {
            const std::string_view word = candidate.word;
            // A word equal to the tail is dropped here, since it would leave an empty
            // continuation.
            if (word.size() <= tail.size() || word.substr(0, tail.size()) != tail) {
                continue;
            }
            graphemeBounds(word, wordBounds);
            const std::size_t characters = wordBounds.size() - 1;
            // The bytes match; the word's first `length` characters must end where the tail does.
            if (characters <= length || wordBounds[length] != tail.size()) {
                continue;
            }
            const std::string_view rest = word.substr(tail.size());
            // After a four-character tail a six-character word passes, a seven-character one does
            // not.
            if (characters - length <= 2 && seen.emplace(rest).second) {
                result.emplace_back(rest);
            }
            if (full()) {
                return result;
            }
        }
    }
    for (const std::string_view continuation : kContinuations) {
        if (!full() && seen.emplace(continuation).second) {
            result.emplace_back(continuation);
        }
    }
    return result;
}

} // namespace tavrin::engine
