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
    return composed + '\x01' + raw + '\x01' + tone;
}

std::string Composition::chinese(const std::string& target, const std::string& tone) const {
    if (resultKey == key(tone)) {
        const std::string zh = lookup(result, "zh");
        if (!zh.empty()) {
            if (resultDone)
                return zh;
            const std::string lang = target == "zh" ? FIRST_FOREIGN() : target;
            if (!lookup(result, lang).empty())
                return zh;
        }
    }
    return composed + tailSentence;
}

void Composition::clear() {
    composed.clear();
    raw.clear();
    tailSentence.clear();
    toks.clear();
    cands.clear();
    predictions.clear();
    page = 0;
    result.clear();
    resultKey.clear();
    status.clear();
    resultDone = false;
    pendingCommit = false;
    streamKey.clear();
}

} // namespace tavrin::ime
