#include "ime/composition.h"

#include <gtest/gtest.h>

#include "ime/live_translation.h"
#include "ime/testing/scoped_languages.h"

namespace tavrin::ime {
namespace {

Composition nihao() {
    Composition c;
    c.composed = "我";
    c.raw = "nihao";
    c.tailSentence = "你好";
    return c;
}

TEST(Composition, NewIsEmptyOnFirstPage) {
    const Composition c;
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(c.page, 0);
    // The literal is split because "\x01biz" would take the "b" as another hex digit of the
    // escape; the "f" of "formal" has the same problem.
    EXPECT_EQ(c.key("biz"), std::string("\x01\x01"
                                        "biz"));
    EXPECT_FALSE(nihao().empty());
    EXPECT_EQ(nihao().key("formal"), std::string("我\x01nihao\x01"
                                                 "formal"));
}

struct ChineseCase {
    std::string name;
    std::map<std::string, std::string> result;
    bool sameKey;
    bool done;
    std::string target;
    std::string want;
};

TEST(Composition, ChineseTakesTheCompanionsOnlyWithItsTranslation) {
    const std::map<std::string, std::string> kZhEn = {{"zh", "您好"}, {"en", "Hello"}};
    // The case for "zh" with only an English text expects the engine's Chinese because the first
    // foreign language in the table is "ru". A complete answer needs no text for the target, but
    // an empty Chinese text is refused even then.
    const ChineseCase kCases[] = {
        {"translation into the target is there", kZhEn, true, false, "en", "您好"},
        {"no text for the target yet", kZhEn, true, false, "ru", "我你好"},
        {"complete answer, any target", kZhEn, true, true, "ru", "您好"},
        {"target zh looks at the first foreign", kZhEn, true, false, "zh", "我你好"},
        {"target zh with the first foreign there",
         {{"zh", "您好"}, {"ru", "Здравствуйте"}},
         true,
         false,
         "zh",
         "您好"},
        {"older composition", kZhEn, false, true, "en", "我你好"},
        {"empty chinese", {{"zh", ""}, {"en", "Hello"}}, true, true, "en", "我你好"},
        {"no result", {}, true, true, "en", "我你好"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Composition comp = nihao();
        // "old" can never equal a real key, which always holds two separators.
        const TranslationResult result{c.result, c.sameKey ? comp.key("biz") : "old", c.done};
        EXPECT_EQ(comp.chinese(c.target, "biz", result), c.want);
    }
    // The tone is part of the key: a result of another register does not count.
    const Composition comp = nihao();
    EXPECT_EQ(comp.chinese("en", "biz", TranslationResult{kZhEn, comp.key("formal"), true}),
              "我你好");
}

TEST(Composition, FirstForeignFollowsTheLanguageTable) {
    testing::ScopedLanguages langs({"zh", "en"});
    const Composition comp = nihao();
    const TranslationResult result{{{"zh", "您好"}, {"en", "Hello"}}, comp.key("biz"), false};
    EXPECT_EQ(comp.chinese("zh", "biz", result), "您好");
}

TEST(Composition, ClearForgetsEverything) {
    // Fields are filled by hand so that clearing has something to remove in each of them.
    Composition comp = nihao();
    comp.toks = {{"ni", true, 0, 2}};
    comp.cands = {{"你", 1, false}};
    comp.predictions = {"们"};
    comp.page = 2;
    comp.clear();
    EXPECT_TRUE(comp.empty());
    EXPECT_TRUE(comp.toks.empty());
    EXPECT_TRUE(comp.cands.empty());
    EXPECT_TRUE(comp.predictions.empty());
    EXPECT_EQ(comp.page, 0);
    EXPECT_EQ(comp.tailSentence, "");
}

} // namespace
} // namespace tavrin::ime
