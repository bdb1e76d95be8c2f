/*
 * Keeps the text of a composition and what the engine makes of it. composed and raw are the
 * sources; convert derives tokens, candidates, sentence and predictions from them, so it must run
 * again after deleteBackward, which changes only the sources. key ties a translation to the state
 * it was made for, and chinese compares it before using the companion's text.
 */
#include "ime/composition.h"

#include "common/graphemes.h"
#include "ime/languages.h"
#include "ime/live_translation.h"

namespace tavrin::ime {

std::string Composition::key(const std::string& tone) const {
    // The separators keep apart states whose parts join to the same text, such as "a" + "bc" and
    // "ab" + "c".
    return composed + '\x01' + raw + '\x01' + tone;
}

std::string Composition::chinese(const std::string& target, const std::string& tone,
                                 const TranslationResult& result) const {
    if (result.key == key(tone)) {
        const std::string zh = result.text("zh");
        if (!zh.empty()) {
            if (result.done) {
                return zh;
            }
            const std::string lang = target == "zh" ? FIRST_FOREIGN() : target;
            if (!result.text(lang).empty()) {
                return zh;
            }
        }
    }
    return composed + tailSentence;
}

void Composition::convert(engine::PinyinEngine& engine,
                          const std::map<std::string, std::string>& phrases, int candidateLimit,
                          int predictionCount) {
    toks = engine.tokenize(raw);
    cands = raw.empty() ? std::vector<engine::Cand>{} : engine.candidates(toks, candidateLimit);
    std::string letters = raw;
    // Typing ni'hao therefore finds a phrase stored under nihao.
    std::erase(letters, '\'');
    if (const auto it = phrases.find(letters); it != phrases.end()) {
        cands.insert(cands.begin(), engine::Cand{it->second, static_cast<int>(toks.size()), false});
    }
    tailSentence = toks.empty() ? std::string() : engine.sentence(toks);
    predictions = raw.empty() && !composed.empty() ? engine.predict(composed, predictionCount)
                                                   : std::vector<std::string>{};
    // The old page number could lie past the end of the new list.
    page = 0;
}

std::string Composition::pinyin() const {
    std::string out;
    for (std::size_t i = 0; i < toks.size(); ++i) {
        out += (i ? "'" : "") + toks[i].text;
    }
    return out;
}

void Composition::deleteBackward() {
    if (!raw.empty()) {
        raw.pop_back(); // letters and apostrophes only: one byte each
        return;
    }
    const auto bounds = graphemeBounds(composed);
    // With bounds 0, 3 and 6 the text is cut at 3.
    composed = bounds.size() < 2 ? std::string() : composed.substr(0, bounds[bounds.size() - 2]);
}

void Composition::clear() {
    *this = Composition();
}

} // namespace tavrin::ime
