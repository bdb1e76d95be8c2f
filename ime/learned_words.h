#pragma once

#include <cstddef>
#include <string>

#include "engine/pinyin_engine.h"
#include "ime/preferences.h"

namespace tavrin::ime {

/// How often the user has picked each word: the counts stored under "learned", kept in memory
/// for the process so that a pick costs a few lookups, not a pass over every count. A pick
/// changes one entry in the preferences and one weight in the engine. Main thread only.
class LearnedWords {
public:
    static constexpr const char* kKey = "learned";
    /// Past this many words, a prune keeps the kPruneTo most counted, none counted 1 or less.
    static constexpr std::size_t kLimit = 20000;
    static constexpr std::size_t kPruneTo = kLimit / 10 * 9;

    /// Reads the stored counts, skipping entries that are not numbers (they stay stored as they
    /// are), and prunes them when there are more than kLimit. Hands the engine nothing but the
    /// prune: the dictionary load gives it `counts()`. Both must outlive the object.
    LearnedWords(Preferences& prefs, engine::PinyinEngine& engine);

    LearnedWords(const LearnedWords&) = delete;
    LearnedWords& operator=(const LearnedWords&) = delete;

    /// Counts one pick of `word` in memory, in the preferences and in the engine. When the words
    /// then number more than kLimit, all but the kPruneTo most counted are dropped from all
    /// three, and every word counted 1 or less (the new one included) with them; ties go by the
    /// word. One pass over the counts, once per kLimit - kPruneTo new words at most.
    void record(const std::string& word);

    /// The counts as this process knows them, including those the preferences could not store.
    const engine::LearnedWeights& counts() const { return counts_; }

private:
    void prune();

    Preferences& prefs_;
    engine::PinyinEngine& engine_;
    engine::LearnedWeights counts_;
};

} // namespace tavrin::ime
