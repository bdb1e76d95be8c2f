#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "engine/pinyin_engine.h"
#include "engine/scan_scratch.h"

namespace tavrin::engine {
namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();
constexpr double kPrefixEndingPenalty = 0.7;

} // namespace

void PinyinEngine::prepareTokens(const std::vector<PyToken>& tokens, ScanScratch& s) const {
    const std::size_t n = tokens.size();
    s.ranges.resize(n);
    s.tokenNode.resize(n);
    s.ownSyllable.resize(n);
    s.partialBefore.assign(n + 1, 0);
    for (std::size_t p = 0; p < n; ++p) {
        const PyToken& t = tokens[p];
        const std::int32_t node = trie_.find(t.text);
        // Under either spelling: a typed lue is the syllable lve.
        const std::int32_t own =
            node == SyllableTrie::kNone ? SyllableTrie::kNone : trie_.syllableAt(node);
        TokenRange range;
        if (t.full && p + 1 != n) {
            // An inner whole syllable matches only itself.
            if (own != SyllableTrie::kNone) {
                range = {trie_.position(own), trie_.position(own) + 1};
            }
        } else if (node != SyllableTrie::kNone) {
            // A partial or final token matches every syllable that starts with it: a final
            // "xian" may still become "xiang", a final "lu" "lve" as well as "luo".
            range = {trie_.subtreeBegin(node), trie_.subtreeEnd(node), trie_.alsoPosition(node)};
        }
        s.ranges[p] = range;
        s.tokenNode[p] = node;
        s.ownSyllable[p] = own;
        s.partialBefore[p + 1] = s.partialBefore[p] + (t.full ? 0 : 1);
    }
    s.lastHasExactPosition = n && s.ownSyllable[n - 1] != SyllableTrie::kNone;
    s.lastExactPosition = s.lastHasExactPosition ? trie_.position(s.ownSyllable[n - 1]) : 0;
}

void PinyinEngine::scan(const std::vector<PyToken>& tokens, std::size_t from, bool collect,
                        ScanScratch& s) const {
    const std::size_t n = tokens.size();
    const PyToken& first = tokens[from];
    s.best.fill(ScanScratch::kNoEntry);
    s.bestEff.fill(-1.0);
    if (collect) {
        s.all.clear();
    }

    const std::vector<std::int32_t>* ids = nullptr;
    if (first.full && from + 1 != n) {
        if (s.ownSyllable[from] == SyllableTrie::kNone) {
            return; // a whole inner token must spell a syllable, and this one does not
        }
        s.singleId[0] = s.ownSyllable[from];
        ids = &s.singleId;
    } else {
        // The root (an empty text) leads to no first syllable.
        const std::int32_t node = first.text.empty() ? SyllableTrie::kNone : s.tokenNode[from];
        if (node == SyllableTrie::kNone) {
            return;
        }
        ids = &trie_.idsUnder(node);
    }

    const std::size_t maxCount = std::min<std::size_t>(kMaxSearchSyllables, n - from);
    // Only a token on the way to a second spelling (lu, lue) has a position outside its range;
    // the usual scan leaves that comparison out of its innermost loop.
    const auto later = s.ranges.begin() + static_cast<std::ptrdiff_t>(from);
    const bool anyAlso =
        std::any_of(later + 1, later + static_cast<std::ptrdiff_t>(maxCount),
                    [](const TokenRange& r) { return r.also != SyllableTrie::kNoPosition; });
    const auto walk = [&](auto withAlso) {
        for (const std::int32_t id : *ids) {
            const auto& buckets = byFirst_[id].byCount;
            const std::size_t counts = std::min(maxCount, buckets.size());
            for (std::size_t c = 1; c <= counts; ++c) {
                const Bucket& bucket = buckets[c - 1];
                const auto consider = [&](std::uint32_t e) {
                    // The first syllable came from the token itself; compare the others.
                    const std::uint32_t* pos = &sylPos_[sylStart_[e]];
                    for (std::size_t j = 1; j < c; ++j) {
                        const TokenRange& r = s.ranges[from + j];
                        if ((pos[j] < r.lo || pos[j] >= r.hi) && (!withAlso || pos[j] != r.also)) {
                            return;
                        }
                    }
                    const double value = eff(e);
                    if (s.bestEff[c - 1] < value) {
                        s.bestEff[c - 1] = value;
                        s.best[c - 1] = e;
                    }
                    if (collect) {
                        s.all.push_back(e);
                    }
                };
                for (auto it = bucket.terms.rbegin(); it != bucket.terms.rend(); ++it) {
                    consider(*it);
                }
                for (const std::uint32_t e : bucket.file) {
                    consider(e);
                }
            }
        }
    };
    if (anyAlso) {
        walk(std::true_type{});
    } else {
        walk(std::false_type{});
    }
}

