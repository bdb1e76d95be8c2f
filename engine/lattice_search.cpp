#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/pinyin_engine.h"
#include "engine/scan_scratch.h"

namespace tavrin::engine {
namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();
// Doubt about the input is something a model of the words cannot know about: a partial token
// and letters no word covers cost what they do in the frequency sentence (scan_scratch.h). A
// last syllable read as the start of a longer one (jian as jiang) costs more here: in context
// the model often prefers the longer syllable's commonest character by more than the
// dictionary's frequencies do, and a typist who stops at a whole syllable mostly meant it. On
// the evaluation corpus 2 gains 0.5 % of whole phrases on 0.7, 1 half of that, and 3 no more.
constexpr double kPrefixEndingPenalty = 2.0;

// Every word a path takes gains this much: the model scores a long word as one event and two
// short ones as two, so without it a rarer dictionary word that swallows the syllables of
// common neighbours (布袋 for 不 带, 江浙 for 将 这, 都市 for 都 是) outscores them. On the
// evaluation corpus 0.75 to 1.25 measure alike, 0.25 gains half as much and 2 loses again.
constexpr double kWordBonus = 1.0;

// Paths kept per token position. Paths that end in the same model state are merged first, so
// these are distinct contexts. On the evaluation corpus 6 measures as 16 does (0.0002 less
// character accuracy), at less than half the time; 4 loses 0.1 % of whole phrases.
constexpr std::size_t kBeam = 6;
// Words tried per start position and syllable count, the most frequent first: the partial
// last token of a fast typist matches hundreds of characters, nearly all of them hopeless.
// 40 measures the same on the evaluation corpus and costs three times the time.
constexpr std::size_t kEdgesPerCount = 12;
// One-character words kept per position for compounds' second halves.
constexpr std::size_t kSingleCharacterEdges = 24;
// A user term the model has never seen scores like one of the commonest words, so that it wins
// over the model's guesses at its syllables, which take two words or a rare one.
constexpr double kTermFloor = -2.0;

// A word's rarer readings cost the logarithm of how much rarer they are in the dictionary
// (和 read huo is rare; 或 is not), twice over: on the evaluation corpus 2 gains 0.1 % of
// whole phrases on 1, and 3 nothing more.
constexpr double kReadingWeight = 2.0;

// Compounds of two neighbouring words of at most four syllables in all, from the best few
// words of each: the compounds the corpus needs are of common words, and each pair tried costs
// a lookup. 12 instead of 8 gains nothing on the evaluation corpus for a third more time.
constexpr std::size_t kCompoundSyllables = 4;
constexpr std::size_t kCompoundEdges = 8;
// Positions whose words are kept between keystrokes.
constexpr std::size_t kMaxRememberedPositions = 4096;
// Pairs whose compound the model was asked about, kept between keystrokes.
constexpr std::size_t kMaxRememberedCompounds = 1 << 18;

constexpr std::uint32_t kIndexNotLooked = SentenceModel::kUnknown - 1;

} // namespace

void PinyinEngine::setSentenceModel(std::shared_ptr<const SentenceModel> model) {
    std::lock_guard guard(lock_);
    model_ = std::move(model);
    modelIndex_.clear();
    compoundIndex_.clear();
    readingTop_.clear();
    ++generation_;
}

bool PinyinEngine::hasSentenceModel() const {
    std::lock_guard guard(lock_);
    return model_ != nullptr;
}

std::uint32_t PinyinEngine::modelIndex(std::uint32_t word) {
    if (modelIndex_.size() < words_.size()) {
        modelIndex_.resize(words_.size(), kIndexNotLooked);
    }
    std::uint32_t& index = modelIndex_[word];
    if (index == kIndexNotLooked) {
        index = model_->index(words_.word(word));
    }
    return index;
}

