#include "engine/testing/reference_engine.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/graphemes.h"
#include "engine/dictionary_file.h"

namespace tavrin::engine::testing {
namespace {

std::vector<std::string> characters(std::string_view s) {
    const auto b = graphemeBounds(s);
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 1 < b.size(); ++i) {
        out.emplace_back(s.substr(b[i], b[i + 1] - b[i]));
    }
    return out;
}

std::string join(const std::vector<std::string>& chars, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        out += chars[i];
    }
    return out;
}

// Compares whole characters, not bytes, so a letter is no prefix of the same letter with a
// combining accent.
bool startsWith(const std::string& text, const std::string& prefix) {
    const auto a = characters(text), b = characters(prefix);
    return b.size() <= a.size() && std::equal(b.begin(), b.end(), a.begin());
}

} // namespace

ReferenceEngine::ReferenceEngine(std::string_view text) {
    double sum = 0;
    DictionaryLine line;
    forEachLine(text, [&](std::string_view l) {
        if (!parseDictionaryLine(l, line)) {
            return;
        }
        std::vector<std::int32_t> ids;
        for (const auto piece : line.syllables) {
            const std::string s(piece);
            if (!sylIndex_.count(s)) {
                sylIndex_[s] = static_cast<std::int32_t>(sylNames_.size());
                sylNames_.push_back(s);
            }
            ids.push_back(sylIndex_[s]);
        }
        const std::string word(line.word);
        byFirst_[ids[0]].push_back({ids, word, line.freq});
        const auto chars = characters(word);
        if (chars.size() >= 2 && chars.size() <= 6 && line.freq >= 3.0) {
            byFirstChar_[chars[0]].emplace_back(word, line.freq);
        }
        sum += line.freq;
    });
    logTotal_ = std::log(sum);
    for (const auto& [id, list] : byFirst_) {
        for (const auto& e : list) {
            if (e.syl.size() == 1 && characters(e.word).size() == 1) {
                auto& r = charReadings_[e.word];
                if (std::find(r.begin(), r.end(), sylNames_[e.syl[0]]) == r.end()) {
                    r.push_back(sylNames_[e.syl[0]]);
                }
            }
        }
    }
    // Users type lüe and nüe both ways: a file with one spelling answers to the other too.
    for (const auto& [v, u] : {std::pair<std::string, std::string>{"lve", "lue"}, {"nve", "nue"}}) {
        if (sylIndex_.count(v) && !sylIndex_.count(u)) {
            aliases_[u] = sylIndex_.at(v);
        }
        if (sylIndex_.count(u) && !sylIndex_.count(v)) {
            aliases_[v] = sylIndex_.at(u);
        }
    }
    std::vector<std::pair<std::string, std::int32_t>> spellings;
    for (std::size_t id = 0; id < sylNames_.size(); ++id) {
        spellings.emplace_back(sylNames_[id], static_cast<std::int32_t>(id));
    }
    spellings.insert(spellings.end(), aliases_.begin(), aliases_.end());
    for (const auto& [spelling, id] : spellings) {
        const auto chars = characters(spelling);
        for (std::size_t p = 1; p <= chars.size(); ++p) {
            const std::string prefix = join(chars, 0, p);
            prefixes_.insert(prefix);
            auto& ids = prefixToSyl_[prefix];
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
                ids.push_back(id);
            }
        }
        syllables_.insert(spelling);
    }
    for (auto& [prefix, ids] : prefixToSyl_) {
        std::sort(ids.begin(), ids.end());
    }
}

std::optional<std::int32_t> ReferenceEngine::idOf(const std::string& text) const {
    if (sylIndex_.count(text)) {
        return sylIndex_.at(text);
    }
    if (aliases_.count(text)) {
        return aliases_.at(text);
    }
    return std::nullopt;
}

bool ReferenceEngine::spelledWith(std::int32_t id, const std::string& prefix) const {
    if (startsWith(sylNames_[id], prefix)) {
        return true;
    }
    for (const auto& [spelling, target] : aliases_) {
        if (target == id && startsWith(spelling, prefix)) {
            return true;
        }
    }
    return false;
}

