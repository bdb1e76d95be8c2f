#include <cmath>

#include <gtest/gtest.h>

#include "engine/pinyin_engine.h"
#include "engine/testing/engine_fixture.h"

namespace tavrin::engine {
namespace {

using testing::tokens;

constexpr std::string_view kSmall = "ni\t你\t100\n"
                                    "nian\t年\t80\n"
                                    "ni hao\t你好\t50\n"
                                    "ni hen\t你很\t10\n";

TEST(Sentence, WorkedExamples) {
    const auto engine = testing::engineFrom(kSmall);

    const struct {
        std::vector<std::string> toks;
        std::string want;
    } kCases[] = {
        {{}, ""},
        {{"ni", "hao"}, "你好"},
        {{"ni", "h?"}, "你好"},
        {{"nian"}, "年"},
        // best keeps only the more frequent of 你 and 年 for one syllable
        {{"ni"}, "你"},
        {{"q?"}, "q"},
        {{"ni", "q?"}, "你q"},
        {{"hao"}, "hao"},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.toks));
        EXPECT_EQ(engine->sentence(tokens(c.toks)), c.want);
    }
}

TEST(Sentence, PerLengthChoiceIgnoresPenalties) {
    const auto engine = testing::engineFrom("ni\t你\t100\nnian\t年\t101\n");
    EXPECT_EQ(engine->sentence(tokens({"ni"})), "年");
}

TEST(Sentence, LearningTurnsTheChoice) {
    const auto engine = testing::engineFrom(kSmall);
    engine->setLearned({{"你很", 1}});
    EXPECT_EQ(engine->sentence(tokens({"ni", "h?"})), "你很");
}

TEST(Sentence, WeightsBelowOneScoreAsOne) {
    // 啊 (freq 0.5) still beats the fallback step: ln 1 − ln 100.5 ≫ −30.
    const auto engine = testing::engineFrom("a\t啊\t0.5\nb\t吧\t100\n");
    EXPECT_EQ(engine->sentence(tokens({"a", "b"})), "啊吧");
}

TEST(Sentence, SplitsOnlyWhenFrequenciesPayForIt) {
    const auto oneWord = testing::engineFrom("xi\t希\t10\nan\t岸\t10\nxi an\t西安\t1000\n"
                                             "xian\t先\t10\n");
    EXPECT_EQ(oneWord->sentence(oneWord->tokenize("xi'an")), "西安");
    EXPECT_EQ(oneWord->sentence(oneWord->tokenize("xian")), "先");
    const auto twoWords = testing::engineFrom("xi\t希\t1000\nan\t岸\t1000\nxi an\t西安\t10\n");
    EXPECT_EQ(twoWords->sentence(twoWords->tokenize("xi'an")), "希岸");
}

TEST(Sentence, APrefixMatchAtTheEndCostsPointSeven) {
    // 你想 for "ni xian" only extends the final syllable. Before the penalty it leads 你+先 by
    // about 0.22 (freq 50), which the 0.7 penalty turns around; at freq 200 it still wins.
    const auto rare = testing::engineFrom("ni\t你\t100\nxian\t先\t100\nni xiang\t你想\t50\n");
    EXPECT_EQ(rare->sentence(rare->tokenize("nixian")), "你先");
    EXPECT_EQ(rare->sentence(rare->tokenize("nixiang")), "你想");
    const auto common = testing::engineFrom("ni\t你\t100\nxian\t先\t100\nni xiang\t你想\t200\n");
    EXPECT_EQ(common->sentence(common->tokenize("nixian")), "你想");
}

TEST(Sentence, UnloadedGivesTheLettersWithoutApostrophes) {
    PinyinEngine engine;
    EXPECT_EQ(engine.sentence(engine.tokenize("ni'hao")), "nihao");
}

} // namespace
} // namespace tavrin::engine
