#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/string_hash.h"
#include "engine/sentence_model.h"
#include "engine/syllable_trie.h"
#include "engine/word_table.h"

namespace tavrin::engine {

/// One pinyin token of typed letters. `start`/`end` are character offsets in the tokenized
/// string, apostrophes counted.
struct PyToken {
    std::string text;
    bool full = false;
    int start = 0;
    int end = 0;

    bool operator==(const PyToken&) const = default;
};

/// One conversion candidate: `k` tokens consumed from the first; `sentence` marks the assembled
/// sentence.
struct Cand {
    std::string word;
    int k = 0;
    bool sentence = false;

    bool operator==(const Cand&) const = default;
};

/// Word → pick count, as the controller keeps it.
using LearnedWeights = std::unordered_map<std::string, double>;

/// Converts typed pinyin into Chinese words, sentences and predictions from a dictionary file
/// (format: engine/dictionary-format.md). One instance serves the whole process.
///
/// Threads: `load` runs on a background thread and `addTerms` on another while the main thread
/// queries. `loaded()` is an acquire read; everything that reads or changes the entries or the
/// learned weights holds the engine's one non-recursive mutex. No member throws.
class PinyinEngine {
public:
    /// One dictionary entry: syllable ids in reading order (never empty), the word, its weight.
    struct Entry {
        std::vector<std::int32_t> syl;
        std::string word;
        double freq = 0;

        bool operator==(const Entry&) const = default;
    };

    PinyinEngine();
    ~PinyinEngine();
    PinyinEngine(const PinyinEngine&) = delete;
    PinyinEngine& operator=(const PinyinEngine&) = delete;

    /// Reads and indexes the dictionary at `path`, then adds the user terms that arrived before.
    /// A missing or unreadable file, an empty path or text that is not UTF-8 leaves the engine
    /// unloaded (a later call may still load); bad lines are skipped one by one. Does nothing
    /// once loaded. Any thread, several at once included: one load wins, the others wait for it.
    void load(const std::string& path);

    /// True once a dictionary has been read and every index is in place. Never goes back.
    bool loaded() const { return loaded_.load(std::memory_order_acquire); }

    /// Splits typed letters into whole-syllable and partial tokens, greedily; apostrophes are
    /// boundaries and make no token. lue and nue are whole syllables where the dictionary spells
    /// them lve and nve, and the other way round; tokens keep the letters as typed. Before
    /// loading every other character is its own partial token. Takes no lock.
    std::vector<PyToken> tokenize(std::string_view raw) const;

    /// Ranked candidates for `tokens`, led by the assembled sentence when there are two or more
    /// tokens. Empty when unloaded or without tokens. Must not be called with the lock held.
    std::vector<Cand> candidates(const std::vector<PyToken>& tokens, int limit = 90);

    /// The most probable segmentation of all tokens into words; letters no word covers stay as
    /// typed. Empty for no tokens. Must not be called with the lock held.
    std::string sentence(const std::vector<PyToken>& tokens);

    /// Weighs sentences with `model` from now on: the sentence becomes the best path through the
    /// dictionary's words over the tokens as the model scores it, with learned weights and user
    /// terms as bonuses. Null (the default) goes back to the word-frequency sentence. Candidates
    /// of each length, paging and predictions do not change. Any thread.
    void setSentenceModel(std::shared_ptr<const SentenceModel> model);
    /// True while a sentence model is set.
    bool hasSentenceModel() const;

    /// Continuations of one or two characters for converted text, then common particles; at most
    /// `limit`, no duplicates. Empty when unloaded or for empty text.
    std::vector<std::string> predict(std::string_view after, int limit = 9);

    /// Replaces the learned weights; a word's frequency counts 1 + 30 × weight times. Costs time
    /// in proportion to the old and the new map. Any thread.
    void setLearned(LearnedWeights learned);

    /// Sets one word's learned weight, or with `weight` <= 0 removes it, leaving the others as
    /// they are: ranks exactly as `setLearned` with the whole map so changed, at the cost of a
    /// few hash lookups. Any thread.
    void setLearnedWeight(std::string_view word, double weight);

