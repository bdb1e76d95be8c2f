#include "engine/pinyin_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "common/graphemes.h"
#include "common/utf8.h"
#include "engine/dictionary_file.h"
#include "engine/scan_scratch.h"

namespace tavrin::engine {
namespace {

std::unique_ptr<std::string> readWholeFile(const std::string& path) {
    if (path.empty()) {
        return nullptr;
    }
    // Non-blocking open: a FIFO without a writer must not hang the load; only regular files are
    // dictionaries.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return nullptr;
    }
    auto text = std::make_unique<std::string>();

    struct stat st {};

    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        text->reserve(static_cast<std::size_t>(st.st_size));
    }
    char buffer[1 << 16];
    while (ok) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text->append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            ok = false;
        }
    }
    ::close(fd);
    return ok ? std::move(text) : nullptr;
}

} // namespace

PinyinEngine::PinyinEngine() = default;

PinyinEngine::~PinyinEngine() = default;

void PinyinEngine::load(const std::string& path) {
    // A second load running alongside would publish its own text over the first one's, freeing
    // what the first one's indexes point into: it waits here and then finds the engine loaded.
    std::lock_guard loading(loadLock_);
    if (loaded()) {
        return;
    }
    std::unique_ptr<std::string> text = readWholeFile(path);
    if (!text || !isValidUtf8(*text)) {
        return;
    }
    std::string_view body = *text;
    // A byte-order mark is an encoding signature, not part of the first syllable.
    if (body.substr(0, 3) == "\xEF\xBB\xBF") {
        body.remove_prefix(3);
    }

    // Parse into local tables; nothing is visible to readers until the lock is taken below.
    std::vector<std::string> sylNames;
    decltype(sylIndex_) sylIndex;
    std::vector<std::uint32_t> sylStart{0};
    std::vector<std::int32_t> sylIds;
    std::vector<std::uint32_t> wordOf;
    std::vector<double> freqs;
    WordTable words;
    decltype(byFirstChar_) byFirstChar;
    double sum = 0;

    // One entry per line at most: reserve once instead of growing through the parse.
    const auto lines = static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n')) + 1;
    sylStart.reserve(lines + 1);
    sylIds.reserve(lines * 2);
    wordOf.reserve(lines);
    freqs.reserve(lines);
    words.reserve(lines);

    DictionaryLine line;
    std::vector<std::size_t> bounds;
    forEachLine(body, [&](std::string_view lineText) {
        if (!parseDictionaryLine(lineText, line)) {
            return;
        }
        for (const std::string_view syllable : line.syllables) {
            auto it = sylIndex.find(syllable);
            if (it == sylIndex.end()) {
                it = sylIndex
                         .emplace(std::string(syllable), static_cast<std::int32_t>(sylNames.size()))
                         .first;
                sylNames.emplace_back(syllable);
            }
            sylIds.push_back(it->second);
        }
        sylStart.push_back(static_cast<std::uint32_t>(sylIds.size()));
        bool added = false;
        wordOf.push_back(words.intern(line.word, added));
        freqs.push_back(line.freq);

        graphemeBounds(line.word, bounds);
        const std::size_t characters = bounds.size() - 1;
        if (characters >= 2 && characters <= 6 && line.freq >= 3.0) {
            const std::string_view first = line.word.substr(0, bounds[1]);
            byFirstChar[first].push_back({line.word, line.freq});
        }
        sum += line.freq;
    });

    // Users type lüe and nüe as lue and nue as well as lve and nve; no other syllable has two
    // spellings. Whichever one the file uses, the other reaches the same syllable.
    std::vector<SyllableTrie::Alias> aliases;
    for (const auto& [v, u] : {std::pair{"lve", "lue"}, std::pair{"nve", "nue"}}) {
        const auto withV = sylIndex.find(std::string_view(v));
        const auto withU = sylIndex.find(std::string_view(u));
        if (withV != sylIndex.end() && withU == sylIndex.end()) {
            aliases.push_back({u, withV->second});
        } else if (withU != sylIndex.end() && withV == sylIndex.end()) {
            aliases.push_back({v, withU->second});
        }
    }
    SyllableTrie trie;
    trie.build(sylNames, aliases);

    std::lock_guard guard(lock_);
    fileText_ = std::move(text);
    sylNames_ = std::move(sylNames);
    sylIndex_ = std::move(sylIndex);
    trie_ = std::move(trie);
    sylAliases_ = std::move(aliases);
    sylStart_ = std::move(sylStart);
    sylIds_ = std::move(sylIds);
    wordOf_ = std::move(wordOf);
    freq_ = std::move(freqs);
    words_ = std::move(words);
    byFirstChar_ = std::move(byFirstChar);
    logTotal_ = std::log(sum);
    fileEntryCount_ = static_cast<std::uint32_t>(freq_.size());

    sylPos_.resize(sylIds_.size());
    for (std::size_t i = 0; i < sylIds_.size(); ++i) {
        sylPos_[i] = trie_.position(sylIds_[i]);
    }

    byFirst_.assign(sylNames_.size(), FirstSyllable{});
    for (std::uint32_t e = 0; e < fileEntryCount_; ++e) {
        const std::uint32_t count = sylStart_[e + 1] - sylStart_[e];
        auto& buckets = byFirst_[sylIds_[sylStart_[e]]].byCount;
        const std::size_t slot = std::min<std::uint32_t>(count, kMaxSearchSyllables + 1) - 1;
        if (buckets.size() <= slot) {
            buckets.resize(slot + 1);
        }
        buckets[slot].file.push_back(e);
    }

    // Readings of one-character words, walking the first-syllable lists in id order.
    for (std::size_t id = 0; id < byFirst_.size(); ++id) {
        if (byFirst_[id].byCount.empty()) {
            continue;
        }
        for (const std::uint32_t e : byFirst_[id].byCount[0].file) {
            const std::string_view word = words_.word(wordOf_[e]);
            if (graphemeCount(word) != 1) {
                continue;
            }
            auto& list = charReadings_[word];
            const std::int32_t syl = sylIds_[sylStart_[e]];
            if (std::find(list.begin(), list.end(), syl) == list.end()) {
                list.push_back(syl);
            }
        }
    }

    factor_.assign(words_.size(), 1.0);
    for (const auto& [word, weight] : learned_) {
        const std::uint32_t id = words_.find(word);
        if (id != WordTable::kMissing) {
            factor_[id] = 1.0 + 30.0 * weight;
        }
    }
    scratch_ = std::make_unique<ScanScratch>();
    // Before the flag: whoever sees the engine loaded can type the terms given until now.
    addTermsLocked(pendingTerms_);
    pendingTerms_ = {};
    ++generation_;
    loaded_.store(true, std::memory_order_release);
}

