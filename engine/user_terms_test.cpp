#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/pinyin_engine.h"
#include "engine/testing/engine_fixture.h"

namespace tavrin::engine {
namespace {

using Entry = PinyinEngine::Entry;
using Strings = std::vector<std::string>;

TEST(Pinyin, TransliteratesHanToTonelessSyllables) {
    const struct {
        std::string text;
        Strings want;
    } kCases[] = {
        {"绿色", {"lv", "se"}},
        {"女人", {"nv", "ren"}},
        {"你好", {"ni", "hao"}},
        {"略", {"lve"}},
        {"你好world", {"ni", "hao", "world"}},
        {"ABC", {"abc"}},
        {"", {}},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PinyinEngine::pinyin(c.text), c.want);
    }
}

// Syllable ids: lv 0, lu 1, se 2, shai 3, ren 4, nv 5.
constexpr std::string_view kColours =
    "lv\t绿\t10\nlu\t绿\t5\nse\t色\t10\nshai\t色\t5\nren\t人\t1\nnv\t女\t1\n";

TEST(AddTerms, AddsEveryReadingCombinationAheadOfTheFile) {
    const auto engine = testing::engineFrom(kColours);
    engine->addTerms({"绿色"});
    // Newest first in each list; the guess lv se is already known and keeps its place.
    EXPECT_THAT(engine->entriesStartingWith(0),
                ::testing::ElementsAre(Entry{{0, 3}, "绿色", 2e6}, Entry{{0, 2}, "绿色", 2e6},
                                       Entry{{0}, "绿", 10}));
    EXPECT_THAT(engine->entriesStartingWith(1),
                ::testing::ElementsAre(Entry{{1, 3}, "绿色", 2e6}, Entry{{1, 2}, "绿色", 2e6},
                                       Entry{{1}, "绿", 5}));
    EXPECT_EQ(testing::words(engine->candidates(engine->tokenize("lvse"))).front(), "绿色");
    EXPECT_EQ(testing::words(engine->candidates(engine->tokenize("lushai"))).front(), "绿色");

    engine->addTerms({"绿色"}); // again: nothing new
    EXPECT_EQ(engine->entriesStartingWith(0).size(), 3u);
}

TEST(AddTerms, TheGuessSuppliesAMissingReading) {
    // 人 has no entry of its own here, but Han-Latin says ren, a known syllable.
    const auto engine = testing::engineFrom("nv\t女\t1\nren\t忍\t1\n");
    engine->addTerms({"女人", "女猫"}); // 猫 (mao) is no syllable here: that term is skipped
    EXPECT_THAT(engine->entriesStartingWith(0),
                ::testing::ElementsAre(Entry{{0, 1}, "女人", 2e6}, Entry{{0}, "女", 1}));
}

TEST(AddTerms, AGuessNotYetAmongTheReadingsGoesFirst) {
    // 长 is listed under four other syllables; Han-Latin's zhang is put ahead of them, so only
    // the first three of those still make the cut of four readings per character.
    const auto engine = testing::engineFrom("ba\t长\t1\npa\t长\t1\nma\t长\t1\nfa\t长\t1\n"
                                            "zhang\t张\t1\n");
    engine->addTerms({"长长"});
    const auto termsUnder = [&](const char* syllable) {
        int count = 0;
        for (const auto& e : engine->entriesStartingWith(*engine->syllableId(syllable))) {
            count += e.word == "长长";
        }
        return count;
    };
    EXPECT_EQ(termsUnder("zhang"), 4);
    EXPECT_EQ(termsUnder("ma"), 4);
    EXPECT_EQ(termsUnder("fa"), 0);
    EXPECT_EQ(engine->entriesStartingWith(*engine->syllableId("zhang")).front(),
              (Entry{{4, 2}, "长长", 2e6})); // zhang ma: the last formed, so the newest
}

TEST(AddTerms, KeepsTheFirstSixtyFourCombinations) {
    // Four characters with four readings each: 256 combinations, of which the first 64 all use
    // the first reading of the first character.
    std::string dict;
    const Strings syllables = {"ba", "pa", "ma", "fa"};
    const Strings characters = {"一", "二", "三", "四"};
    for (const auto& ch : characters) {
        for (const auto& s : syllables) {
            dict += s + "\t" + ch + "\t1\n";
        }
    }
    const auto engine = testing::engineFrom(dict);
    engine->addTerms({"一二三四"});
    std::size_t added = 0;
    for (std::int32_t id = 0; id < 4; ++id) {
        for (const auto& e : engine->entriesStartingWith(id)) {
            added += e.word == "一二三四";
        }
    }
    EXPECT_EQ(added, 64u);
    const auto readings = engine->readings("一");
    const std::int32_t first = *engine->syllableId(readings.front());
    EXPECT_EQ(engine->entriesStartingWith(first).size(), 64u + 4u);
}

TEST(AddTerms, SkipsEmptyAndOverlongTerms) {
    const auto engine = testing::engineFrom("a\t啊\t1\n");
    std::string twelve;
    for (int i = 0; i < 12; ++i) {
        twelve += "啊";
    }
    engine->addTerms({"", twelve + "啊", twelve});
    const auto entries = engine->entriesStartingWith(0);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].word, twelve);
    EXPECT_EQ(entries[0].syl.size(), 12u);
}