std::uint32_t PinyinEngine::compoundIndex(std::uint32_t first, std::uint32_t second,
                                          std::string& text) {
    const std::uint64_t key = (static_cast<std::uint64_t>(first) << 32) | second;
    const auto it = compoundIndex_.find(key);
    // Nearly every pair is no word: those are answered without building the text.
    if (it != compoundIndex_.end() && it->second == SentenceModel::kUnknown) {
        return it->second;
    }
    text.assign(words_.word(first));
    text += words_.word(second);
    if (it != compoundIndex_.end()) {
        return it->second;
    }
    if (compoundIndex_.size() >= kMaxRememberedCompounds) {
        compoundIndex_.clear();
    }
    const std::uint32_t index = model_->index(text);
    compoundIndex_.emplace(key, index);
    return index;
}

std::vector<PyToken> PinyinEngine::fewestSyllables(const std::vector<PyToken>& tokens) const {
    // Runs of tokens typed without an apostrophe between them are read again, stray letters
    // inside included; a partial last token is where the typist is still typing and stays.
    std::vector<PyToken> out;
    const std::size_t n = tokens.size();
    const std::size_t fixedLast = tokens.back().full ? n : n - 1;
    std::size_t i = 0;
    while (i < n) {
        std::size_t end = i + 1;
        while (end < fixedLast && i < fixedLast && tokens[end - 1].end == tokens[end].start) {
            ++end;
        }
        if (i >= fixedLast || end == i + 1) {
            out.push_back(tokens[i]);
            i = end;
            continue;
        }
        std::string letters;
        for (std::size_t t = i; t < end; ++t) {
            letters += tokens[t].text;
        }
        // fewest[k]: fewest syllables that spell letters from k on; ties go to the longer
        // first syllable, as the tokenizer's would.
        const std::size_t m = letters.size();
        constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();
        std::vector<std::size_t> fewest(m + 1, kNever);
        std::vector<std::size_t> step(m + 1, 0);
        fewest[m] = 0;
        for (std::size_t k = m; k-- > 0;) {
            for (std::size_t len = std::min<std::size_t>(6, m - k); len >= 1; --len) {
                if (fewest[k + len] != kNever && fewest[k + len] + 1 < fewest[k] &&
                    findSyllable(std::string_view(letters).substr(k, len)) != SyllableTrie::kNone) {
                    fewest[k] = fewest[k + len] + 1;
                    step[k] = len;
                }
            }
        }
        if (fewest[0] == kNever || fewest[0] >= end - i) {
            out.insert(out.end(), tokens.begin() + static_cast<std::ptrdiff_t>(i),
                       tokens.begin() + static_cast<std::ptrdiff_t>(end));
        } else {
            int at = tokens[i].start;
            for (std::size_t k = 0; k < m; k += step[k]) {
                const int len = static_cast<int>(step[k]);
                out.push_back({letters.substr(k, step[k]), true, at, at + len});
                at += len;
            }
        }
        i = end;
    }
    return out;
}

std::string PinyinEngine::modelSentenceLocked(const std::vector<PyToken>& tokens) {
    std::string best;
    double bestScore = modelPathLocked(tokens, best);
    // The tokens are the longest syllables first, which misreads letters such as "dange" (dang
    // e, not dan ge) or "fangan". Each boundary a letter could cross, and each whole token that
    // is two syllables (xian, xi an), is tried the other way, left to right, kept when the model
    // likes it better.
    std::vector<PyToken> current = tokens;
    std::string text;
    const auto isSyllable = [&](std::string_view t) {
        return findSyllable(t) != SyllableTrie::kNone;
    };
    const auto consider = [&](std::vector<PyToken>&& other) {
        const double score = modelPathLocked(other, text);
        if (bestScore < score) {
            bestScore = score;
            best.swap(text);
            current = std::move(other);
            return true;
        }
        return false;
    };
    // Greedy tokens can leave stray syllables behind ("jiangongneng": jiang o ng neng); the
    // reading in the fewest syllables (jian gong neng) goes first.
    if (auto fewest = fewestSyllables(tokens); fewest.size() < tokens.size()) {
        consider(std::move(fewest));
    }
    for (std::size_t i = 0; i < current.size(); ++i) {
        const PyToken& t = current[i];
        if (t.full && t.text.size() >= 3) {
            for (std::size_t cut = 1; cut + 1 < t.text.size(); ++cut) {
                const char vowel = t.text[cut];
                if ((vowel == 'a' || vowel == 'e' || vowel == 'o') &&
                    isSyllable(std::string_view(t.text).substr(0, cut)) &&
                    isSyllable(std::string_view(t.text).substr(cut))) {
                    std::vector<PyToken> other = current;
                    other[i] = {t.text.substr(0, cut), true, t.start,
                                t.start + static_cast<int>(cut)};
                    other.insert(
                        other.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        PyToken{t.text.substr(cut), true, t.start + static_cast<int>(cut), t.end});
                    if (consider(std::move(other))) {
                        break;
                    }
                }
            }
        }
        if (i + 1 >= current.size()) {
            break;
        }
        const PyToken& a = current[i];
        const PyToken& b = current[i + 1];
        if (!a.full || a.text.size() < 2 || a.end != b.start) {
            continue;
        }
        const std::string left = a.text.substr(0, a.text.size() - 1);
        const std::string right = a.text.back() + b.text;
        const bool rightFull = isSyllable(right);
        const bool rightPartial =
            !rightFull && i + 2 == current.size() && trie_.find(right) != SyllableTrie::kNone;
        if (isSyllable(left) && (rightFull || rightPartial)) {
            std::vector<PyToken> other = current;
            other[i] = {left, true, a.start, a.end - 1};
            other[i + 1] = {right, rightFull, b.start - 1, b.end};
            consider(std::move(other));
        }
    }
    return best;
}

