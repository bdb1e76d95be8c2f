// Hostile input never crashes or hangs the engine.

#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "engine/pinyin_engine.h"
#include "engine/sentence_model.h"
#include "engine/testing/engine_fixture.h"

namespace tavrin::engine {
namespace {

// The single-letter syllable a lets a long run of that letter become equally many tokens.
constexpr std::string_view kDict = "ni\t你\t100\nhao\t好\t80\nni hao\t你好\t50\nxian\t先\t10\n"
                                   "xiang\t想\t10\na\t啊\t1\n";

// The results are dropped, as it is enough that every call returns. `predict` gets the raw input,
// so its character splitting meets the odd bytes as well.
void exercise(PinyinEngine& engine, std::string_view input) {
    const auto toks = engine.tokenize(input);
    (void)engine.candidates(toks);
    (void)engine.sentence(toks);
    (void)engine.predict(input);
}

TEST(Robustness, GarbageDictionariesLoadOrAreRefused) {
    std::mt19937 random(7);
    std::string binary(1 << 16, '\0');
    for (auto& c : binary) {
        c = static_cast<char>(random());
    }
    PinyinEngine garbage;
    garbage.load(testing::writeTempFile("garbage.dict", binary));
    EXPECT_FALSE(garbage.loaded());

    // Valid UTF-8 but hostile: NULs, a megabyte-long line, a line of tabs, huge numbers.
    std::string hostile = "ni\t你\t1e400\n";
    hostile += std::string(1 << 20, 'x') + "\tword\t1\n";
    hostile += std::string(1000, '\t') + "\n";
    hostile += std::string("n\0i\t\0\t5\n", 8);
    hostile += "a a a a a a a a a a a a a a a a a a a a\t长\t1\n";
    auto engine = testing::engineFrom(hostile);
    ASSERT_TRUE(engine->loaded());
    exercise(*engine, "ni");
    exercise(*engine, std::string(1 << 10, 'x'));
    engine->addTerms({"长长", "你"});
}

TEST(Robustness, HugeQueriesFinish) {
    auto engine = testing::engineFrom(kDict);
    exercise(*engine, std::string(100000, '\''));
    exercise(*engine, std::string(1 << 20, 'a'));
    std::string letters;
    for (int i = 0; i < 2000; ++i) {
        letters += "nihao";
    }
    exercise(*engine, letters); // 10,000 letters
    const auto toks = engine->tokenize(letters);
    EXPECT_EQ(toks.size(), 4000u);
    std::string want;
    for (int i = 0; i < 2000; ++i) {
        want += "你好";
    }
    EXPECT_EQ(engine->sentence(toks), want);
}

TEST(Robustness, HugeQueriesFinishWithTheSentenceModel) {
    // A model that knows no word: every path costs the same, the search still has to end.
    class Flat final : public SentenceModel {
    public:
        State begin() const override { return {}; }

        std::uint32_t index(std::string_view) const override { return kUnknown; }

        double score(const State&, std::uint32_t, std::string_view, State& to) const override {
            to = {};
            return -10;
        }

        double end(const State&) const override { return 0; }
    };

    auto engine = testing::engineFrom(kDict);
    engine->setSentenceModel(std::make_shared<Flat>());
    exercise(*engine, std::string(100000, '\''));
    exercise(*engine, std::string(1 << 16, 'a'));
    std::string letters;
    for (int i = 0; i < 2000; ++i) {
        letters += "nixian";
    }
    exercise(*engine, letters);
    exercise(*engine, letters.substr(0, 600)); // 200 tokens: the model's longest
    exercise(*engine, "ni\xFFhao\xC3");
}

TEST(Robustness, InvalidUtf8QueriesAreHandled) {
    auto engine = testing::engineFrom(kDict);
    for (const std::string& input : std::vector<std::string>{
             "ni\xFFhao", "\xC3", "\xE4\xBD", "ni\x80\x80", std::string("n\0i", 3)}) {
        exercise(*engine, input);
        std::size_t covered = 0;
        for (const auto& t : engine->tokenize(input)) {
            covered += t.text.size();
        }
        EXPECT_EQ(covered, input.size()); // no byte lost
    }
    engine->addTerms({"\xFF\xFE", "你\xC3"});
}

} // namespace
} // namespace tavrin::engine