    /// Adds user terms under every reading the engine can derive, with frequency 2,000,000, ahead
    /// of the file's entries; terms without a reading are skipped. Terms that arrive before the
    /// dictionary has loaded are held and added as soon as it has, so they are typeable from the
    /// first query that sees `loaded()`. Any thread.
    void addTerms(const std::vector<std::string>& terms);

    /// Toneless pinyin syllables of the Chinese characters of `text` (ü spelled v), from ICU's
    /// Han-Latin transliterator. Empty when the transliterator is unavailable. Thread-safe.
    static std::vector<std::string> pinyin(std::string_view of);

    // Read-only views of the indexes, for tests and tools. Each takes the lock.

    /// Natural logarithm of the sum of the file's frequencies (−inf for an empty dictionary).
    double logTotal() const;
    /// Syllable id → text, ids dense from 0 in order of first appearance in the file.
    std::vector<std::string> syllableNames() const;
    /// Id of a syllable text.
    std::optional<std::int32_t> syllableId(std::string_view text) const;
    /// Ids of the syllables that start with `prefix` (non-empty), ascending; empty when none.
    std::vector<std::int32_t> syllablesWithPrefix(std::string_view prefix) const;
    /// Every entry whose first syllable is `id`: user terms newest first, then file order.
    std::vector<Entry> entriesStartingWith(std::int32_t id) const;
    /// Readings (syllable texts) of a one-character word.
    std::vector<std::string> readings(std::string_view character) const;
    /// (word, freq) pairs that prediction walks for words starting with `character`.
    std::vector<std::pair<std::string, double>> predictionWords(std::string_view character) const;

private:
    // Entries of one first syllable and one syllable count (index count - 1; the last bucket
    // holds every entry longer than kMaxSearchSyllables, which the search never reaches).
    struct Bucket {
        std::vector<std::uint32_t> terms; // user terms, oldest first (walked backwards)
        std::vector<std::uint32_t> file;  // file order
    };

    struct FirstSyllable {
        std::vector<Bucket> byCount;
    };

    struct PredictionWord {
        std::string_view word;
        double freq;
    };

    struct TokenRange {
        std::uint32_t lo = 0; // syllable positions (SyllableTrie::position) that match
        std::uint32_t hi = 0;
        std::uint32_t also = SyllableTrie::kNoPosition; // reached by a second spelling
    };

    struct ScanScratch;

    // A user term with its characters and transliteration, worked out without the lock.
    struct PreparedTerm {
        std::string text;
        std::vector<std::size_t> bounds; // character boundaries in `text`
        std::vector<std::string> guess;
    };

    static constexpr int kMaxSearchSyllables = 8;
    // Longest token sequence the sentence model weighs.
    static constexpr std::size_t kMaxModelTokens = 200;

    // Appends an entry to the store and returns its index. Caller holds lock_.
    std::uint32_t storeEntry(const std::vector<std::int32_t>& ids, std::uint32_t wordId,
                             double freq);
    // Word id of `word`, registering it (and its learned factor) when new. Caller holds lock_.
    std::uint32_t internWord(std::string_view word);
    // Adds prepared user terms to the loaded indexes. Caller holds lock_.
    void addTermsLocked(const std::vector<PreparedTerm>& terms);
    // Id of a syllable text or of a second spelling (lue for lve), or kNone. Caller holds lock_.
    std::int32_t findSyllable(std::string_view text) const;
    // Per-token match ranges and first-syllable choice for a scan. Caller holds lock_.
    void prepareTokens(const std::vector<PyToken>& tokens, ScanScratch& s) const;
    // Finds, for each syllable count, the best entry matching from token `from`; with `collect`
    // also every match. Caller holds lock_.
    void scan(const std::vector<PyToken>& tokens, std::size_t from, bool collect,
              ScanScratch& s) const;

    double eff(std::uint32_t entry) const { return freq_[entry] * factor_[wordOf_[entry]]; }

