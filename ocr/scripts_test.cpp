#include "ocr/scripts.h"

#include <gtest/gtest.h>

namespace tavrin::ocr {
namespace {

TEST(Scripts, HanAndCyrillicRanges) {
    EXPECT_TRUE(hasHan("abc 一"));        // U+4E00
    EXPECT_TRUE(hasHan("\xE9\xBF\xBF"));  // U+9FFF
    EXPECT_FALSE(hasHan("\xE3\x90\x80")); // U+3400, extension A, outside the range
    EXPECT_FALSE(hasHan("ひらがな"));
    EXPECT_TRUE(hasCyr("AB-12 Ѐ"));   // U+0400
    EXPECT_TRUE(hasCyr("\xD3\xBF"));  // U+04FF
    EXPECT_FALSE(hasCyr("\xD4\x80")); // U+0500, Cyrillic Supplement
    EXPECT_FALSE(hasCyr("CTAPT"));
    EXPECT_FALSE(hasHan("\xE4\xB8")); // a truncated 一 is no character
    EXPECT_FALSE(hasCyr(""));
}

TEST(Scripts, PredicateOfAPassFollowsItsFirstTag) {
    const struct {
        LanguagePass pass;
        std::vector<std::string> yes;
        std::vector<std::string> no;
    } kCases[] = {
        {{"zh-Hans", "en-US"}, {"中", "日本語のかな"}, {"ひらがな", "abc", "Привет"}},
        {{"zh-Hant"}, {"中"}, {"か"}},
        {{"yue"}, {"中"}, {"é"}},
        {{"ja-JP"}, {"か", "カ", "中"}, {"한", "abc"}},
        {{"ko-KR"}, {"한"}, {"中", "ᄀ"}}, // U+1100 jamo is outside the syllables
        {{"ru-RU", "en-US"}, {"Да"}, {"AB-12", "中"}},
        {{"uk-UA"}, {"ї"}, {"i"}},
        {{"ar-SA"}, {"مرحبا"}, {"abc"}},
        {{"th-TH"}, {"สวัสดี"}, {"abc"}},
        // Everything else: a letter outside ASCII.
        {{"en-US", "zh-Hans"}, {"é", "中", "Д"}, {"abc 123", "€ ½ —"}},
        {{}, {"ß"}, {"plain ASCII"}},
        {{"ZH-Hans"}, {"é"}, {"abc"}},  // prefixes are case-sensitive
        {{"yue-Hant"}, {"é"}, {"abc"}}, // only "yue" itself is Chinese
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pass.empty() ? "(empty pass)" : c.pass.front());
        const ScriptPredicate script = scriptOf(c.pass);
        for (const auto& text : c.yes) {
            EXPECT_TRUE(script(text)) << text;
        }
        for (const auto& text : c.no) {
            EXPECT_FALSE(script(text)) << text;
        }
    }
}

} // namespace
} // namespace tavrin::ocr
