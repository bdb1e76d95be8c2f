/*
 * Decides which Chinese text a commit inserts, the companion's or the engine's, by matching the
 * key stored with a translation against the composition's present key.
 */
#include "ime/composition.h"

#include "ime/languages.h"

namespace tavrin::ime {

namespace {

std::string lookup(const std::map<std::string, std::string>& m, const std::string& code) {
    const auto it = m.find(code);
    return it == m.end() ? std::string() : it->second;
}

} // namespace

std::string Composition::key(const std::string& tone) const {
    // The separators keep the parts apart: "a" with "bc" and "ab" with "c" give different keys.
    return composed + '\x01' + raw + '\x01' + tone;
}

std::string TranslationResult::text(const std::string& code) const {
    return lookup(texts, code);
}

std::string Composition::chinese(const std::string& target, const std::string& tone,
                                 const TranslationResult& result) const {
    if (result.key == key(tone)) {
        const std::string zh = result.text("zh");
        if (!zh.empty()) {
            if (result.done)
                return zh;
            // For an unfinished answer, Chinese alone is not enough: its translation must be there
            // as well.
            const std::string lang = target == "zh" ? FIRST_FOREIGN() : target;
            if (!result.text(lang).empty())
                return zh;
        }
    }
    return composed + tailSentence;
}

void Composition::clear() {
    *this = Composition();
}

} // namespace tavrin::ime
