#include "ime/learned_words.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ime/preferences_file.h"

namespace tavrin::ime {

// An oversized preference file keeps no fewer words than a prune would.
static_assert(kMaxFileEntries >= LearnedWords::kLimit);

LearnedWords::LearnedWords(Preferences& prefs, engine::PinyinEngine& engine)
    : prefs_(prefs), engine_(engine) {
    for (const auto& [word, count] : readCounts(prefs_, kKey)) {
        counts_.emplace(word, count);
    }
    // Here rather than at the first pick, which would pay for a file that grew past the limit.
    if (counts_.size() > kLimit) {
        prune();
    }
}

void LearnedWords::record(const std::string& word) {
    double& count = counts_[word];
    count += 1;
    prefs_.addCount(kKey, word, 1);
    engine_.setLearnedWeight(word, count);
    if (counts_.size() > kLimit) {
        prune();
    }
}

void LearnedWords::prune() {
    // Ranked by count, then by the word, so that which of equal counts go does not depend on the
    // hash order.
    std::vector<std::pair<double, const std::string*>> ranked;
    ranked.reserve(counts_.size());
    for (const auto& [word, count] : counts_) {
        ranked.emplace_back(count, &word);
    }
    const auto stronger = [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : *a.second < *b.second;
    };
    // Keep at most kPruneTo, and no single pick: kLimit - kPruneTo new words fit before the next
    // prune, so that at the limit a pick does not pay for one each time.
    std::size_t keep = std::min(kPruneTo, ranked.size());
    std::nth_element(ranked.begin(), ranked.begin() + static_cast<long>(keep), ranked.end(),
                     stronger);
    keep = static_cast<std::size_t>(
        std::partition(ranked.begin(), ranked.begin() + static_cast<long>(keep),
                       [](const auto& entry) { return entry.first > 1; }) -
        ranked.begin());

    std::vector<std::string> dropped;
    dropped.reserve(ranked.size() - keep);
    for (auto it = ranked.begin() + static_cast<long>(keep); it != ranked.end(); ++it) {
        dropped.push_back(*it->second);
    }
    for (const std::string& word : dropped) {
        const auto it = counts_.find(word);
        // Taking away the whole count removes the entry but leaves what another process has
        // counted meanwhile. A count of 0 or less (a hand edit) needs some negative step too.
        prefs_.addCount(kKey, word, it->second > 0 ? -it->second : -1.0);
        engine_.setLearnedWeight(word, 0);
        counts_.erase(it);
    }
}

} // namespace tavrin::ime