TEST(AddTerms, TermsGivenBeforeTheLoadAreAddedByIt) {
    PinyinEngine engine;
    engine.addTerms({"绿色"});
    // A load that fails keeps them for the next one.
    engine.load("/nonexistent.dict");
    engine.addTerms({"女人", "绿色"});
    engine.load(testing::writeTempFile("late.dict", kColours));
    ASSERT_TRUE(engine.loaded());
    // As if added one call after the other once loaded: newest first, nothing twice.
    EXPECT_THAT(engine.entriesStartingWith(0),
                ::testing::ElementsAre(Entry{{0, 3}, "绿色", 2e6}, Entry{{0, 2}, "绿色", 2e6},
                                       Entry{{0}, "绿", 10}));
    EXPECT_THAT(engine.entriesStartingWith(5),
                ::testing::ElementsAre(Entry{{5, 4}, "女人", 2e6}, Entry{{5}, "女", 1}));
    EXPECT_EQ(testing::words(engine.candidates(engine.tokenize("lvse"))).front(), "绿色");
}

TEST(AddTerms, TermsDoNotChangeTheFrequencySum) {
    const auto engine = testing::engineFrom(kColours);
    const double before = engine->logTotal();
    engine->addTerms({"绿色", "女人"});
    EXPECT_EQ(engine->logTotal(), before);
}

TEST(SetLearned, FactorIsOnePlusThirtyTimesTheWeight) {
    // 甲 (100) against 乙 (3): a weight of 2 makes 乙 count 183, one of 1 only 93.
    const auto engine = testing::engineFrom("jia\t甲\t100\njia\t乙\t3\n");
    engine->setLearned({{"乙", 1}});
    EXPECT_EQ(testing::words(engine->candidates(engine->tokenize("jia"))).front(), "甲");
    engine->setLearned({{"乙", 2}});
    EXPECT_EQ(testing::words(engine->candidates(engine->tokenize("jia"))).front(), "乙");
    engine->setLearned({});
    EXPECT_EQ(testing::words(engine->candidates(engine->tokenize("jia"))).front(), "甲");
}

TEST(SetLearned, AppliesToTermsAddedLaterAndToWeightsSetBeforeLoading) {
    PinyinEngine engine;
    engine.setLearned({{"乙", 2}, {"丙丙", 1}});
    engine.load(testing::writeTempFile("learn.dict", "jia\t甲\t100\njia\t乙\t3\nbing\t丙\t1\n"));
    EXPECT_EQ(testing::words(engine.candidates(engine.tokenize("jia"))).front(), "乙");
    // 冰冰 is the newer term and would lead; the weight learned for 丙丙 before it existed
    // puts 丙丙 first once it is added.
    engine.addTerms({"丙丙", "冰冰"});
    EXPECT_EQ(testing::words(engine.candidates(engine.tokenize("bb"))),
              (Strings{"丙丙", "冰冰", "丙"}));
}

TEST(SetLearnedWeight, ChangesOneWordAndRemovesItAtZeroOrBelow) {
    const auto engine = testing::engineFrom("jia\t甲\t100\njia\t乙\t3\njia\t丙\t5\n");
    const auto ranking = [&] {
        return testing::words(engine->candidates(engine->tokenize("jia")));
    };
    engine->setLearned({{"丙", 1}});
    EXPECT_EQ(ranking(), (Strings{"丙", "甲", "乙"}));
    engine->setLearnedWeight("乙", 2); // 183 against 丙's 155, which keeps its weight
    EXPECT_EQ(ranking(), (Strings{"乙", "丙", "甲"}));
    engine->setLearnedWeight("乙", 0);
    EXPECT_EQ(ranking(), (Strings{"丙", "甲", "乙"}));
    engine->setLearnedWeight("丙", -1); // removed: 5, not a factor of -29
    EXPECT_EQ(ranking(), (Strings{"甲", "丙", "乙"}));
}

TEST(SetLearnedWeight, ReachesWordsThatArriveLater) {
    PinyinEngine engine;
    engine.setLearnedWeight("乙", 2);
    engine.load(testing::writeTempFile("learn.dict", "jia\t甲\t100\njia\t乙\t3\nbing\t丙\t1\n"));
    EXPECT_EQ(testing::words(engine.candidates(engine.tokenize("jia"))).front(), "乙");
    engine.setLearnedWeight("丙丙", 1);
    engine.addTerms({"丙丙", "冰冰"});
    EXPECT_EQ(testing::words(engine.candidates(engine.tokenize("bb"))),
              (Strings{"丙丙", "冰冰", "丙"}));
    // Replacing the whole map drops what was set one by one.
    engine.setLearned({});
    EXPECT_EQ(testing::words(engine.candidates(engine.tokenize("bb"))),
              (Strings{"冰冰", "丙丙", "丙"}));
}

} // namespace
} // namespace tavrin::engine
