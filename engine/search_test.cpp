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

std::vector<Cand> cands(std::vector<std::pair<std::string, int>> wordsAndK,
                        bool sentenceFirst = false) {
    std::vector<Cand> out;
    for (auto& [w, k] : wordsAndK) {
        out.push_back(Cand{w, k, false});
    }
    if (sentenceFirst) {
        out.front().sentence = true;
    }
    return out;
}

TEST(Candidates, WorkedExamplesOfTheSmallDictionary) {
    const auto engine = testing::engineFrom(kSmall);

    const struct {
        std::string typed;
        std::vector<Cand> want;
    } kCases[] = {
        // Exact ending before frequency; longer words out of reach.
        {"ni", cands({{"你", 1}, {"年", 1}})},
        // The sentence 你好 is the first sorted entry, so no separate sentence candidate;
        // an inner full token selects only its own syllable, so 年 is absent.
        {"nih", cands({{"你好", 2}, {"你很", 2}, {"你", 1}})},
        // Initials alone reach whole words.
        {"nh", cands({{"你好", 2}, {"你很", 2}, {"你", 1}, {"年", 1}})},
        {"nian", cands({{"年", 1}})},
        {"q", {}},
        // Nothing covers q: the sentence (letters kept) leads, then the words for the first token.
        {"niq", {Cand{"你q", 2, true}, Cand{"你", 1, false}}},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(engine->candidates(engine->tokenize(c.typed)), c.want);
    }
}

TEST(Candidates, ExactEndingOutranksFrequency) {
    const auto engine = testing::engineFrom("ni\t你\t100\nnian\t年\t1000\n");
    EXPECT_EQ(testing::words(engine->candidates(engine->tokenize("ni"))),
              (std::vector<std::string>{"你", "年"}));
}

TEST(Candidates, ExactEndingIsJudgedPerWordAndSyllableCount) {
    // As one syllable 你 ends exactly, but as ni xiang it only extends the final xian: that
    // places the two-syllable 你 behind 你先, so the sentence 你 leads as a candidate of its own.
    const auto engine = testing::engineFrom("ni\t你\t100\nni xiang\t你\t50\nni xian\t你先\t10\n");
    EXPECT_EQ(engine->candidates(engine->tokenize("nixian")),
              (std::vector<Cand>{Cand{"你", 2, true}, Cand{"你先", 2, false}}));
}

// ü is spelled v in the file; lüe and nüe are typed with u as well.
constexpr std::string_view kUmlaut = "zhan\t站\t100\n"
                                     "lv\t率\t60\n"
                                     "zhan lve\t战略\t50\n"
                                     "lve\t略\t40\n"
                                     "lu\t路\t45\n"
                                     "nu\t怒\t25\n"
                                     "nve\t虐\t20\n"
                                     "e\t恩\t5\n";

TEST(Candidates, LueAndNueReachTheWordsOfLveAndNve) {
    const auto engine = testing::engineFrom(kUmlaut);

    const struct {
        std::string typed;
        std::string sentence;
        std::vector<std::string> words;
    } kCases[] = {
        {"zhanlve", "战略", {"战略", "站"}},
        {"zhanlue", "战略", {"战略", "站"}},
        {"zhan'lue", "战略", {"战略", "站"}},
        {"zhanl", "战略", {"战略", "站"}},
        {"lve", "略", {"略"}},
        {"lue", "略", {"略"}},
        {"nve", "虐", {"虐"}},
        {"nue", "虐", {"虐"}},
        // A final syllable may still grow: lu into lue, lv into lve; exact endings first.
        {"lu", "路", {"路", "略"}},
        {"lv", "率", {"率", "略"}},
        {"nu", "怒", {"怒", "虐"}},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.typed);
        const auto tokens = engine->tokenize(c.typed);
        EXPECT_EQ(engine->sentence(tokens), c.sentence);
        EXPECT_EQ(testing::words(engine->candidates(tokens)), c.words);
    }
}

TEST(Candidates, AFileThatSpellsLueWithUAnswersToLveToo) {
    const auto engine = testing::engineFrom("zhan\t站\t100\nzhan lue\t战略\t50\nlue\t略\t40\n");
    for (const char* typed : {"zhanlve", "zhanlue"}) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(engine->sentence(engine->tokenize(typed)), "战略");
    }
    // A user term's transliteration says lve: it finds the syllable spelled lue.
    engine->addTerms({"略略"});
    EXPECT_EQ(testing::words(engine->candidates(engine->tokenize("lvelve"))).front(), "略略");
}

