#include "ime/learned_words.h"

namespace tavrin::ime {

LearnedWords::LearnedWords(Preferences& prefs, engine::PinyinEngine& engine)
    : prefs_(prefs), engine_(engine) {
    for (const auto& [word, count] : readCounts(prefs_, kKey)) {
        counts_.emplace(word, count);
        if (count <= 1)
            weak_.insert(word);
    }
}

void LearnedWords::record(const std::string& word) {
    double& count = counts_[word];
    count += 1;
    if (count <= 1)
        weak_.insert(word);
    else
        weak_.erase(word);
    prefs_.addCount(kKey, word, 1);
    engine_.setLearnedWeight(word, count);
    if (counts_.size() > kLimit)
        prune();
}

void LearnedWords::prune() {
    for (const std::string& word : weak_) {
        const auto it = counts_.find(word);
        // Taking away the whole count removes the entry but leaves what another process has
        // counted meanwhile. A count of 0 or less (a hand edit) needs some negative step too.
        prefs_.addCount(kKey, word, it->second > 0 ? -it->second : -1.0);
        engine_.setLearnedWeight(word, 0);
        counts_.erase(it);
    }
    weak_.clear();
}

} // namespace tavrin::ime
