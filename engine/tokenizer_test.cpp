/*
 * Compares tokenize with token lists written by hand, using engines that know just a few
 * syllables. Each syllable list is chosen so that a competing split exists or is ruled out, so
 * adding or removing a syllable can change what a case proves.
 */
#include <gtest/gtest.h>

#include "engine/pinyin_engine.h"
#include "engine/testing/engine_fixture.h"

namespace tavrin::engine {
namespace {

PyToken full(std::string text, int start, int end) {
    return {std::move(text), true, start, end};
}

PyToken part(std::string text, int start, int end) {
    return {std::move(text), false, start, end};
}

struct TokenCase {
    std::string input;
    std::vector<PyToken> want;
};

TEST(Tokenize, SplitsGreedilyWithLookaheadAndApostrophes) {
    const auto engine = testing::engineWithSyllables(
        {"a", "an", "ni", "hao", "xi", "xian", "xiang", "fang", "gan", "zhong", "lve"});
    // "fangan" takes the longer "fang", though "fan" and "gan" would also read well. "ani" shows
    // the lookahead: "an" is refused before "i", leaving "a" and "ni". In "x'ian" the apostrophe
    // cuts off "x", and no listed syllable starts with "i", so both stay partial.
    const TokenCase kCases[] = {
        {"", {}},
        {"'''", {}},
        {"nihao", {full("ni", 0, 2), full("hao", 2, 5)}},
        {"xian", {full("xian", 0, 4)}},
        {"xi'an", {full("xi", 0, 2), full("an", 3, 5)}},
        {"xiang", {full("xiang", 0, 5)}},
        {"fangan", {full("fang", 0, 4), full("an", 4, 6)}},
        {"ani", {full("a", 0, 1), full("ni", 1, 3)}},
        {"zho", {part("zho", 0, 3)}},
        {"zh", {part("zh", 0, 2)}},
        {"nih", {full("ni", 0, 2), part("h", 2, 3)}},
        {"x'ian", {part("x", 0, 1), part("i", 2, 3), full("an", 3, 5)}},
        {"lve", {full("lve", 0, 3)}},
        {"NI", {part("N", 0, 1), part("I", 1, 2)}},
        {"ni'", {full("ni", 0, 2)}},
        {"ni3hao", {full("ni", 0, 2), part("3", 2, 3), full("hao", 3, 6)}},
        {"你好", {part("你", 0, 1), part("好", 1, 2)}},
        {"e\xCC\x81ni", {part("e\xCC\x81", 0, 1), full("ni", 1, 3)}}, // offsets count characters
    };
    for (const auto& c : kCases) {
        // All cases share one assertion, so the trace tells which input failed.
        SCOPED_TRACE(c.input);
        EXPECT_EQ(engine->tokenize(c.input), c.want);
    }
}

TEST(Tokenize, LueAndNueAreWholeSyllablesBesideLveAndNve) {
    // Spelled with v in the file; typed either way, and kept as typed.
    const auto engine = testing::engineWithSyllables({"lve", "nve", "lu", "nu", "e", "zhan"});
    // "lu" and "e" are both listed, so "lue" has to win as a whole against that split; only the
    // apostrophe separates them.
    const TokenCase kCases[] = {
        {"lue", {full("lue", 0, 3)}},
        {"nue", {full("nue", 0, 3)}},
        {"zhanlue", {full("zhan", 0, 4), full("lue", 4, 7)}},
        {"zhanlve", {full("zhan", 0, 4), full("lve", 4, 7)}},
        {"lu'e", {full("lu", 0, 2), full("e", 3, 4)}},
        {"nu", {full("nu", 0, 2)}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(engine->tokenize(c.input), c.want);
    }
    // Spelled with u in the file, lve and nve are typed as well.
    const auto old = testing::engineWithSyllables({"lue", "nue", "lv"});
    EXPECT_EQ(old->tokenize("lve"), (std::vector<PyToken>{full("lve", 0, 3)}));
    EXPECT_EQ(old->tokenize("nve"), (std::vector<PyToken>{full("nve", 0, 3)}));
}

TEST(Tokenize, LookaheadOnlyBlocksSyllablesOfTwoOrMoreLetters) {
    // "xian" + "u…" would leave an impossible rest, so the shorter "xia" is not a syllable
    // here and the piece falls back to the longest prefix.
    const auto engine = testing::engineWithSyllables({"a", "xian", "xiang", "gu", "u"});
    // The prefix step takes the same four letters that were refused as a syllable, so the text is
    // whole but the token is partial.
    EXPECT_EQ(engine->tokenize("xianu"),
              (std::vector<PyToken>{part("xian", 0, 4), full("u", 4, 5)}));
    EXPECT_EQ(engine->tokenize("au"), (std::vector<PyToken>{full("a", 0, 1), full("u", 1, 2)}));
}

TEST(Tokenize, BeforeLoadingEveryCharacterIsItsOwnPartialToken) {
    PinyinEngine engine;
    // No syllables are known yet, but the apostrophe still separates and is counted, so "h" starts
    // at 3.
    EXPECT_EQ(engine.tokenize("ni'h"),
              (std::vector<PyToken>{part("n", 0, 1), part("i", 1, 2), part("h", 3, 4)}));
}

} // namespace
} // namespace tavrin::engine
