/*
 * Checks that an engine given a sentence model picks the word path whose natural-log scores add up
 * highest, and that taking the model away restores the frequency sentence. A small in-memory model
 * and a matching dictionary are built afresh for the tests, so the expected sentences can be
 * worked out by hand. The model gives each known word a number and each score a new state, and the
 * next score reads that state to find the previous word. The later tests vary how the letters are
 * split, the learned weights, the added terms and the moment the model is set.
 */
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/pinyin_engine.h"
#include "engine/sentence_model.h"
#include "engine/testing/engine_fixture.h"

namespace tavrin::engine {
namespace {

using testing::tokens;

// A bigram model written out by hand, in natural logarithms: a word's score is its bigram
// after the previous word when listed, else its unigram. The state is the previous word's
// number.
class TableModel final : public SentenceModel {
public:
    TableModel(std::map<std::string, double> unigrams,
               std::map<std::pair<std::string, std::string>, double> bigrams)
        : unigrams_(std::move(unigrams)), bigrams_(std::move(bigrams)) {
        // The loop reads the member because the parameter has been moved from by now. The map has
        // no duplicate keys, so each word gets one position, and that position stays its number
        // for the model's whole life.
        for (const auto& [word, score] : unigrams_) {
            vocabulary_.push_back(word);
        }
    }

    // A sentence starts in the same state an unknown word leaves behind, so a known first word is
    // scored by its unigram.
    State begin() const override { return stateOf(kUnknown); }

    std::uint32_t index(std::string_view word) const override {
        for (std::size_t i = 0; i < vocabulary_.size(); ++i) {
            if (vocabulary_[i] == word) {
                return static_cast<std::uint32_t>(i);
            }
        }
        return kUnknown;
    }

    double score(const State& from, std::uint32_t index, std::string_view word,
                 State& to) const override {
        // The new state is written before the early return, so an unknown word replaces the old
        // state too. The word after it then finds kUnknown as its previous word and falls back to
        // its unigram.
        to = stateOf(index);
        if (index == kUnknown) {
            return kUnknownScore;
        }
        std::uint32_t previous = 0;
        std::memcpy(&previous, from.data(), sizeof previous);
        // kUnknown is not a position in vocabulary_, so it has to be ruled out before the lookup.
        // After 她, 好 finds its bigram and scores -1; after 他 there is no such pair and it scores
        // -3.
        if (previous != kUnknown) {
            const auto it = bigrams_.find({vocabulary_[previous], std::string(word)});
            if (it != bigrams_.end()) {
                return it->second;
            }
        }
        // at() throws for a word outside the table, so the caller must pass the number that
        // index() gave for this same word.
        return unigrams_.at(std::string(word));
    }

    // Ending a sentence costs nothing, so a path's total is the plain sum of its words' scores.
    double end(const State&) const override { return 0; }

    // Low enough for one unknown word to lose to several known ones: 好事 as a single word costs
    // -20, while 好 and 是 together cost -3 - 2 = -5.
    static constexpr double kUnknownScore = -20;

private:
    static State stateOf(std::uint32_t index) {
        // The bytes after the number are zeroed, so two states for the same word are equal in
        // full.
        State s{};
        std::memcpy(s.data(), &index, sizeof index);
        return s;
    }