TEST(Candidates, LearnedWeightsReorderAndChangeTheSentence) {
    const auto engine = testing::engineFrom(kSmall);
    engine->setLearned({{"你很", 1}});
    EXPECT_EQ(engine->candidates(engine->tokenize("nih")),
              cands({{"你很", 2}, {"你好", 2}, {"你", 1}}));
    EXPECT_EQ(engine->sentence(engine->tokenize("nih")), "你很");
    engine->setLearned({});
    EXPECT_EQ(engine->sentence(engine->tokenize("nih")), "你好");
}

TEST(Candidates, AWordShowsOnceAtItsBestPosition) {
    const auto engine = testing::engineFrom("zhong\t中\t10\nzhong\t种\t20\nzhong guo\t中国\t5\n"
                                            "zhong\t中国\t1\nzhong guo\t中国\t7\n");
    EXPECT_EQ(engine->candidates(engine->tokenize("zhongg")),
              cands({{"中国", 2}, {"种", 1}, {"中", 1}}));
}

TEST(Candidates, CapsTwelveWordsPerMultiSyllableLengthButNotSingleSyllables) {
    std::string dict;
    for (int i = 0; i < 15; ++i) {
        dict += "ni hao\t二" + std::to_string(i) + "\t" + std::to_string(100 - i) + "\n";
    }
    for (int i = 0; i < 100; ++i) {
        dict += "ni\t一" + std::to_string(i) + "\t" + std::to_string(100 - i) + "\n";
    }
    const auto engine = testing::engineFrom(dict);
    const auto result = engine->candidates(engine->tokenize("nihao"));
    ASSERT_EQ(result.size(), 90u);
    int twoSyllables = 0;
    for (const auto& c : result) {
        twoSyllables += c.k == 2;
    }
    EXPECT_EQ(twoSyllables, 12);
    EXPECT_EQ(result[11].word, "二11");
    EXPECT_EQ(result[12].word, "一0");
    EXPECT_EQ(engine->candidates(engine->tokenize("nihao"), 5).size(), 5u);
}

TEST(Candidates, LimitCountsTheSentenceAndStopsAfterAnAppend) {
    const auto engine = testing::engineFrom(kSmall);
    EXPECT_EQ(engine->candidates(engine->tokenize("niq"), 2),
              (std::vector<Cand>{Cand{"你q", 2, true}, Cand{"你", 1, false}}));
    EXPECT_EQ(engine->candidates(engine->tokenize("ni"), 0).size(), 1u);
    EXPECT_EQ(engine->candidates(engine->tokenize("niq"), 1).size(), 2u);
}

TEST(Candidates, EntriesOfMoreThanEightSyllablesAreNeverOffered) {
    const auto engine =
        testing::engineFrom("a a a a a a a a a\t九\t100\na a a a a a a a\t八\t100\na\t啊\t1\n");
    const auto result = engine->candidates(engine->tokenize("aaaaaaaaa"));
    for (const auto& c : result) {
        EXPECT_NE(c.word, "九");
    }
    // Equal scores: the path found first (from the earlier start) wins.
    EXPECT_EQ(result.front(), (Cand{"啊八", 9, true}));
}

TEST(Candidates, EmptyWhenUnloadedOrWithoutTokens) {
    PinyinEngine unloaded;
    EXPECT_TRUE(unloaded.candidates(tokens({"ni"})).empty());
    const auto engine = testing::engineFrom(kSmall);
    EXPECT_TRUE(engine->candidates({}).empty());
}

TEST(Candidates, HandMadeTokensFollowTheMatchingRules) {
    const auto engine = testing::engineFrom(kSmall);
    // A whole inner token that is no syllable matches nothing; a final one is a prefix.
    EXPECT_EQ(testing::words(engine->candidates(tokens({"n", "hao"}))),
              (std::vector<std::string>{"nhao"}));
    EXPECT_EQ(testing::words(engine->candidates(tokens({"n"}))),
              (std::vector<std::string>{"你", "年"}));
}

} // namespace
} // namespace tavrin::engine
