#include "companion/intended_chinese.h"

#include <algorithm>

#include "common/utf8.h"
#include "companion/source_language.h"

namespace tavrin::companion {

namespace {

/// The marks a Chinese writer uses: ideographic punctuation, the full-width forms of ASCII
/// punctuation (not of letters or digits), and the dashes, dots and quotes set between Han.
bool isChinesePunctuation(char32_t c) {
    const bool fullWidthLetterOrDigit = (c >= 0xFF10 && c <= 0xFF19) ||
                                        (c >= 0xFF21 && c <= 0xFF3A) ||
                                        (c >= 0xFF41 && c <= 0xFF5A);
    return (c >= 0x3001 && c <= 0x303F) ||
           (c >= 0xFF01 && c <= 0xFF60 && !fullWidthLetterOrDigit) || c == U'…' || c == U'—' ||
           c == U'·' || c == U'“' || c == U'”' || c == U'‘' || c == U'’';
}

} // namespace

nlohmann::json intendedChineseMessages(const TranslationJob& job) {
    const std::string system =
        "A person types Chinese with a pinyin input method. Give the Simplified Chinese they mean: "
        "repeat the confirmed beginning exactly as it is, then write the Chinese characters the "
        "pinyin stands for, one character per syllable as a rule, chosen to fit the sentence. The "
        "input method's own guess is given as a hint and may have wrong characters. Answer with "
        "the Chinese text only: no pinyin, no quotes, no notes, no explanations.";
    const std::string user = "Confirmed beginning: " + job.confirmed + "\nPinyin: " + job.pinyin +
                             "\nInput method's guess: " + job.draft;
    return nlohmann::json::array(
        {{{"role", "system"}, {"content", system}}, {{"role", "user"}, {"content", user}}});
}

std::size_t syllablesOf(std::string_view pinyin) {
    std::size_t count = 0;
    bool inToken = false;
    for (const char c : pinyin) {
        if (c == '\'') {
            inToken = false;
        } else if (!inToken) {
            inToken = true;
            ++count;
        }
    }
    return count;
}

std::size_t readingTolerance(std::size_t syllables) {
    return std::max<std::size_t>(1, syllables / 5);
}

std::optional<std::string> plausibleReading(std::string_view confirmed, std::string_view pinyin,
                                            std::string_view answer) {
    const std::string reading = cleanTranslation(answer);
    if (!reading.starts_with(confirmed) || !isValidUtf8(reading)) {
        return std::nullopt;
    }
    std::size_t han = 0;
    for (const char32_t c : codePointsOf(std::string_view(reading).substr(confirmed.size()))) {
        if (isHan(c)) {
            ++han;
        } else if (!isChinesePunctuation(c)) {
            return std::nullopt;
        }
    }
    const std::size_t syllables = syllablesOf(pinyin);
    const std::size_t apart = han > syllables ? han - syllables : syllables - han;
    if (syllables == 0 || han == 0 || apart > readingTolerance(syllables)) {
        return std::nullopt;
    }
    return reading;
}

nlohmann::json nextWordsMessages(const std::string& text) {
    const std::string system =
        "A person types Chinese with a pinyin input method and has just written the text below. "
        "Give up to five Chinese words (one to four characters each) most likely to come next, "
        "one per line, the likeliest first. Answer with the words only.";
    return nlohmann::json::array(
        {{{"role", "system"}, {"content", system}}, {{"role", "user"}, {"content", text}}});
}

std::vector<std::string> nextWordsOf(std::string_view answer) {
    std::vector<std::string> words;
    std::u32string word;
    const auto take = [&] {
        // Numbering and list marks before a word: "1. ", "2) ", "- ".
        const std::size_t first = word.find_first_not_of(U"0123456789.)-* ");
        const std::u32string bare = first == std::u32string::npos ? U"" : word.substr(first);
        word.clear();
        const bool han = !bare.empty() && bare.size() <= 4 &&
                         std::all_of(bare.begin(), bare.end(), [](char32_t c) { return isHan(c); });
        if (!han || words.size() == kMaxNextWords) {
            return;
        }
        const std::string utf8 = utf8Of(bare);
        if (std::find(words.begin(), words.end(), utf8) == words.end()) {
            words.push_back(utf8);
        }
    };
    for (const char32_t c : codePointsOf(cleanTranslation(answer))) {
        if (c == U'\n' || c == U',' || c == U'，' || c == U'、') {
            take();
        } else if (c != U'\r') {
            word += c;
        }
    }
    take();
    return words;
}

} // namespace tavrin::companion