std::int32_t PinyinEngine::findSyllable(std::string_view text) const {
    if (const auto it = sylIndex_.find(text); it != sylIndex_.end()) {
        return it->second;
    }
    for (const auto& alias : sylAliases_) {
        if (alias.spelling == text) {
            return alias.id;
        }
    }
    return SyllableTrie::kNone;
}

std::uint32_t PinyinEngine::internWord(std::string_view word) {
    const std::uint32_t known = words_.find(word);
    if (known != WordTable::kMissing) {
        return known;
    }
    bool added = false;
    const std::uint32_t id = words_.intern(termWords_.emplace_back(word), added);
    const auto weight = learned_.find(std::string(word));
    factor_.push_back(weight == learned_.end() ? 1.0 : 1.0 + 30.0 * weight->second);
    return id;
}

// Appends one entry to all parallel arrays and returns its number. The last element of sylStart_
// is already the start of this entry, so only its end is pushed. The caller still has to put the
// number into a byFirst_ bucket.
std::uint32_t PinyinEngine::storeEntry(const std::vector<std::int32_t>& ids, std::uint32_t wordId,
                                       double freq) {
    const auto entry = static_cast<std::uint32_t>(freq_.size());
    for (const std::int32_t id : ids) {
        sylIds_.push_back(id);
        sylPos_.push_back(trie_.position(id));
    }
    sylStart_.push_back(static_cast<std::uint32_t>(sylIds_.size()));
    wordOf_.push_back(wordId);
    freq_.push_back(freq);
    return entry;
}