double PinyinEngine::modelPathLocked(const std::vector<PyToken>& tokens, std::string& joined) {
    ScanScratch& s = *scratch_;
    const SentenceModel& model = *model_;
    if (readingTop_.empty() && fileEntryCount_ != 0) {
        // The model knows words, not readings: how often a word is read this way comes from
        // the dictionary, relative to the word's most frequent reading.
        readingTop_.assign(words_.size(), 0.0);
        for (std::uint32_t e = 0; e < fileEntryCount_; ++e) {
            readingTop_[wordOf_[e]] = std::max(readingTop_[wordOf_[e]], freq_[e]);
        }
    }
    const std::size_t n = tokens.size();
    prepareTokens(tokens, s);
    s.paths.resize(std::max(s.paths.size(), n + 1));
    for (std::size_t i = 0; i <= n; ++i) {
        s.paths[i].clear();
    }
    s.paths[0].push_back({0, model.begin(), -1, 0, ScanScratch::kEmptyPiece});
    const bool lastFull = tokens.back().full;

    // Keeps the best path per model state, then the best kBeam of those.
    const auto prune = [&](std::vector<ScanScratch::Path>& at) {
        std::sort(at.begin(), at.end(),
                  [](const auto& a, const auto& b) { return a.score > b.score; });
        s.pruned.clear();
        for (const auto& p : at) {
            const bool merged = std::any_of(s.pruned.begin(), s.pruned.end(),
                                            [&](const auto& q) { return q.state == p.state; });
            if (!merged) {
                s.pruned.push_back(p);
                if (s.pruned.size() == kBeam) {
                    break;
                }
            }
        }
        at.swap(s.pruned);
    };

    // The words that start at each position, at most kEdgesPerCount per syllable count, the
    // most frequent first. They do not depend on the paths, and compounds need those of the
    // next positions too.
    // A position's words depend only on the tokens a word from there can reach, and on
    // whether those include the last: between keystrokes, and between the readings tried,
    // most positions are as before.
    if (edgeCacheGeneration_ != generation_ || edgeCache_.size() >= kMaxRememberedPositions) {
        edgeCache_.clear();
        edgeCacheGeneration_ = generation_;
    }
    s.edgesAt.resize(std::max(s.edgesAt.size(), n));
    s.compoundsAt.resize(std::max(s.compoundsAt.size(), n));
    s.edgeKeys.resize(std::max(s.edgeKeys.size(), n));
    s.compoundsKnown.assign(n, 0);
    for (std::size_t j = 0; j < n; ++j) {
        auto& edges = s.edgesAt[j];
        for (auto& list : edges) {
            list.clear();
        }
        s.compoundsAt[j].clear();
        s.edgeKeys[j].clear();
        if (byFirst_.empty()) {
            continue;
        }
        const std::size_t reach = std::min<std::size_t>(n, j + kMaxSearchSyllables);
        s.edgeKey.clear();
        for (std::size_t p = j; p < reach; ++p) {
            s.edgeKey += tokens[p].text;
            s.edgeKey += tokens[p].full ? '+' : '-';
        }
        if (reach == n) {
            s.edgeKey += '$';
        }
        s.edgeKeys[j] = s.edgeKey;
        if (const auto cached = edgeCache_.find(s.edgeKey); cached != edgeCache_.end()) {
            edges = cached->second.edges;
            if (cached->second.compoundsKnown) {
                s.compoundsAt[j] = cached->second.compounds;
                s.compoundsKnown[j] = 1;
            }
            continue;
        }
        scan(tokens, j, true, s);
        for (const std::uint32_t e : s.all) {
            auto& list = edges[sylStart_[e + 1] - sylStart_[e] - 1];
            const double value = eff(e);
            // One edge per word: a word under two readings is still one choice.
            auto same = std::find_if(list.begin(), list.end(), [&](const auto& edge) {
                return wordOf_[edge.entry] == wordOf_[e];
            });
            if (same != list.end()) {
                if (same->eff < value) {
                    *same = {e, value};
                }
                continue;
            }
            const std::size_t keep = &list == &edges[0] ? kSingleCharacterEdges : kEdgesPerCount;
            if (list.size() < keep) {
                list.push_back({e, value});
                continue;
            }
            auto weakest =
                std::min_element(list.begin(), list.end(),
                                 [](const auto& a, const auto& b) { return a.eff < b.eff; });
            if (weakest->eff < value) {
                *weakest = {e, value};
            }
        }
        for (auto& list : edges) {
            std::sort(list.begin(), list.end(),
                      [](const auto& a, const auto& b) { return a.eff > b.eff; });
        }
        edgeCache_[s.edgeKey].edges = edges;
    }

    // Two neighbouring words that the model knows as one (解释 and 器, 解释器), to be scored as
    // that one word: the dictionary lacks many a compound that the model has counted. Found
    // once per position and kept with its words.
    for (std::size_t j = 0; j < n; ++j) {
        if (s.compoundsKnown[j] || s.edgeKeys[j].empty()) {
            continue;
        }
        auto& found = s.compoundsAt[j];
        const auto& edges = s.edgesAt[j];
        for (std::size_t c1 = 1; c1 < kCompoundSyllables && j + c1 < n; ++c1) {
            const auto& firsts = edges[c1 - 1];
            for (std::size_t a = 0; a < firsts.size() && a < kCompoundEdges; ++a) {
                const std::uint32_t w1 = wordOf_[firsts[a].entry];
                for (std::size_t c2 = 1; c1 + c2 <= kCompoundSyllables && j + c1 + c2 <= n; ++c2) {
                    const auto& seconds = s.edgesAt[j + c1][c2 - 1];
                    // A one-character suffix (符, 器, 码) is where compounds are most often
                    // missing, and among the rarer characters of its syllable.
                    const std::size_t tried = c2 == 1 ? kSingleCharacterEdges : kCompoundEdges;
                    for (std::size_t b = 0; b < seconds.size() && b < tried; ++b) {
                        const std::uint32_t w2 = wordOf_[seconds[b].entry];
                        const std::uint32_t index = compoundIndex(w1, w2, s.compound);
                        if (index != SentenceModel::kUnknown) {
                            found.push_back({firsts[a].entry, seconds[b].entry, index,
                                             static_cast<std::uint32_t>(c1 + c2)});
                        }
                    }
                }
            }
        }
        auto& cached = edgeCache_[s.edgeKeys[j]];
        cached.compounds = found;
        cached.compoundsKnown = true;
    }

    // What an entry adds besides the model's score: the learned weight, the rarity of its
    // reading, the penalties for doubtful input over tokens j to i - 1.
    const auto entryBonus = [&](std::uint32_t e) {
        const std::uint32_t word = wordOf_[e];
        double bonus = std::log(factor_[word]);
        if (e < fileEntryCount_ && word < readingTop_.size() && readingTop_[word] > freq_[e]) {
            bonus += kReadingWeight * std::log(std::max(1.0, freq_[e]) / readingTop_[word]);
        }
        return bonus;
    };
    const auto spanPenalty = [&](std::uint32_t lastEntry, std::size_t j, std::size_t i) {
        double penalty = 0;
        if (s.partialBefore[i] - s.partialBefore[j] > 0) {
            penalty += kPartialPenalty;
        }
        if (i == n && lastFull &&
            !(s.lastHasExactPosition &&
              sylPos_[sylStart_[lastEntry + 1] - 1] == s.lastExactPosition)) {
            penalty += kPrefixEndingPenalty;
        }
        return penalty;
    };
    const auto extend = [&](std::size_t j, std::size_t i, std::uint32_t index,
                            std::string_view text, double bonus, bool term, std::int64_t piece,
                            std::int64_t second) {
        const auto& here = s.paths[j];
        for (std::size_t h = 0; h < here.size(); ++h) {
            ScanScratch::Path next;
            double score = model.score(here[h].state, index, text, next.state);
            if (term) {
                score = std::max(score, kTermFloor);
            }
            score += kWordBonus;
            next.score = here[h].score + score + bonus;
            next.previous = static_cast<std::int32_t>(h);
            next.from = static_cast<std::int32_t>(j);
            next.piece = piece;
            next.second = second;
            s.paths[i].push_back(next);
        }
    };

    for (std::size_t j = 0; j < n; ++j) {
        auto& here = s.paths[j];
        if (here.empty()) {
            continue;
        }
        prune(here);
        const auto& edges = s.edgesAt[j];
        for (std::size_t c = 1; c <= edges.size(); ++c) {
            const auto& list = edges[c - 1];
            for (std::size_t k = 0; k < list.size() && k < kEdgesPerCount; ++k) {
                const auto& edge = list[k];
                const std::uint32_t e = edge.entry;
                const std::uint32_t word = wordOf_[e];
                extend(j, j + c, modelIndex(word), words_.word(word),
                       entryBonus(e) - spanPenalty(e, j, j + c), e >= fileEntryCount_, word, -1);
            }
        }
        for (const auto& compound : s.compoundsAt[j]) {
            const std::uint32_t w1 = wordOf_[compound.first];
            const std::uint32_t w2 = wordOf_[compound.second];
            s.compound.assign(words_.word(w1));
            s.compound += words_.word(w2);
            const std::size_t i = j + compound.count;
            const double bonus = entryBonus(compound.first) + entryBonus(compound.second) -
                                 spanPenalty(compound.second, j, i);
            extend(j, i, compound.index, s.compound, bonus, false, w1, w2);
        }
        // A token no word covers passes through as its letters, leaving the context as it was.
        for (std::size_t h = 0; h < here.size(); ++h) {
            ScanScratch::Path next = here[h];
            next.score -= kFallbackCost;
            next.previous = static_cast<std::int32_t>(h);
            next.from = static_cast<std::int32_t>(j);
            next.piece = -static_cast<std::int64_t>(j) - 1;
            next.second = -1;
            s.paths[j + 1].push_back(next);
        }
    }

    auto& last = s.paths[n];
    std::size_t best = 0;
    double bestScore = kNegInf;
    for (std::size_t h = 0; h < last.size(); ++h) {
        const double total = last[h].score + model.end(last[h].state);
        if (bestScore < total) {
            bestScore = total;
            best = h;
        }
    }

    std::vector<std::string_view> pieces;
    std::size_t at = n;
    std::int32_t h = static_cast<std::int32_t>(best);
    while (at != 0) {
        const ScanScratch::Path& p = s.paths[at][static_cast<std::size_t>(h)];
        if (p.piece >= 0) {
            if (p.second >= 0) {
                pieces.push_back(words_.word(static_cast<std::uint32_t>(p.second)));
            }
            pieces.push_back(words_.word(static_cast<std::uint32_t>(p.piece)));
        } else {
            pieces.push_back(tokens[static_cast<std::size_t>(-p.piece - 1)].text);
        }
        at = static_cast<std::size_t>(p.from);
        h = p.previous;
    }
    joined.clear();
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        joined += *it;
    }
    return bestScore;
}

} // namespace tavrin::engine
