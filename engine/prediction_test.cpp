#include <gtest/gtest.h>

#include "engine/pinyin_engine.h"
#include "engine/testing/engine_fixture.h"

namespace tavrin::engine {
namespace {

using Strings = std::vector<std::string>;

const Strings kContinuations = {"的", "了", "吗", "是", "在", "和", "我们", "可以", "请"};

TEST(Predict, WorkedExamples) {
    const auto engine = testing::engineFrom("zhong guo ren\t中国人\t50\n"
                                            "zhong guo ren min\t中国人民\t40\n"
                                            "guo jia\t国家\t30\n");

    const struct {
        std::string after;
        int limit;
        Strings want;
    } kCases[] = {
        {"中国", 9, {"人", "人民", "的", "了", "吗", "是", "在", "和", "我们"}},
        {"我", 9, kContinuations},
        {"爱国", 9, kContinuations}, // the last character alone is never a tail
        {"中", 9, kContinuations},
        {"中国", 2, {"人", "人民"}},
        {"说中国", 3, {"人", "人民", "的"}},
        {"", 9, {}},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.after);
        EXPECT_EQ(engine->predict(c.after, c.limit), c.want);
    }
}

TEST(Predict, LongerTailsFirstAndRestsOfAtMostTwo) {
    const auto engine = testing::engineFrom("a\t中国人民银行\t50\n"
                                            "a\t人民币\t40\n"
                                            "a\t民主\t30\n"
                                            "a\t人民\t20\n");
    // Tail 中国人民 (4) gives 银行, 国人民 (3) nothing, 人民 (2) gives 币 (人民 itself is no
    // longer than the tail); after 中国 the rest 人民银行 has four characters.
    EXPECT_EQ(engine->predict("中国人民", 3), (Strings{"银行", "币", "的"}));
    EXPECT_EQ(engine->predict("中国", 1), (Strings{"的"}));
}

TEST(Predict, AContinuationFromTheDictionaryIsListedOnce) {
    const auto engine = testing::engineFrom("a\t我们的\t50\na\t我们是\t40\na\t好的\t5\n");
    EXPECT_EQ(engine->predict("我们"),
              (Strings{"的", "是", "了", "吗", "在", "和", "我们", "可以", "请"}));
}

TEST(Predict, LimitIsCheckedAfterEveryMatchingWord) {
    const auto engine = testing::engineFrom("a\t中国人民银行\t50\na\t中国人\t40\n");
    // The first matching word adds nothing yet already meets a limit of 0.
    EXPECT_EQ(engine->predict("中国", 0), Strings{});
    EXPECT_EQ(engine->predict("我", 0), Strings{});
}

TEST(Predict, UserTermsAreNeverPredicted) {
    const auto engine = testing::engineFrom("zhong\t中\t1\nguo\t国\t1\n");
    engine->addTerms({"中国国"});
    EXPECT_EQ(testing::words(engine->candidates(engine->tokenize("zhongguoguo"))).front(),
              "中国国");
    EXPECT_EQ(engine->predict("中国"), kContinuations);
}

TEST(Predict, EmptyWhenUnloaded) {
    PinyinEngine engine;
    EXPECT_TRUE(engine.predict("中国").empty());
}

} // namespace
} // namespace tavrin::engine