    std::map<std::string, double> unigrams_;
    std::map<std::pair<std::string, std::string>, double> bigrams_;
    std::vector<std::string> vocabulary_;
};

// The dictionary's frequencies pick 他, 是 and 请 where the model, on its own, would not.
constexpr std::string_view kDictionary = "ta\t他\t100\n"
                                         "ta\t她\t50\n"
                                         "hao\t好\t90\n"
                                         "shi\t是\t100\n"
                                         "shi\t事\t60\n"
                                         "qing\t请\t80\n"
                                         "qing\t情\t40\n"
                                         "shi qing\t事情\t5\n"
                                         "hao shi\t好事\t30\n"
                                         "fang\t方\t50\n"
                                         "an\t安\t50\n"
                                         "fan\t反\t50\n"
                                         "gan\t感\t50\n"
                                         "fang an\t方案\t40\n"
                                         "fan gan\t反感\t10\n"
                                         "jie shi\t解释\t50\n"
                                         "qi\t其\t90\n"
                                         "qi\t器\t10\n"
                                         "jiang\t将\t50\n"
                                         "jian\t建\t10\n"
                                         "o\t哦\t10\n"
                                         "neng\t能\t10\n"
                                         "gong neng\t功能\t10\n";

// The word lists differ from the dictionary on purpose-built points: 好事 is missing here and so
// scores as unknown, while 解释器 and 塔 are known here but have no dictionary entry. The single
// bigram is what lifts 她好 above 他好.
std::shared_ptr<const SentenceModel> tableModel() {
    return std::make_shared<TableModel>(
        std::map<std::string, double>{
            {"他", -3},     {"她", -4},   {"好", -3}, {"是", -2},   {"事", -4}, {"请", -3},
            {"情", -6},     {"事情", -4}, {"方", -5}, {"安", -5},   {"反", -5}, {"感", -5},
            {"方案", -6},   {"反感", -2}, {"塔", -6}, {"解释", -4}, {"其", -3}, {"器", -6},
            {"解释器", -3}, {"将", -3},   {"建", -4}, {"哦", -5},   {"能", -3}, {"功能", -3}},
        std::map<std::pair<std::string, std::string>, double>{{{"她", "好"}, -1}});
}

std::unique_ptr<PinyinEngine> engineWithModel() {
    auto engine = testing::engineFrom(kDictionary);
    engine->setSentenceModel(tableModel());
    return engine;
}

// For shi shi qing, 是 and 事情 give -2 - 4 = -6, ahead of 是是请 at -2 - 2 - 3 = -7. For jie shi qi, 解释
// and 其 would give -4 - 3 = -7, but the model knows the joined 解释器 as one word at -3.
TEST(LatticeSearch, FindsTheModelsBestPath) {
    const auto engine = engineWithModel();

    const struct {
        std::vector<std::string> toks;
        std::string want;
        const char* why;
    } kCases[] = {
        {{"ta", "hao"}, "她好", "the bigram (-4 - 1) beats 他好 (-6): the beam kept 她"},
        {{"ta", "h?"}, "她好", "a partial last token reaches the same words"},
        {{"shi", "qing"}, "事情", "one word (-4) beats 是请 (-5)"},
        {{"hao", "shi"}, "好是", "a word the model does not know costs its penalty"},
        {{"ta", "x?", "hao"},
         "她x好",
         "letters no word takes pass through; the words either side stay neighbours"},
        {{"shi", "shi", "qing"}, "是事情", "two syllables of three make one word"},
        {{"jie", "shi", "qi"}, "解释器", "the model's compound (-3) of two dictionary words"},
        {{}, "", "no tokens"},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(engine->sentence(tokens(c.toks)), c.want);
    }
}

TEST(LatticeSearch, TriesTheOtherReadingOfAmbiguousLetters) {
    const auto engine = engineWithModel();
    // The tokenizer reads fang an; the model likes fan gan (反感, -2) far better than 方案 (-6).
    ASSERT_EQ(testing::texts(engine->tokenize("fangan")), (std::vector<std::string>{"fang", "an"}));
    // The tokens handed in are still fang and an; the search itself moves the g to the second
    // syllable. The candidate list must then open with that same sentence.
    EXPECT_EQ(engine->sentence(engine->tokenize("fangan")), "反感");
    EXPECT_EQ(engine->candidates(engine->tokenize("fangan")).front(), (Cand{"反感", 2, true}));
    // An apostrophe is the typist's own boundary: it stays.
    EXPECT_EQ(engine->sentence(engine->tokenize("fang'an")), "方案");
    // Greedy tokens leave stray letters (jiang o n g neng); the fewest syllables read
    // jian gong neng.
    ASSERT_EQ(engine->tokenize("jiangongneng").size(), 5u);
    // 建 and 功能 give -4 - 3 = -7 over three syllables, although the first token handed in is jiang.
    EXPECT_EQ(engine->sentence(engine->tokenize("jiangongneng")), "建功能");
}

TEST(LatticeSearch, LearnedWeightsAndTermsStillWin) {
    const auto engine = engineWithModel();
    // A learned weight of 1 adds ln 31 to 他: -3 + 3.43 - 3 beats 她好 (-5).
    engine->setLearned({{"他", 1}});
    EXPECT_EQ(engine->sentence(tokens({"ta", "hao"})), "他好");
    // An empty table replaces the earlier weights instead of adding to them, so 他 drops back to -3
    // and 她好 wins again for the same tokens.
    engine->setLearned({});
    EXPECT_EQ(engine->sentence(tokens({"ta", "hao"})), "她好");

    // A term the model has never seen wins over the model's two words at its syllables.
    engine->addTerms({"塔好"});
    // By the model alone 塔好 would be an unknown word at -20 against -5 for 她好, so the added term
    // has to win by something other than that score.
    EXPECT_EQ(engine->sentence(tokens({"ta", "hao"})), "塔好");
    // The term settles only its own two syllables; the third is still open to the model, where 是
    // (-2) beats 事 (-4).
    EXPECT_EQ(engine->sentence(tokens({"ta", "hao", "shi"})), "塔好是");
}

TEST(LatticeSearch, OffGivesTheFrequencySentenceByteForByte) {
    const auto plain = testing::engineFrom(kDictionary);
    const auto switched = engineWithModel();
    const std::vector<std::string> typed = {"tahao",      "tah",    "shiqing", "haoshi", "taqhao",
                                            "shishiqing", "fangan", "fang'an", "ta",     "qing"};
    // On, the model changes the sentence somewhere; off again, nothing of it may remain, not
    // even the last sentence remembered for the same tokens.
    bool differed = false;
    // Once one input differs, the || skips the remaining calls, so the last sentence the model
    // produced is the one for that input.
    for (const auto& t : typed) {
        differed = differed ||
                   switched->sentence(switched->tokenize(t)) != plain->sentence(plain->tokenize(t));
    }
    EXPECT_TRUE(differed);
    ASSERT_TRUE(switched->hasSentenceModel());
    switched->setSentenceModel(nullptr);
    EXPECT_FALSE(switched->hasSentenceModel());
    for (const auto& t : typed) {
        SCOPED_TRACE(t);
        EXPECT_EQ(switched->sentence(switched->tokenize(t)), plain->sentence(plain->tokenize(t)));
        EXPECT_EQ(switched->candidates(switched->tokenize(t)),
                  plain->candidates(plain->tokenize(t)));
        EXPECT_EQ(switched->predict("事"), plain->predict("事"));
    }
}

TEST(LatticeSearch, OnlyTheSentenceChanges) {
    const auto plain = testing::engineFrom(kDictionary);
    const auto engine = engineWithModel();
    for (const std::string t : {"tahao", "shiqing", "fangan"}) {
        SCOPED_TRACE(t);
        auto with = engine->candidates(engine->tokenize(t));
        auto without = plain->candidates(plain->tokenize(t));
        // Everything after the sentence, in order, whichever word the sentence is.
        const auto rest = [](std::vector<Cand> c, const std::string& sentence) {
            // Drops the entry flagged as the sentence and also an ordinary entry with the same
            // word, since a sentence can be a dictionary word as well, as 事情 is.
            std::erase_if(c, [&](const Cand& x) { return x.sentence || x.word == sentence; });
            return c;
        };
        const std::string sentence = engine->sentence(engine->tokenize(t));
        const std::string plainSentence = plain->sentence(plain->tokenize(t));
        // Both sentences are removed from both lists. Otherwise a word that is the sentence in one
        // list and a plain candidate in the other would count as a difference.
        EXPECT_EQ(rest(rest(with, sentence), plainSentence),
                  rest(rest(without, sentence), plainSentence));
    }
}

TEST(LatticeSearch, AModelSetBeforeLoadingWaitsForTheDictionary) {
    PinyinEngine engine;
    engine.setSentenceModel(tableModel());
    // With no dictionary the typed letters come back without the apostrophe, even though a model
    // is set.
    EXPECT_EQ(engine.sentence(engine.tokenize("ta'hao")), "tahao");
    engine.load(testing::writeTempFile("lattice.dict", kDictionary));
    ASSERT_TRUE(engine.loaded());
    // The model is not set a second time, so getting 她好 shows that the earlier call took effect
    // once the dictionary was loaded.
    EXPECT_EQ(engine.sentence(engine.tokenize("tahao")), "她好");
}

} // namespace
} // namespace tavrin::engine
