/*
 * Guesses a text's language in one pass: it counts letters by script, notes telltale Cyrillic
 * letters, then compares the counts. Digits, spaces and letters outside the tested ranges add to
 * no count.
 */
#include "companion/source_language.h"

#include <algorithm>

#include "common/utf8.h"

namespace tavrin::companion {

bool isHan(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3134F);
}

namespace {

bool isCyrillic(char32_t c) {
    return c >= 0x0400 && c <= 0x052F;
}

bool isOtherLetter(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0x24F);
}

bool isAnyOf(char32_t c, std::u32string_view set) {
    return set.find(c) != std::u32string_view::npos;
}

} // namespace

std::string languageByScript(std::string_view text) {
    std::size_t han = 0;
    std::size_t cyrillic = 0;
    std::size_t other = 0;
    bool ukrainian = false;
    bool kazakh = false;
    for (const char32_t c : codePointsOf(text)) {
        han += isHan(c) ? 1 : 0;
        other += isOtherLetter(c) ? 1 : 0;
        if (isCyrillic(c)) {
            ++cyrillic;
            ukrainian = ukrainian || isAnyOf(c, U"ЄєЇїҐґ");
            kazakh = kazakh || isAnyOf(c, U"ӘәҒғҚқҢңӨөҰұҮүҺһ");
        }
    }
    // A Han character carries about a word, a letter of an alphabet a third of one.
    if (han > 0 && han * 3 >= std::max(cyrillic, other)) {
        // "你好 iPhone" has 2 Han and 6 Latin letters: 2 * 3 >= 6, so "zh"; a seventh Latin letter
        // would tip it to empty.
        return "zh";
    }
    // A tie with Latin goes to Cyrillic; the first test keeps a text without letters out.
    if (cyrillic > 0 && cyrillic >= other) {
        // One telltale letter is enough, and Kazakh wins when both kinds occur.
        if (kazakh) {
            return "kk";
        }
        return ukrainian ? "uk" : "ru";
    }
    return {};
}

} // namespace tavrin::companion