std::vector<Cand> PinyinEngine::candidates(const std::vector<PyToken>& tokens, int limit) {
    if (tokens.empty() || !loaded()) {
        return {};
    }
    // sentence() takes the lock itself, so it runs first.
    const std::string assembled = tokens.size() == 1 ? std::string() : sentence(tokens);

    std::lock_guard guard(lock_);
    ScanScratch& s = *scratch_;
    const std::size_t n = tokens.size();
    prepareTokens(tokens, s);
    scan(tokens, 0, true, s);

    // An entry covering every token ends exactly unless the last token is a whole syllable that
    // it only extends (xiang for a final xian); a word of that length counts as exact if any of
    // its entries of that length does. Shorter entries always count as exact, so the stamps
    // (kept per word) only ever speak for the full length.
    const bool lastFull = tokens.back().full;
    const std::uint32_t exactStamp = s.nextStamp(words_.size());
    const auto count = [&](std::uint32_t e) { return sylStart_[e + 1] - sylStart_[e]; };
    const auto endsExactly = [&](std::uint32_t e) {
        return !lastFull ||
               (s.lastHasExactPosition && sylPos_[sylStart_[e + 1] - 1] == s.lastExactPosition);
    };
    for (const std::uint32_t e : s.all) {
        if (count(e) == n && endsExactly(e)) {
            s.wordStamp[wordOf_[e]] = exactStamp;
        }
    }
    s.ranked.clear();
    for (std::uint32_t i = 0; i < s.all.size(); ++i) {
        const std::uint32_t e = s.all[i];
        const double value = eff(e);
        s.ranked.push_back({e, i, std::isnan(value) ? kNegInf : value,
                            static_cast<std::uint8_t>(count(e)),
                            count(e) != n || s.wordStamp[wordOf_[e]] == exactStamp});
    }
    // The order index as last key makes this sort give the stable sort's order.
    std::sort(s.ranked.begin(), s.ranked.end(), [](const auto& a, const auto& b) {
        if (a.count != b.count) {
            return a.count > b.count;
        }
        if (a.exactEnding != b.exactEnding) {
            return a.exactEnding;
        }
        if (a.eff != b.eff) {
            return a.eff > b.eff;
        }
        return a.order < b.order;
    });

    std::vector<Cand> result;
    const std::uint32_t seenStamp = s.nextStamp(words_.size());
    if (!assembled.empty()) {
        const bool firstIsSentence = !s.ranked.empty() && s.ranked.front().count == n &&
                                     words_.word(wordOf_[s.ranked.front().entry]) == assembled;
        if (!firstIsSentence) {
            result.push_back(Cand{assembled, static_cast<int>(n), true});
            const std::uint32_t word = words_.find(assembled);
            if (word != WordTable::kMissing) {
                s.wordStamp[word] = seenStamp;
            }
        }
    }
    int perCount[kMaxSearchSyllables + 1] = {};
    for (const auto& r : s.ranked) {
        const std::uint32_t word = wordOf_[r.entry];
        if (s.wordStamp[word] == seenStamp) {
            continue;
        }
        if (r.count > 1 && perCount[r.count] >= 12) {
            continue;
        }
        ++perCount[r.count];
        s.wordStamp[word] = seenStamp;
        result.push_back(Cand{std::string(words_.word(word)), r.count, false});
        if (static_cast<long>(result.size()) >= limit) {
            break;
        }
    }
    return result;
}

std::string PinyinEngine::sentence(const std::vector<PyToken>& tokens) {
    if (tokens.empty()) {
        return {};
    }
    std::lock_guard guard(lock_);
    if (!scratch_) {
        scratch_ = std::make_unique<ScanScratch>();
    }
    // The controller asks for the sentence right after candidates() has built it.
    if (memoGeneration_ == generation_ && memoTokens_ == tokens) {
        return memoSentence_;
    }
    // Past kMaxModelTokens (no one composes that much at once; a paste might) the lattice's
    // paths would cost memory in proportion, and the frequency sentence does the long tail.
    memoSentence_ = model_ && tokens.size() <= kMaxModelTokens ? modelSentenceLocked(tokens)
                                                               : sentenceLocked(tokens);
    memoTokens_ = tokens;
    memoGeneration_ = generation_;
    return memoSentence_;
}

std::string PinyinEngine::sentenceLocked(const std::vector<PyToken>& tokens) {
    ScanScratch& s = *scratch_;
    const std::size_t n = tokens.size();
    prepareTokens(tokens, s);
    s.score.assign(n + 1, kNegInf);
    s.score[0] = 0;
    s.back.assign(n + 1, ScanScratch::Back{});
    const bool lastFull = tokens.back().full;

    for (std::size_t j = 0; j < n; ++j) {
        if (s.score[j] == kNegInf) {
            continue;
        }
        if (!byFirst_.empty()) {
            scan(tokens, j, false, s);
        }
        for (std::size_t c = 1; c <= kMaxSearchSyllables && !byFirst_.empty(); ++c) {
            const std::uint32_t e = s.best[c - 1];
            if (e == ScanScratch::kNoEntry) {
                continue;
            }
            const std::size_t i = j + c;
            double penalty = 0;
            if (s.partialBefore[i] - s.partialBefore[j] > 0) {
                penalty += kPartialPenalty;
            }
            if (i == n && lastFull &&
                !(s.lastHasExactPosition && sylPos_[sylStart_[e + 1] - 1] == s.lastExactPosition)) {
                penalty += kPrefixEndingPenalty;
            }
            const double total =
                s.score[j] + (std::log(std::max(1.0, eff(e))) - logTotal_ - penalty);
            if (s.score[i] < total) {
                s.score[i] = total;
                s.back[i] = {static_cast<std::int32_t>(j), wordOf_[e]};
            }
        }
        if (s.score[j + 1] < s.score[j] - kFallbackCost) {
            s.score[j + 1] = s.score[j] - kFallbackCost;
            s.back[j + 1] = {static_cast<std::int32_t>(j), -static_cast<std::int64_t>(j) - 1};
        }
    }

    std::vector<std::string_view> pieces;
    for (std::size_t at = n; at != 0; at = static_cast<std::size_t>(s.back[at].previous)) {
        const std::int64_t piece = s.back[at].piece;
        if (piece == ScanScratch::kEmptyPiece) {
            pieces.emplace_back();
        } else if (piece >= 0) {
            pieces.push_back(words_.word(static_cast<std::uint32_t>(piece)));
        } else {
            pieces.push_back(tokens[static_cast<std::size_t>(-piece - 1)].text);
        }
    }
    std::string joined;
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        joined += *it;
    }
    return joined;
}

} // namespace tavrin::engine
