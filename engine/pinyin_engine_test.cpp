// Loading the dictionary and the indexes built from it.

#include "engine/pinyin_engine.h"

#include <sys/stat.h>

#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/testing/engine_fixture.h"

namespace tavrin::engine {
namespace {

using ::testing::ElementsAre;
using testing::engineFrom;
using Entry = PinyinEngine::Entry;

// One engine goes through all the failures, which also shows that a failed load leaves it able to
// take the next call.
TEST(Load, MissingOrUndecodableFilesLeaveTheEngineUnloaded) {
    PinyinEngine engine;
    engine.load("");
    EXPECT_FALSE(engine.loaded());
    engine.load("/nonexistent/pinyin.dict");
    EXPECT_FALSE(engine.loaded());
    // The parent of this path is a regular file, so the path can't be opened.
    engine.load(testing::writeTempFile("dir_as_file", "") + "/inside");
    EXPECT_FALSE(engine.loaded());
    engine.load(::testing::TempDir()); // a folder
    EXPECT_FALSE(engine.loaded());
    const std::string fifo = testing::writeTempFile("fifo", "") + ".fifo";
    // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here.
    // The assertion ends the test if the FIFO can't be made.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    engine.load(fifo); // no writer: must not block
    EXPECT_FALSE(engine.loaded());

    // Mostly readable, one bad byte: none of it is used.
    engine.load(testing::writeTempFile("bad.dict", "ni\t你\t100\nhao\t\xFF\t5\n"));
    // The byte FF never occurs in UTF-8, so the whole file is refused, including its valid first
    // line.
    EXPECT_FALSE(engine.loaded());
    EXPECT_TRUE(engine.candidates(engine.tokenize("ni")).empty());
    EXPECT_TRUE(engine.predict("你").empty());
}

TEST(Load, AnEmptyFileGivesALoadedEngineWithNothingInIt) {
    auto engine = engineFrom("");
    EXPECT_TRUE(engine->loaded());
    EXPECT_TRUE(engine->syllableNames().empty());
    // The frequencies add up to 0, whose logarithm is minus infinity.
    EXPECT_EQ(engine->logTotal(), -INFINITY);
    // With no syllables known, each letter becomes a token of its own and passes through
    // unchanged. The apostrophe makes no token, so it is missing from the result.
    EXPECT_EQ(engine->sentence(engine->tokenize("ni'hao")), "nihao");
    // Only the sentence of passed-through letters is left to offer.
    EXPECT_EQ(engine->candidates(engine->tokenize("ni")), (std::vector<Cand>{{"ni", 2, true}}));
}

TEST(Load, SkipsBadLinesOneByOne) {
    auto engine = engineFrom("ni  hao \t你好\t12\n" // runs of spaces: two syllables
                             "zai\t在\t5\textra\n"  // fourth field
                             "qu\t去\t 7\n"         // space before the number: no number
                             "   \t空\t100\n"       // no syllable, adds nothing to the sum
                             "wo\t我\t8\n");
    // Rejected lines must not register their syllables either: zai and qu are absent, and wo gets
    // the next free id, 2.
    EXPECT_EQ(engine->syllableNames(), (std::vector<std::string>{"ni", "hao", "wo"}));
    EXPECT_THAT(engine->entriesStartingWith(0), ElementsAre(Entry{{0, 1}, "你好", 12}));
    // Only the two accepted lines count: 12 + 8 = 20.
    EXPECT_DOUBLE_EQ(engine->logTotal(), std::log(20.0));
}

TEST(Load, SyllableIdsFollowFirstAppearance) {
    auto engine = engineFrom("hao\t好\t1\nni hao\t你好\t2\nxian\t先\tbad\nxian\t先\t3\n");
    // "ni hao" adds just ni, since hao already has id 0. The line with the bad number is dropped,
    // and xian gets id 2 from the line after it.
    EXPECT_EQ(engine->syllableNames(), (std::vector<std::string>{"hao", "ni", "xian"}));
    EXPECT_EQ(engine->syllableId("xian"), 2);
    // Lookup by text is exact, so a mere prefix of xian has no id.
    EXPECT_EQ(engine->syllableId("xia"), std::nullopt);
}

// Identical lines are not merged: both count towards the total, 10 + 10, and both are listed for
// prediction. `predict` therefore has to filter repeats itself.
TEST(Load, DuplicatesStaySeparateEverywhere) {
    auto engine = engineFrom("zhong guo\t中国\t10\nzhong guo\t中国\t10\n");
    EXPECT_EQ(engine->entriesStartingWith(0).size(), 2u);
    EXPECT_DOUBLE_EQ(engine->logTotal(), std::log(20.0));
    EXPECT_EQ(engine->predictionWords("中").size(), 2u);
}

TEST(Load, PredictionTakesWordsOfTwoToSixCharactersFromFrequencyThree) {
    auto engine = engineFrom("a\t中国人民银行\t3\n"
                             "a\t中国人民银行家\t100\n"
                             "a\t中国\t2.99\n"
                             "a\t中\t100\n"
                             "a\t中文\t3\n");
    using P = std::pair<std::string, double>;
    // Both limits are inclusive: six characters at frequency 3 is kept, while seven characters,
    // one character or 2.99 is not. Length is counted in characters, not bytes.
    EXPECT_THAT(engine->predictionWords("中"), ElementsAre(P{"中国人民银行", 3}, P{"中文", 3}));
}

TEST(Load, PrefixIndexesHoldEverySyllablePrefix) {
    auto engine = engineFrom("xiang\t想\t1\nxian\t先\t1\nxi\t西\t1\n");
    // ids: xiang 0, xian 1, xi 2; lists ascend by id
    EXPECT_EQ(engine->syllablesWithPrefix("x"), (std::vector<std::int32_t>{0, 1, 2}));
    // A syllable counts as starting with itself, so xian matches along with xiang.
    EXPECT_EQ(engine->syllablesWithPrefix("xian"), (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(engine->syllablesWithPrefix("xiang"), (std::vector<std::int32_t>{0}));
    EXPECT_TRUE(engine->syllablesWithPrefix("xiangg").empty());
    // The empty prefix matches nothing, rather than every syllable.
    EXPECT_TRUE(engine->syllablesWithPrefix("").empty());
}

TEST(Load, ReadingsOfOneCharacterWordsAreListedOnce) {
    auto engine = engineFrom("chang\t长\t5\nzhang\t长\t4\nchang\t长\t1\nchang zhang\t长长\t1\n"
                             "chang\t长长\t1\n");
    auto readings = engine->readings("长");
    // Sorted first, so the test doesn't depend on the order in which readings are returned.
    std::sort(readings.begin(), readings.end());
    EXPECT_EQ(readings, (std::vector<std::string>{"chang", "zhang"}));
    // 长长 also has a one-syllable line, chang, yet has no readings here: the word itself must be
    // one character long.
    EXPECT_TRUE(engine->readings("长长").empty());
}

// The carriage return stays at the end of the number field, which then is no valid number, so both
// lines are skipped. The file itself is readable, so the engine still counts as loaded.
TEST(Load, CrLfFilesYieldNoEntry) {
    auto engine = engineFrom("ni\t你\t100\r\nhao\t好\t50\r\n");
    EXPECT_TRUE(engine->loaded());
    EXPECT_TRUE(engine->syllableNames().empty());
    EXPECT_EQ(engine->sentence(engine->tokenize("ni")), "ni");
}

TEST(Load, AByteOrderMarkIsNotPartOfTheFirstSyllable) {
    // The three bytes of the mark would otherwise become part of the first syllable, and typed ni
    // would not match it.
    auto engine = engineFrom("\xEF\xBB\xBFni\t你\t100\n");
    EXPECT_EQ(engine->syllableNames(), (std::vector<std::string>{"ni"}));
}

TEST(Load, HappensOnlyOnce) {
    PinyinEngine engine;
    engine.load(testing::writeTempFile("one.dict", "ni\t你\t1\n"));
    // The second file is valid too, so only the earlier load can keep its syllable out.
    engine.load(testing::writeTempFile("two.dict", "wo\t我\t1\n"));
    EXPECT_EQ(engine.syllableNames(), (std::vector<std::string>{"ni"}));
}

} // namespace
} // namespace tavrin::engine
