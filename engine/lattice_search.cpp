#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/pinyin_engine.h"
#include "engine/scan_scratch.h"

namespace tavrin::engine {
namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();
// The same penalties as the frequency sentence: they stand for doubt about the input, which a
// model of the words cannot know about.
constexpr double kPartialPenalty = 1.5;
constexpr double kPrefixEndingPenalty = 0.7;
constexpr double kFallbackCost = 30;

// Paths kept per token position. Paths that end in the same model state are merged first, so
// these are distinct contexts; on the evaluation corpus 8 and 48 measure the same as 16.
constexpr std::size_t kBeam = 16;
// Words tried per start position and syllable count, the most frequent first: the partial
// last token of a fast typist matches hundreds of characters, nearly all of them hopeless.
// 40 gains 0.2 % of whole phrases on the evaluation corpus and costs three times the time.
constexpr std::size_t kEdgesPerCount = 12;
// A user term the model has never seen scores like one of the commonest words, so that it wins
// over the model's guesses at its syllables, which take two words or a rare one.
constexpr double kTermFloor = -2.0;

// A word's rarer readings cost the logarithm of how much rarer they are in the dictionary
// (和 read huo is rare; 或 is not). Weights from 0.3 to 1 measure alike on the corpus.
constexpr double kReadingWeight = 1.0;

constexpr std::uint32_t kIndexNotLooked = SentenceModel::kUnknown - 1;

} // namespace

void PinyinEngine::setSentenceModel(std::shared_ptr<const SentenceModel> model) {
    std::lock_guard guard(lock_);
    model_ = std::move(model);
    modelIndex_.clear();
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

    for (std::size_t j = 0; j < n; ++j) {
        auto& here = s.paths[j];
        if (here.empty()) {
            continue;
        }
        prune(here);
        for (auto& list : s.edges) {
            list.clear();
        }
        if (!byFirst_.empty()) {
            scan(tokens, j, true, s);
        }
        for (const std::uint32_t e : s.all) {
            auto& list = s.edges[sylStart_[e + 1] - sylStart_[e] - 1];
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
            if (list.size() < kEdgesPerCount) {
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
        for (std::size_t c = 1; c <= s.edges.size(); ++c) {
            for (const auto& edge : s.edges[c - 1]) {
                const std::uint32_t e = edge.entry;
                const std::size_t i = j + c;
                const std::uint32_t word = wordOf_[e];
                double bonus = std::log(factor_[word]);
                if (s.partialBefore[i] - s.partialBefore[j] > 0) {
                    bonus -= kPartialPenalty;
                }
                if (i == n && lastFull &&
                    !(s.lastHasExactPosition &&
                      sylPos_[sylStart_[e + 1] - 1] == s.lastExactPosition)) {
                    bonus -= kPrefixEndingPenalty;
                }
                const bool term = e >= fileEntryCount_;
                if (!term && word < readingTop_.size() && readingTop_[word] > freq_[e]) {
                    bonus += kReadingWeight * std::log(std::max(1.0, freq_[e]) / readingTop_[word]);
                }
                const std::uint32_t index = modelIndex(word);
                const std::string_view text = words_.word(word);
                for (std::size_t h = 0; h < here.size(); ++h) {
                    ScanScratch::Path next;
                    double score = model.score(here[h].state, index, text, next.state);
                    if (term) {
                        score = std::max(score, kTermFloor);
                    }
                    next.score = here[h].score + score + bonus;
                    next.previous = static_cast<std::int32_t>(h);
                    next.from = static_cast<std::int32_t>(j);
                    next.piece = word;
                    s.paths[i].push_back(next);
                }
            }
        }
        // A token no word covers passes through as its letters, leaving the context as it was.
        for (std::size_t h = 0; h < here.size(); ++h) {
            ScanScratch::Path next = here[h];
            next.score -= kFallbackCost;
            next.previous = static_cast<std::int32_t>(h);
            next.from = static_cast<std::int32_t>(j);
            next.piece = -static_cast<std::int64_t>(j) - 1;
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
