#include "scriptfilter/icu_converter.h"

#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/translit.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

namespace tavrin::scriptfilter {
namespace {

using namespace std::string_literals;

std::unique_ptr<icu::Transliterator> plainTransliterator() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> t(
        icu::Transliterator::createInstance("Hant-Hans", UTRANS_FORWARD, status));
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    return t;
}

// ICU's answer for the whole text at once, the way a plain caller of ICU gets it.
std::string transliterateWhole(icu::Transliterator& t, const std::string& text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    t.transliterate(u);
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string toUtf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

// The keys of the "Hant-Hans" rules, from ICU's own rule text. Fails the test on any rule that
// is not a plain `key > replacement;`.
std::vector<std::string> ruleKeys(icu::Transliterator& t) {
    icu::UnicodeString rules;
    t.toRules(rules, true);
    const std::regex plain(R"(((?:\\u[0-9A-F]{4}|\\U[0-9A-F]{8})+) > )"
                           R"((?:\\u[0-9A-F]{4}|\\U[0-9A-F]{8})*;)");
    std::vector<std::string> keys;
    std::string text = toUtf8(rules);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string rule = text.substr(start, end - start);
        start = end + 1;
        std::smatch m;
        if (!std::regex_match(rule, m, plain)) {
            ADD_FAILURE() << "a rule with context or another form: " << rule;
            continue;
        }
        keys.push_back(toUtf8(icu::UnicodeString::fromUTF8(m[1].str()).unescape()));
    }
    return keys;
}

TEST(HantHansConverter, ConvertsTraditionalCharactersAndLeavesTheRest) {
    const auto converter = makeHantHansConverter();

    const struct {
        std::string text;
        std::string want;
    } kCases[] = {
        {"", ""},
        {"漢語輸入法，繁體中文", "汉语输入法，繁体中文"},
        {"Latin, кириллица, 简体中文, 😀👨‍👩‍👧",
         "Latin, кириллица, 简体中文, 😀👨‍👩‍👧"},
        {"「引號」", "“引号”"},
        // Multi-character rules: the character after decides.
        {"于飛 于思 鬼子薑 薑", "于飞 于思 鬼子姜 姜"},
        {"臺灣 乾隆 鐘錶", "台湾 干隆 钟表"},
        // uconv ends its chunk after 畫 (U+756B) and answers 整齐画一; the rule 畫一 applies.
        {"整齊畫一", "整齐划一"},
        {"漢\u0301語\u0308", "汉\u0301语\u0308"},
        {"漢\0語"s, "汉\0语"s},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        std::string out = "kept:";
        EXPECT_TRUE(converter->convert(c.text, out));
        EXPECT_EQ(out, "kept:" + c.want);
    }
}

// The converter sends ICU only the runs of characters that some rule reads. That is exact only
// while every rule is context-free and reads nothing outside ICU's source set.
TEST(HantHansConverter, RulesAreContextFreeAndReadOnlyTheSourceSet) {
    const auto t = plainTransliterator();
    ASSERT_NE(t, nullptr);
    icu::UnicodeSet sourceSet;
    t->getSourceSet(sourceSet);
    const std::vector<std::string> keys = ruleKeys(*t);
    EXPECT_GT(keys.size(), 3000u);
    for (const std::string& key : keys) {
        EXPECT_TRUE(sourceSet.containsAll(icu::UnicodeString::fromUTF8(key))) << key;
    }
}

TEST(HantHansConverter, GivesIcusAnswerForTheWholeText) {
    const auto t = plainTransliterator();
    ASSERT_NE(t, nullptr);
    const std::vector<std::string> keys = ruleKeys(*t);
    ASSERT_FALSE(keys.empty());

    // Every rule key, its prefixes, and characters no rule reads, packed tightly so that
    // multi-character rules meet their neighbours and run boundaries fall everywhere.
    std::vector<std::string> pieces = {"a", " ", "\n", "\0"s, "的", "是", "Ж", "😀", "\u0301", "𠀀"};
    for (const std::string& key : keys) {
        pieces.push_back(key);
        const icu::UnicodeString u = icu::UnicodeString::fromUTF8(key);
        for (int32_t n = 1; n < u.length(); ++n) {
            pieces.push_back(toUtf8(u.tempSubString(0, n)));
        }
    }

    const auto converter = makeHantHansConverter();
    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> count(1, 40);
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        for (int n = count(random); n > 0; --n) {
            text += pieces[pick(random)];
        }
        std::string out;
        ASSERT_TRUE(converter->convert(text, out));
        ASSERT_EQ(out, transliterateWhole(*t, text)) << text;
    }
}

} // namespace
} // namespace tavrin::scriptfilter