    std::string sentenceLocked(const std::vector<PyToken>& tokens);
    // The sentence as the model weighs it (lattice_search.cpp). Caller holds lock_.
    std::string modelSentenceLocked(const std::vector<PyToken>& tokens);
    // The same letters in the fewest whole syllables, run by run. Caller holds lock_.
    std::vector<PyToken> fewestSyllables(const std::vector<PyToken>& tokens) const;
    // The model's best path over exactly these tokens into `joined`; returns its score.
    double modelPathLocked(const std::vector<PyToken>& tokens, std::string& joined);
    // The model's number for a word id, looked up once per word. Caller holds lock_.
    std::uint32_t modelIndex(std::uint32_t word);
    // The model's number for the two words as one, written into `text`. Caller holds lock_.
    std::uint32_t compoundIndex(std::uint32_t first, std::uint32_t second, std::string& text);
    std::vector<Entry> bucketEntries(const FirstSyllable& first) const;

    std::atomic<bool> loaded_{false};
    mutable std::mutex lock_;
    // Serialises whole loads, parsing included, which runs without lock_ so that queries go on.
    std::mutex loadLock_;

    // Fixed once loaded.
    std::vector<std::string> sylNames_;
    std::unordered_map<std::string, std::int32_t, tavrin::StringHash, std::equal_to<>> sylIndex_;
    SyllableTrie trie_;
    std::vector<SyllableTrie::Alias> sylAliases_; // second spellings: lue or nue
    // Keyed by characters of the file's text.
    std::unordered_map<std::string_view, std::vector<std::int32_t>> charReadings_;
    std::unordered_map<std::string_view, std::vector<PredictionWord>> byFirstChar_;
    double logTotal_ = 0;
    std::unique_ptr<const std::string> fileText_; // file words point into it

    // Entry store, indexed by entry number; grows with user terms.
    std::vector<std::uint32_t> sylStart_; // into sylIds_/sylPos_, one past the end at the back
    std::vector<std::int32_t> sylIds_;
    std::vector<std::uint32_t> sylPos_; // SyllableTrie::position of each syllable
    std::vector<std::uint32_t> wordOf_;
    std::vector<double> freq_;
    std::vector<FirstSyllable> byFirst_; // by first syllable id
    std::uint32_t fileEntryCount_ = 0;

    // Distinct words; user-term words live in termWords_ (deque: stable addresses).
    WordTable words_;
    std::deque<std::string> termWords_;
    std::vector<double> factor_; // learning factor by word id

    LearnedWeights learned_;
    std::shared_ptr<const SentenceModel> model_;
    std::vector<std::uint32_t> modelIndex_; // by word id; kIndexNotLooked until asked
    std::vector<double> readingTop_;        // by word id: the highest freq of its file entries
    std::unordered_map<std::uint64_t, std::uint32_t> compoundIndex_; // (first << 32 | second)

    // The lattice's words per position, by the tokens they cover (lattice_search.cpp).
    struct LatticeEdge {
        std::uint32_t entry;
        double eff;
    };

    struct LatticeCompound {
        std::uint32_t first; // entries
        std::uint32_t second;
        std::uint32_t index; // the model's number for the two words as one
        std::uint32_t count; // syllables of both
    };

    struct LatticePosition {
        std::array<std::vector<LatticeEdge>, 8> edges;
        std::vector<LatticeCompound> compounds;
        bool compoundsKnown = false;
    };

    std::unordered_map<std::string, LatticePosition> edgeCache_;
    std::uint64_t edgeCacheGeneration_ = ~std::uint64_t{0};
    // Terms given before the dictionary loaded, in arrival order; emptied by the load.
    std::vector<PreparedTerm> pendingTerms_;

    // Per-query scratch and the last sentence, reused under lock_ so keystrokes allocate little.
    std::unique_ptr<ScanScratch> scratch_;
    std::uint64_t generation_ = 0; // bumped when terms or weights change
    std::uint64_t memoGeneration_ = ~std::uint64_t{0};
    std::vector<PyToken> memoTokens_;
    std::string memoSentence_;
};

} // namespace tavrin::engine
