/*
 * Sets the starting language and tone tables and answers small lookups over them. The lookups read
 * the tables afresh at each call, and a code with no entry is shown as itself.
 */
#include "ime/languages.h"

#include <algorithm>

namespace tavrin::ime {

std::vector<std::string> LANGS = {"ru", "en", "zh"};

std::map<std::string, std::string> LANG_TAG = {{"ru", "Ру"}, {"en", "En"}, {"zh", "中"}};

std::map<std::string, std::string> LANG_NAME = {{"ru", "俄语"}, {"en", "English"}, {"zh", "中文"}};

const std::vector<std::string> TONES = {"biz", "formal", "casual"};

const std::map<std::string, std::string> TONE_NAME = {
    {"biz", "商务"}, {"formal", "正式"}, {"casual", "口语"}};

std::string FIRST_FOREIGN() {
    for (const std::string& code : LANGS) {
        if (code != "zh") {
            return code;
        }
    }
    return "ru";
}

const std::string& nextInCycle(const std::vector<std::string>& cycle, const std::string& current,
                               bool back) {
    const auto it = std::find(cycle.begin(), cycle.end(), current);
    const std::size_t i = it == cycle.end() ? 0 : static_cast<std::size_t>(it - cycle.begin());
    // Stepping back adds size - 1, since the unsigned index 0 cannot go below zero: with three
    // entries, (0 + 2) % 3 = 2, the last.
    const std::size_t step = back ? cycle.size() - 1 : 1;
    return cycle[(i + step) % cycle.size()];
}

std::string langName(const std::string& code) {
    const auto it = LANG_NAME.find(code);
    // An empty name counts as none here, whereas langTags() passes an empty tag on as it is.
    return it == LANG_NAME.end() || it->second.empty() ? code : it->second;
}

std::vector<panel::LangTag> langTags() {
    std::vector<panel::LangTag> tags;
    tags.reserve(LANGS.size());
    for (const std::string& code : LANGS) {
        const auto it = LANG_TAG.find(code);
        tags.push_back({code, it == LANG_TAG.end() ? code : it->second});
    }
    return tags;
}

} // namespace tavrin::ime