std::vector<PyToken> ReferenceEngine::tokenize(std::string_view s) const {
    const auto c = characters(s);
    const std::size_t n = c.size();
    std::vector<PyToken> out;
    std::size_t i = 0;
    while (i < n) {
        if (c[i] == "'") {
            ++i;
            continue;
        }
        bool done = false;
        for (std::size_t L = std::min<std::size_t>(6, n - i); L >= 1 && !done; --L) {
            const std::string t = join(c, i, i + L);
            if (t.find('\'') != std::string::npos || !syllables_.count(t)) {
                continue;
            }
            const std::string next = i + L < n ? c[i + L] : "'";
            if (L == 1 || (next != "i" && next != "u" && next != "v")) {
                out.push_back({t, true, static_cast<int>(i), static_cast<int>(i + L)});
                i += L;
                done = true;
            }
        }
        for (std::size_t L = std::min<std::size_t>(6, n - i); L >= 2 && !done; --L) {
            const std::string t = join(c, i, i + L);
            if (t.find('\'') == std::string::npos && prefixes_.count(t)) {
                out.push_back({t, false, static_cast<int>(i), static_cast<int>(i + L)});
                i += L;
                done = true;
            }
        }
        if (!done) {
            out.push_back({c[i], false, static_cast<int>(i), static_cast<int>(i + 1)});
            ++i;
        }
    }
    return out;
}

double ReferenceEngine::factor(const std::string& word) const {
    const auto it = learned_.find(word);
    // A learned weight of 0.1 makes a word count four times its frequency.
    return it == learned_.end() ? 1.0 : 1.0 + 30.0 * it->second;
}

ReferenceEngine::Scan ReferenceEngine::scan(const std::vector<PyToken>& t, std::size_t from,
                                            bool collect) const {
    const std::size_t n = t.size(), last = n - 1;
    std::vector<std::int32_t> ids;
    if (t[from].full && from != last && idOf(t[from].text)) {
        ids = {*idOf(t[from].text)};
    } else if (prefixToSyl_.count(t[from].text)) {
        ids = prefixToSyl_.at(t[from].text);
    }
    Scan r;
    for (const auto id : ids) {
        if (!byFirst_.count(id)) {
            continue;
        }
        for (const auto& e : byFirst_.at(id)) {
            const std::size_t c = e.syl.size();
            if (c > 8 || from + c > n) {
                continue;
            }
            bool ok = true;
            for (std::size_t j = 0; j < c && ok; ++j) {
                const PyToken& tok = t[from + j];
                ok = (!tok.full || from + j == last) ? spelledWith(e.syl[j], tok.text)
                                                     : idOf(tok.text) == e.syl[j];
            }
            if (!ok) {
                continue;
            }
            const double toBeat =
                r.best.count(static_cast<int>(c)) ? eff(r.best.at(static_cast<int>(c))) : -1.0;
            if (toBeat < eff(e)) {
                r.best.insert_or_assign(static_cast<int>(c), e);
            }
            if (collect) {
                r.all.push_back(e);
            }
        }
    }
    return r;
}

std::vector<Cand> ReferenceEngine::candidates(const std::vector<PyToken>& t, int limit) const {
    if (t.empty()) {
        return {};
    }
    const std::string sent = t.size() == 1 ? "" : sentence(t);
    auto all = scan(t, 0, true).all;
    const std::size_t n = t.size();
    std::map<std::pair<std::string, std::size_t>, bool> flag;
    for (const auto& e : all) {
        const bool sets =
            !(e.syl.size() == n && t.back().full && idOf(t.back().text) != e.syl.back());
        flag[{e.word, e.syl.size()}] = flag[{e.word, e.syl.size()}] || sets;
    }
    const auto key = [&](const Entry& e) {
        const double v = eff(e);
        return std::isnan(v) ? -std::numeric_limits<double>::infinity() : v;
    };
    std::stable_sort(all.begin(), all.end(), [&](const Entry& a, const Entry& b) {
        if (a.syl.size() != b.syl.size()) {
            return a.syl.size() > b.syl.size();
        }
        const bool fa = flag.at({a.word, a.syl.size()}), fb = flag.at({b.word, b.syl.size()});
        if (fa != fb) {
            return fa;
        }
        return key(a) > key(b);
    });
    std::vector<Cand> result;
    std::set<std::string> seen;
    if (!sent.empty() && !(!all.empty() && all[0].syl.size() == n && all[0].word == sent)) {
        result.push_back({sent, static_cast<int>(n), true});
        seen.insert(sent);
    }
    std::map<std::size_t, int> perCount;
    for (const auto& e : all) {
        if (seen.count(e.word)) {
            continue;
        }
        const std::size_t c = e.syl.size();
        if (c > 1 && perCount[c] >= 12) {
            continue;
        }
        ++perCount[c];
        seen.insert(e.word);
        result.push_back({e.word, static_cast<int>(c), false});
        if (static_cast<long>(result.size()) >= limit) {
            break;
        }
    }
    return result;
}

