#include "ime/composition.h"

#include <gtest/gtest.h>

#include "panel/testing/scoped_languages.h"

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
        Composition comp = nihao();
        comp.result = c.result;
        comp.resultKey = c.sameKey ? comp.key("biz") : "old";
        comp.resultDone = c.done;
        EXPECT_EQ(comp.chinese(c.target, "biz"), c.want);
    }
    // The tone is part of the key: a result of another register does not count.
    Composition comp = nihao();
    comp.result = kZhEn;
    comp.resultKey = comp.key("formal");
    comp.resultDone = true;
    EXPECT_EQ(comp.chinese("en", "biz"), "我你好");
}

TEST(Composition, FirstForeignFollowsTheLanguageTable) {
    panel::testing::ScopedLanguages langs({"zh", "en"});
    Composition comp = nihao();
    comp.result = {{"zh", "您好"}, {"en", "Hello"}};
    comp.resultKey = comp.key("biz");
    EXPECT_EQ(comp.chinese("zh", "biz"), "您好");
}

TEST(Composition, ClearKeepsOnlyTheErrorFlag) {
    Composition comp = nihao();
    comp.toks = {{"ni", true, 0, 2}};
    comp.cands = {{"你", 1, false}};
    comp.predictions = {"们"};
    comp.page = 2;
    comp.result = {{"zh", "您好"}};
    comp.resultKey = "k";
    comp.resultDone = true;
    comp.status = "…";
    comp.isError = true;
    comp.pendingCommit = true;
    comp.streamKey = "k";
    comp.clear();
    Composition want;
    want.isError = true;
    EXPECT_TRUE(comp.empty());
    EXPECT_EQ(comp.toks, want.toks);
    EXPECT_EQ(comp.cands, want.cands);
    EXPECT_EQ(comp.predictions, want.predictions);
    EXPECT_EQ(comp.page, 0);
    EXPECT_EQ(comp.tailSentence, "");
    EXPECT_EQ(comp.result, want.result);
    EXPECT_EQ(comp.resultKey, "");
    EXPECT_FALSE(comp.resultDone);
    EXPECT_EQ(comp.status, "");
    EXPECT_TRUE(comp.isError);
    EXPECT_FALSE(comp.pendingCommit);
    EXPECT_EQ(comp.streamKey, "");
}

} // namespace
} // namespace tavrin::ime
