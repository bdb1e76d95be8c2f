#include <algorithm>
#include <memory>
#include <mutex>

#include <unicode/locid.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include "common/graphemes.h"
#include "engine/pinyin_engine.h"

namespace tavrin::engine {
namespace {

// Counted in graphemes, not bytes. A longer term is dropped whole, not cut.
constexpr std::size_t kMaxTermCharacters = 12;
constexpr std::size_t kReadingsPerCharacter = 4;
// Twelve characters with four readings each would give over 16 million sequences; three such
// characters already reach this cap.
constexpr std::size_t kMaxCombinations = 64;
constexpr double kTermFrequency = 2000000;

// Han-Latin takes over 100 ms to build, so both transliterators are built once. ICU
// transliterators are not safe for concurrent use; one mutex serialises the calls.
struct Transliterators {
    std::mutex mutex;
    std::unique_ptr<icu::Transliterator> hanLatin;
    std::unique_ptr<icu::Transliterator> stripMarks;
};

Transliterators& transliterators() {
    static Transliterators t;
    static std::once_flag once;
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        t.hanLatin.reset(icu::Transliterator::createInstance("Han-Latin", UTRANS_FORWARD, status));
        if (U_FAILURE(status)) {
            t.hanLatin.reset();
        }
        status = U_ZERO_ERROR;
        t.stripMarks.reset(icu::Transliterator::createInstance(
            "NFD; [:Nonspacing Mark:] Remove; NFC", UTRANS_FORWARD, status));
        if (U_FAILURE(status)) {
            t.stripMarks.reset();
        }
    });
    return t;
}

void replaceAll(icu::UnicodeString& text, const char* from, const char* to) {
    text.findAndReplace(icu::UnicodeString::fromUTF8(from), icu::UnicodeString::fromUTF8(to));
}

} // namespace

std::vector<std::string> PinyinEngine::pinyin(std::string_view of) {
    Transliterators& t = transliterators();
    if (!t.hanLatin || !t.stripMarks) {
        return {};
    }
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(of.data(), static_cast<std::int32_t>(of.size())));
    {
        std::lock_guard guard(t.mutex);
        t.hanLatin->transliterate(text);
        // ü keeps its identity as v: stripping the marks first would leave a plain u.
        for (const char* u : {"ü", "ǖ", "ǘ", "ǚ", "ǜ"}) {
            replaceAll(text, u, "v");
        }
        t.stripMarks->transliterate(text);
    }
    text.toLower(icu::Locale::getRoot());
    std::string utf8;
    text.toUTF8String(utf8);

    std::vector<std::string> syllables;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::size_t space = std::min(utf8.find(' ', i), utf8.size());
        if (space > i) {
            syllables.push_back(utf8.substr(i, space - i));
        }
        i = space + 1;
    }
    return syllables;
}

void PinyinEngine::addTerms(const std::vector<std::string>& terms) {
    // The transliteration needs no engine state: do it before taking the lock, which the main
    // thread's searches are waiting for.
    std::vector<PreparedTerm> prepared;
    prepared.reserve(terms.size());
    for (const std::string& term : terms) {
        if (term.empty()) {
            continue;
        }
        std::vector<std::size_t> bounds = graphemeBounds(term);
        if (bounds.size() - 1 > kMaxTermCharacters) {
            continue;
        }
        prepared.push_back(PreparedTerm{term, std::move(bounds), pinyin(term)});
    }

    std::lock_guard guard(lock_);
    // The load publishes under this lock, so the flag read here cannot change before the terms
    // are either added or handed to the load.
    if (!loaded()) {
        pendingTerms_.insert(pendingTerms_.end(), std::make_move_iterator(prepared.begin()),
                             std::make_move_iterator(prepared.end()));
        return;
    }
    addTermsLocked(prepared);
}

void PinyinEngine::addTermsLocked(const std::vector<PreparedTerm>& terms) {
    std::vector<std::vector<std::int32_t>> combinations, extended;
    std::vector<std::int32_t> readings;
    std::vector<std::string_view> characters;
    for (const PreparedTerm& term : terms) {
        characters.clear();
        for (std::size_t k = 0; k + 1 < term.bounds.size(); ++k) {
            characters.push_back(std::string_view(term.text).substr(
                term.bounds[k], term.bounds[k + 1] - term.bounds[k]));
        }
        const bool guessFits = term.guess.size() == characters.size();
        combinations.assign(1, {});
        for (std::size_t i = 0; i < characters.size() && !combinations.empty(); ++i) {
            readings.clear();
            if (const auto known = charReadings_.find(characters[i]);
                known != charReadings_.end()) {
                readings = known->second;
            }
            if (guessFits) {
                // Transliteration spells ü as v; a file may spell lüe and nüe with u.
                const std::int32_t guessed = findSyllable(term.guess[i]);
                if (guessed != SyllableTrie::kNone &&
                    std::find(readings.begin(), readings.end(), guessed) == readings.end()) {
                    readings.insert(readings.begin(), guessed);
                }
            }
            if (readings.empty()) {
                combinations.clear();
                break;
            }
            extended.clear();
            const std::size_t use = std::min(readings.size(), kReadingsPerCharacter);
            for (const auto& combination : combinations) {
                for (std::size_t r = 0; r < use && extended.size() < kMaxCombinations; ++r) {
                    extended.push_back(combination);
                    extended.back().push_back(readings[r]);
                }
            }
            combinations.swap(extended);
        }
        if (combinations.empty()) {
            continue;
        }

        const std::uint32_t word = internWord(term.text);
        for (const auto& ids : combinations) {
            auto& buckets = byFirst_[ids[0]].byCount;
            const std::size_t slot = std::min<std::size_t>(ids.size(), kMaxSearchSyllables + 1) - 1;
            if (buckets.size() <= slot) {
                buckets.resize(slot + 1);
            }
            Bucket& bucket = buckets[slot];
            const auto same = [&](std::uint32_t e) {
                return wordOf_[e] == word &&
                       std::equal(ids.begin(), ids.end(), sylIds_.begin() + sylStart_[e],
                                  sylIds_.begin() + sylStart_[e + 1]);
            };
            if (std::any_of(bucket.terms.begin(), bucket.terms.end(), same) ||
                std::any_of(bucket.file.begin(), bucket.file.end(), same)) {
                continue;
            }
            bucket.terms.push_back(storeEntry(ids, word, kTermFrequency));
        }
    }
    ++generation_;
}

} // namespace tavrin::engine