std::string ReferenceEngine::sentence(const std::vector<PyToken>& t) const {
    const std::size_t n = t.size();
    if (n == 0) {
        return {};
    }
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> score(n + 1, -inf);
    std::vector<std::pair<std::size_t, std::string>> back(n + 1, {0, ""});
    score[0] = 0;
    for (std::size_t j = 0; j < n; ++j) {
        if (score[j] == -inf) {
            continue;
        }
        for (const auto& [c, e] : scan(t, j, false).best) {
            const std::size_t i = j + static_cast<std::size_t>(c);
            double penalty = 0;
            for (std::size_t k = j; k < i; ++k) {
                if (!t[k].full) {
                    penalty += 1.5;
                    break;
                }
            }
            if (i == n && t.back().full && idOf(t.back().text) != e.syl.back()) {
                penalty += 0.7;
            }
            const double total = score[j] + (std::log(std::max(1.0, eff(e))) - logTotal_ - penalty);
            if (score[i] < total) {
                score[i] = total;
                back[i] = {j, e.word};
            }
        }
        if (score[j + 1] < score[j] - 30) {
            score[j + 1] = score[j] - 30;
            back[j + 1] = {j, t[j].text};
        }
    }
    std::vector<std::string> pieces;
    for (std::size_t at = n; at != 0; at = back[at].first) {
        pieces.push_back(back[at].second);
    }
    std::string out;
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        out += *it;
    }
    return out;
}

std::vector<std::string> ReferenceEngine::predict(std::string_view after, int limit) const {
    if (after.empty()) {
        return {};
    }
    const auto chars = characters(after);
    const std::size_t n = chars.size();
    std::vector<std::string> result;
    std::set<std::string> seen;
    for (const std::size_t L : {4u, 3u, 2u}) {
        if (L > n) {
            continue;
        }
        const std::string tail = join(chars, n - L, n);
        if (!byFirstChar_.count(chars[n - L])) {
            continue;
        }
        for (const auto& [word, freq] : byFirstChar_.at(chars[n - L])) {
            const auto w = characters(word);
            if (w.size() <= L || join(w, 0, L) != tail) {
                continue;
            }
            const std::string rest = join(w, L, w.size());
            if (w.size() - L <= 2 && seen.insert(rest).second) {
                result.push_back(rest);
            }
            if (static_cast<long>(result.size()) >= limit) {
                return result;
            }
        }
    }
    for (const char* s : {"的", "了", "吗", "是", "在", "和", "我们", "可以", "请"}) {
        if (static_cast<long>(result.size()) < limit && seen.insert(s).second) {
            result.push_back(s);
        }
    }
    return result;
}

void ReferenceEngine::addTerms(const std::vector<std::string>& terms) {
    for (const auto& term : terms) {
        const auto chars = characters(term);
        if (chars.empty() || chars.size() > 12) {
            continue;
        }
        const auto guess = PinyinEngine::pinyin(term);
        std::vector<std::vector<std::string>> combos{{}};
        for (std::size_t i = 0; i < chars.size() && !combos.empty(); ++i) {
            std::vector<std::string> readings;
            if (charReadings_.count(chars[i])) {
                readings = charReadings_.at(chars[i]);
            }
            if (guess.size() == chars.size() && idOf(guess[i])) {
                const std::string& guessed = sylNames_[*idOf(guess[i])];
                if (std::find(readings.begin(), readings.end(), guessed) == readings.end()) {
                    readings.insert(readings.begin(), guessed);
                }
            }
            if (readings.empty()) {
                combos.clear();
                break;
            }
            std::vector<std::vector<std::string>> next;
            for (const auto& combo : combos) {
                for (std::size_t r = 0; r < std::min<std::size_t>(4, readings.size()); ++r) {
                    if (next.size() < 64) {
                        next.push_back(combo);
                        next.back().push_back(readings[r]);
                    }
                }
            }
            combos = next;
        }
        for (const auto& combo : combos) {
            std::vector<std::int32_t> ids;
            for (const auto& s : combo) {
                ids.push_back(sylIndex_.at(s));
            }
            auto& list = byFirst_[ids[0]];
            const bool known = std::any_of(list.begin(), list.end(), [&](const Entry& e) {
                return e.word == term && e.syl == ids;
            });
            if (!known) {
                list.insert(list.begin(), Entry{ids, term, 2000000});
            }
        }
    }
}

} // namespace tavrin::engine::testing
