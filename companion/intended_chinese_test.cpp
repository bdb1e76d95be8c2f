// The model's reading of the composition is sent only when it could be what the user typed.
#include "companion/intended_chinese.h"

#include <gtest/gtest.h>

namespace tavrin::companion {
namespace {

TEST(IntendedChinese, OnlyAReadingThatCouldBeWhatWasTypedIsSent) {
    struct Case {
        const char* name;
        std::string confirmed;
        std::string pinyin;
        std::string answer;
        std::optional<std::string> sent;
    };

    const Case kCases[] = {
        {"the tail read in context", "我想", "mai'yi'jian'yi'fu", "我想买一件衣服",
         "我想买一件衣服"},
        {"cleaned like a translation", "", "ni'hao", "<think>hm</think>\n“你好”", "你好"},
        {"punctuation a writer adds", "您好", "qing'wen", "您好，请问？", "您好，请问？"},
        {"one character more or fewer", "", "xie'xie'ni'men", "谢谢你们啦", "谢谢你们啦"},
        {"another beginning", "我想", "mai'yi'jian", "我要买一件", std::nullopt},
        {"Latin letters", "", "wo'de'iphone", "我的iPhone", std::nullopt},
        {"digits", "", "san'ge", "3个", std::nullopt},
        {"three times too long", "", "hao'de", "好的好的我们明天就给您发货", std::nullopt},
        {"far too short", "", "wo'men'ming'tian'fa'huo", "我们", std::nullopt},
        {"reasoning in the open", "", "ni'hao", "The user means 你好", std::nullopt},
        {"an explanation after it", "", "ni'hao", "你好（意思是hello）", std::nullopt},
        {"nothing for the tail", "我想", "mai", "我想", std::nullopt},
        {"no tail typed at all", "我想", "", "我想买", std::nullopt},
        {"broken text", "", "ni", "\xe4\xbd", std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plausibleReading(c.confirmed, c.pinyin, c.answer), c.sent);
    }
}

TEST(IntendedChinese, ASyllableIsATokenAndTheToleranceGrowsWithTheTail) {
    EXPECT_EQ(syllablesOf("ni'hao'ma"), 3u);
    EXPECT_EQ(syllablesOf("zh"), 1u);
    EXPECT_EQ(syllablesOf("''xi''an'"), 2u);
    EXPECT_EQ(syllablesOf(""), 0u);
    EXPECT_EQ(readingTolerance(3), 1u);
    EXPECT_EQ(readingTolerance(12), 2u);
}

TEST(IntendedChinese, NextWordsAreShortChineseWordsFromTheAnswersLines) {
    const std::pair<std::string, std::vector<std::string>> kCases[] = {
        {"衣服\n裤子\n鞋", {"衣服", "裤子", "鞋"}},
        {"1. 衣服\n2. 裤子\n- 鞋子", {"衣服", "裤子", "鞋子"}},
        {"衣服，裤子、鞋", {"衣服", "裤子", "鞋"}},
        {"<think>x</think>衣服\n衣服\nclothes\n一件漂亮的衣服\n3", {"衣服"}},
        {"一\n二\n三\n四\n五\n六", {"一", "二", "三", "四", "五"}},
        {"Sure! Here are some words:", {}},
    };
    for (const auto& [answer, words] : kCases) {
        EXPECT_EQ(nextWordsOf(answer), words) << answer;
    }
}

} // namespace
} // namespace tavrin::companion