void PinyinEngine::setLearned(LearnedWeights learned) {
    std::lock_guard guard(lock_);
    for (const auto& [word, weight] : learned_) {
        const std::uint32_t id = words_.find(word);
        if (id != WordTable::kMissing) {
            factor_[id] = 1.0;
        }
    }
    learned_ = std::move(learned);
    for (const auto& [word, weight] : learned_) {
        const std::uint32_t id = words_.find(word);
        if (id != WordTable::kMissing) {
            factor_[id] = 1.0 + 30.0 * weight;
        }
    }
    ++generation_;
}

void PinyinEngine::setLearnedWeight(std::string_view word, double weight) {
    std::lock_guard guard(lock_);
    std::string key(word);
    double factor = 1.0;
    if (weight > 0) {
        learned_.insert_or_assign(std::move(key), weight);
        factor = 1.0 + 30.0 * weight;
    } else {
        learned_.erase(key);
    }
    // Before loading the word table is empty: the load applies learned_ itself.
    if (const std::uint32_t id = words_.find(word); id != WordTable::kMissing) {
        factor_[id] = factor;
    }
    ++generation_;
}

double PinyinEngine::logTotal() const {
    std::lock_guard guard(lock_);
    return logTotal_;
}

std::vector<std::string> PinyinEngine::syllableNames() const {
    std::lock_guard guard(lock_);
    return sylNames_;
}

std::optional<std::int32_t> PinyinEngine::syllableId(std::string_view text) const {
    std::lock_guard guard(lock_);
    const auto it = sylIndex_.find(text);
    if (it == sylIndex_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::vector<std::int32_t> PinyinEngine::syllablesWithPrefix(std::string_view prefix) const {
    std::lock_guard guard(lock_);
    if (prefix.empty()) {
        return {};
    }
    const std::int32_t node = trie_.find(prefix);
    if (node == SyllableTrie::kNone) {
        return {};
    }
    return trie_.idsUnder(node);
}

// Merges the buckets of all syllable counts, which are separate lists, and so has to sort to
// restore one order. With 100 file entries, terms 100, 101 and 102 come out as 102, 101, 100,
// followed by 0, 1, 2 and so on.
std::vector<PinyinEngine::Entry> PinyinEngine::bucketEntries(const FirstSyllable& first) const {
    // Entry numbers grow with insertion: user terms (numbers past the file's) newest first, then
    // the file's entries in file order.
    std::vector<std::uint32_t> terms, file;
    for (const auto& bucket : first.byCount) {
        terms.insert(terms.end(), bucket.terms.begin(), bucket.terms.end());
        file.insert(file.end(), bucket.file.begin(), bucket.file.end());
    }
    // Sorting through reverse iterators gives descending order.
    std::sort(terms.rbegin(), terms.rend());
    std::sort(file.begin(), file.end());
    terms.insert(terms.end(), file.begin(), file.end());
    std::vector<Entry> out;
    for (const std::uint32_t e : terms) {
        Entry entry;
        entry.syl.assign(sylIds_.begin() + sylStart_[e], sylIds_.begin() + sylStart_[e + 1]);
        entry.word = words_.word(wordOf_[e]);
        entry.freq = freq_[e];
        out.push_back(std::move(entry));
    }
    return out;
}

std::vector<PinyinEngine::Entry> PinyinEngine::entriesStartingWith(std::int32_t id) const {
    std::lock_guard guard(lock_);
    if (id < 0 || static_cast<std::size_t>(id) >= byFirst_.size()) {
        return {};
    }
    return bucketEntries(byFirst_[id]);
}

std::vector<std::string> PinyinEngine::readings(std::string_view character) const {
    std::lock_guard guard(lock_);
    std::vector<std::string> out;
    const auto it = charReadings_.find(character);
    if (it != charReadings_.end()) {
        for (const std::int32_t id : it->second) {
            out.push_back(sylNames_[id]);
        }
    }
    return out;
}

std::vector<std::pair<std::string, double>>
PinyinEngine::predictionWords(std::string_view character) const {
    std::lock_guard guard(lock_);
    std::vector<std::pair<std::string, double>> out;
    const auto it = byFirstChar_.find(character);
    if (it != byFirstChar_.end()) {
        for (const auto& p : it->second) {
            out.emplace_back(p.word, p.freq);
        }
    }
    return out;
}

} // namespace tavrin::engine
