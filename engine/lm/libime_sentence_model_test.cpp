/*
 * Tests opening libime's model and scoring with it, first through the failure paths and then,
 * where the model is installed, with real words and a whole engine sentence.
 */
#include "engine/lm/libime_sentence_model.h"

#include <gtest/gtest.h>

#include "engine/pinyin_engine.h"
#include "engine/testing/engine_fixture.h"

namespace tavrin::engine {
namespace {

TEST(LibimeModel, AMissingFileSaysWhichPackageIsMissing) {
    std::string error;
    EXPECT_EQ(openLibimeModel("/nonexistent/zh_CN.lm", &error), nullptr);
    EXPECT_NE(error.find("libime-data-language-model"), std::string::npos) << error;
    // This path is meant to get past the file check and fail while loading, the other way to a
    // null result.
    EXPECT_EQ(openLibimeModel(TAVRIN_TESTDATA_DIR "/small.dict", &error), nullptr);
    EXPECT_FALSE(error.empty());
}

TEST(LibimeModel, WeighsWordsInContext) {
    // The default argument is the fixed path, so TAVRIN_SENTENCE_MODEL has no effect on this test.
    const auto model = openLibimeModel();
    if (!model) {
        GTEST_SKIP() << "libime-data-language-model is not installed";
    }
    ASSERT_NE(model->index("中国"), SentenceModel::kUnknown);
    EXPECT_EQ(model->index("不是一个词啊啊"), SentenceModel::kUnknown);
    SentenceModel::State after{};
    SentenceModel::State ignored{};
    // Scoring 我们 from the start also fills the state that the next two comparisons continue from.
    // Scores are only compared with each other or with zero, so no exact value from the model data
    // is fixed here.
    const double start = model->score(model->begin(), model->index("我们"), "我们", after);
    EXPECT_LT(start, 0);
    // After 我们, 的 is likelier than 地; the states of different words differ.
    EXPECT_GT(model->score(after, model->index("的"), "的", ignored),
              model->score(after, model->index("地"), "地", ignored));
    EXPECT_NE(after, model->begin());
    EXPECT_LT(model->score(model->begin(), SentenceModel::kUnknown, "啊啊啊啊", ignored), start);

    // With the real model, the engine types what the frequency sentence gets wrong.
    const auto engine = testing::engineFrom("shi\t是\t100\nshi\t时\t60\nzai\t在\t100\n"
                                            "zai\t再\t50\nyun xing\t运行\t50\n");
    engine->setSentenceModel(model);
    // By frequency alone 是 (100) outranks 时 (60) for shi; the expected 时 depends on the model
    // weighing it after 运行.
    EXPECT_EQ(engine->sentence(engine->tokenize("zaiyunxingshi")), "在运行时");
}

} // namespace
} // namespace tavrin::engine
