// ostrel as the input method meets it: a real process on 127.0.0.1, a fake model server behind it.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/testing/test_home.h"
#include "companion/testing/ostrel_harness.h"

namespace tavrin::companion {
namespace {

using Json = nlohmann::json;
using namespace testing;

class Ostrel : public ::testing::Test {
protected:
    Json config(const std::string& model, int timeout = 30) const {
        return {{"backend", "openai"},
                {"url", model_.url() + "/v1"},
                {"model", model},
                {"timeout_s", timeout}};
    }

    static Json streamBody(const std::string& draft, const std::string& target = "ru") {
        return {{"confirmed", ""},
                {"pinyin", ""},
                {"draft", draft},
                {"target", target},
                {"tone", "biz"}};
    }

    std::size_t upstreamRequests() const { return model_.log().size(); }

    /// A first answer teaches Ostrel how the model's answers begin; until then it holds back
    /// what may be reasoning, so tests of a growing translation send one first.
    static void warmUp(const OstrelProcess& ostrel) {
        ostrel.call("/ime/stream", streamBody("预热"));
    }

    tavrin::testing::TestHome home_;
    FakeModelServer model_;
};

TEST_F(Ostrel, WritesAPrivateBridgeFileAndRemovesItOnACleanStop) {
    OstrelProcess ostrel(config("fixture"));

    struct stat file {};

    struct stat folder {};

    ASSERT_EQ(::stat(bridgePath().c_str(), &file), 0);
    ASSERT_EQ(::stat(std::filesystem::path(bridgePath()).parent_path().c_str(), &folder), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(ostrel.bridge().token.size(), 64u);
    EXPECT_EQ(ostrel.call("/ime/langs", Json::object()).status, 200);

    EXPECT_EQ(ostrel.stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(bridgePath()));
}

TEST_F(Ostrel, ASecondInstanceSaysSoAndLeavesTheFirstOneServing) {
    OstrelProcess first(config("fixture"));
    OstrelProcess second(config("fixture"), {}, false);
    EXPECT_EQ(second.wait(5), 1);
    EXPECT_NE(second.log().find("already"), std::string::npos);
    const auto file = bridge::readBridgeFile(bridgePath());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->token, first.bridge().token);
    EXPECT_EQ(first.call("/ime/langs", Json::object()).status, 200);
}

TEST_F(Ostrel, AStaleBridgeFileIsReplacedAndNotRemovedWhenAnotherOwnsIt) {
    home_.writeBridgeFile(R"({"port": 9, "token": "old"})");
    OstrelProcess ostrel(config("fixture"));
    EXPECT_NE(ostrel.bridge().token, "old");
    // Another companion took the file over: stopping must leave it.
    home_.writeBridgeFile(R"({"port": 10, "token": "newer"})");
    ostrel.stop();
    ASSERT_TRUE(std::filesystem::exists(bridgePath()));
}

TEST_F(Ostrel, RefusesBadRequestsWithoutCallingTheModelAndKeepsServing) {
    OstrelProcess ostrel(config("fixture"));
    const int port = ostrel.bridge().port;
    const std::string token = ostrel.bridge().token;
    const std::string stream = streamBody("你好").dump();

    struct Case {
        const char* name;
        std::string path;
        std::string body;
        std::string token;
        long status;
    };

    const Case kCases[] = {
        {"no token", "/ime/stream", stream, "", 401},
        {"wrong token", "/ime/stream", stream, token.substr(0, 63) + "x", 401},
        {"short token", "/ime/stream", stream, token.substr(0, 10), 401},
        {"over 64 KiB", "/ime/stream", std::string(70000, ' '), token, 413},
        {"not JSON", "/ime/stream", "{\"draft\":", token, 400},
        {"an array", "/ime/langs", "[]", token, 400},
        {"draft not a string", "/ime/stream", R"({"draft": 5})", token, 400},
        {"unknown path", "/ime/other", "{}", token, 404},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const HttpResult result = post(port, c.path, c.body, c.token);
        EXPECT_EQ(result.status, c.status);
        const Json body = Json::parse(result.body, nullptr, false);
        ASSERT_TRUE(body.is_object()) << result.body;
        EXPECT_TRUE(body["error"].is_string());
        EXPECT_EQ(result.body.back(), '\n');
    }
    EXPECT_EQ(upstreamRequests(), 0u);
    warmUp(ostrel);
    EXPECT_EQ(ostrel.call("/ime/stream", streamBody("你好")).lines().size(), 3u);
}

TEST_F(Ostrel, StreamsTheGrowingTranslationThenDoneThenTheOtherLanguages) {
    OstrelProcess ostrel(config("fixture"));
    warmUp(ostrel);
    const auto events = ostrel.call("/ime/stream", streamBody("你好世界")).lines();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), (Json{{"ru", "Привет,"}}));
    EXPECT_EQ(events[events.size() - 2], (Json{{"ru", "Привет, мир"}, {"done", true}}));
    EXPECT_EQ(events.back(), (Json{{"en", "Hello, world"}}));

    // The same text again comes from memory, every language at once, without the model.
    const std::size_t asked = upstreamRequests();
    EXPECT_EQ(ostrel.call("/ime/stream", streamBody("你好世界")).lines(),
              (std::vector<Json>{{{"ru", "Привет, мир"}, {"en", "Hello, world"}, {"done", true}}}));
    EXPECT_EQ(upstreamRequests(), asked);
}

TEST_F(Ostrel, TheModelsReadingOfThePinyinGoesOutAsZhAndIsWhatGetsTranslated) {
    OstrelProcess ostrel(config("fixture"));
    warmUp(ostrel);
    Json body = streamBody("我想买一见衣服");
    body["confirmed"] = "我想";
    body["pinyin"] = "mai'yi'jian'yi'fu";
    const auto events = ostrel.call("/ime/stream", body).lines();
    Json reading, done, english;
    for (const Json& event : events) {
        if (event.contains("zh")) {
            reading = event["zh"];
        }
        if (event.contains("done")) {
            done = event;
        }
        if (event.contains("en")) {
            english = event["en"];
        }
    }
    EXPECT_EQ(reading, "我想买一件衣服");
    EXPECT_EQ(done, (Json{{"ru", "Я хочу купить одежду"}, {"done", true}}));
    EXPECT_EQ(english, "I want to buy some clothes"); // the other languages translate it too
}

TEST_F(Ostrel, AClientThatLeavesAbortsTheUpstreamRequestAtOnce) {
    OstrelProcess ostrel(config("fixture-slow"));
    warmUp(ostrel);
    const DroppedStream dropped =
        streamAndDrop(ostrel.bridge().port, streamBody("你好").dump(), ostrel.bridge().token);
    ASSERT_EQ(dropped.events.size(), 1u);
    Json entry;
    for (int i = 0; i < 200 && !entry.contains("aborted_ns"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        entry = model_.log().back();
    }
    ASSERT_TRUE(entry.contains("aborted_ns")) << entry;
    const double ms =
        static_cast<double>(entry["aborted_ns"].get<int64_t>() - dropped.droppedNs) / 1e6;
    EXPECT_LT(ms, 100.0);
    RecordProperty("upstream_abort_ms", std::to_string(ms));
}

TEST_F(Ostrel, EachServerShapeEndsInTheTranslationOrInOneErrorThatSaysWhy) {
    struct Case {
        const char* model;
        /// The last event: the translation with "done", or the error.
        Json want;
    };

    const Json translated = {{"ru", "Привет"}, {"done", true}};
    const Case kCases[] = {
        {"llamacpp-template-think", translated},
        {"llamacpp-length", {{"error", "译文被截断：模型达到了长度上限"}}},
        {"llamacpp-error",
         {{"error", "翻译服务出错：the request exceeds the available context size"}}},
        {"llamacpp-loading", {{"error", "翻译服务暂时不可用（HTTP 503）：Loading model"}}},
        {"ollama-midstream", {{"error", "译文不完整：翻译服务没有说完就结束了"}}},
        {"ollama-missing",
         {{"error", "翻译服务找不到所配置的模型或地址（HTTP 404）：model \"qwen2.5:7b\" not "
                    "found, try pulling it first"}}},
        {"vllm-cut", {{"error", "译文不完整：翻译服务没有说完就结束了"}}},
        {"vllm-context",
         {{"error",
           "翻译服务拒绝了请求（HTTP 400）：This model's maximum context length is 4096 tokens."}}},
        {"proxy-unauthorized",
         {{"error", "翻译服务拒绝访问（HTTP 401），请检查 API 密钥：Unauthorized"}}},
        {"proxy-ratelimit",
         {{"error", "翻译服务限流（HTTP 429），请 20 秒后再试：Rate limit reached"}}},
        {"reset", {{"error", "翻译服务 " + model_.url() + "/v1 中途断开了连接"}}},
        {"fixture-error", {{"error", "翻译服务出错（HTTP 500）：model exploded"}}},
        {"fixture-garbage", {{"error", "翻译服务的回答无法解析"}}},
        {"fixture-endless", {{"error", "译文太长，超出了上限"}}},
        {"fixture-hang", {{"error", "翻译服务没有响应（超时）"}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.model);
        OstrelProcess ostrel(config(c.model, 1));
        const auto events = ostrel.call("/ime/stream", streamBody("你好")).lines();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().contains("error") ? events.back() : events[events.size() - 2],
                  c.want);
        for (const Json& event : events) {
            // No reasoning, no half tag, no partial text taken as whole, nothing huge.
            const std::string text = event.dump();
            EXPECT_EQ(text.find("think"), std::string::npos) << text;
            EXPECT_EQ(text.find("<"), std::string::npos) << text;
            EXPECT_LT(text.size(), 10000u);
            EXPECT_TRUE(!event.contains("done") || event == translated) << text;
        }
        // Nothing partial is remembered: asked again, the server is asked again.
        const std::size_t asked = upstreamRequests();
        ostrel.call("/ime/stream", streamBody("你好"));
        EXPECT_EQ(upstreamRequests() > asked, !c.want.contains("done"));
    }
}

TEST_F(Ostrel, LibreTranslateFailuresSayWhyToo) {
    Json config = {{"backend", "libretranslate"}, {"url", model_.url()}, {"source_lang", "zz"}};
    OstrelProcess refused(config);
    EXPECT_EQ(
        refused.call("/ime/stream", streamBody("你好")).lines(),
        (std::vector<Json>{{{"error", "翻译服务拒绝了请求（HTTP 400）：zz is not supported"}}}));
    refused.stop();
    config.erase("source_lang");
    OstrelProcess longOne(config);
    EXPECT_EQ(longOne.call("/ime/stream", streamBody("长文")).lines(),
              (std::vector<Json>{{{"error", "译文太长，超出了上限"}}}));
}

TEST_F(Ostrel, LocalServersAreAskedNotToThink) {
    OstrelProcess ostrel(config("fixture"));
    ostrel.call("/ime/stream", streamBody("你好"));
    EXPECT_TRUE(model_.log().back()["no_think"].get<bool>());
}

TEST_F(Ostrel, AReasoningBlockNeverReachesThePanel) {
    OstrelProcess ostrel(config("fixture-think"));
    for (const Json& event : ostrel.call("/ime/stream", streamBody("你好")).lines()) {
        EXPECT_EQ(event.dump().find("think"), std::string::npos) << event;
    }
}

TEST_F(Ostrel, RepliesComeFromTheChatModelAndAreChecked) {
    {
        OstrelProcess ostrel(config("fixture"));
        const Json reply = Json::parse(
            ostrel.call("/ime/reply", {{"message", "When do you ship?"}, {"target", "ru"}}).body);
        EXPECT_EQ(reply["lang"], "en");
        ASSERT_EQ(reply["replies"].size(), 3u);
        EXPECT_EQ(reply["replies"][0], (Json{{"en", "Thank you, we will ship tomorrow."},
                                             {"zh", "谢谢，我们明天发货。"}}));
    }
    OstrelProcess bad(config("fixture-badreply"));
    EXPECT_EQ(Json::parse(bad.call("/ime/reply", {{"message", "hi"}}).body),
              (Json{{"error", "模型没有给出可用的回复，请重试"}}));
}

TEST_F(Ostrel, LibreTranslateAnswersInOneEventAndRefusesReplies) {
    OstrelProcess ostrel(Json{{"backend", "libretranslate"}, {"url", model_.url()}});
    const auto events = ostrel.call("/ime/stream", streamBody("你好", "en")).lines();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (Json{{"en", "Hello"}, {"done", true}}));
    EXPECT_EQ(events[1], (Json{{"ru", "Привет"}}));
    EXPECT_TRUE(Json::parse(ostrel.call("/ime/reply", {{"message", "hi"}}).body).contains("error"));
}

TEST_F(Ostrel, TermsAndPhrasesComeFromTheUsersFilesAndFollowTheirChanges) {
    std::filesystem::create_directories(configFolder());
    std::ofstream(configFolder() + "/terms.txt") << "# my trade\n星河科技\n\n星河科技\n";
    std::ofstream(configFolder() + "/phrases.tsv") << "dz\t地址：北京市\nbad key\tx\n";
    OstrelProcess ostrel(config("fixture"));
    EXPECT_EQ(
        Json::parse(ostrel.call("/ime/terms", Json::object()).body),
        (Json{{"terms", {"星河科技"}}, {"phrases", {{{"key", "dz"}, {"text", "地址：北京市"}}}}}));
    std::ofstream(configFolder() + "/terms.txt") << "星河科技\n银河\n";
    EXPECT_EQ(Json::parse(ostrel.call("/ime/terms", Json::object()).body)["terms"],
              (Json{"星河科技", "银河"}));
}

TEST_F(Ostrel, NeitherTheTokenNorTheApiKeyReachesTheLog) {
    const std::string key = "sk-test-5f1c9a7e0b2d4";
    home_.setEnv("OSTREL_TEST_KEY", key);
    Json withKey = config("fixture");
    withKey["api_key_env"] = "OSTREL_TEST_KEY";
    OstrelProcess ostrel(withKey, {"--verbose"});
    ostrel.call("/ime/stream", streamBody("你好"));
    ostrel.call("/ime/reply", {{"message", "hi"}});
    post(ostrel.bridge().port, "/ime/langs", "{}", "wrong");
    EXPECT_TRUE(model_.log()[0]["auth"].get<bool>());
    const std::string token = ostrel.bridge().token;
    ostrel.stop();
    const std::string log = ostrel.log();
    EXPECT_NE(log.find("listening"), std::string::npos);
    EXPECT_EQ(log.find(token), std::string::npos);
    EXPECT_EQ(log.find(key), std::string::npos);
}

TEST_F(Ostrel, TheUsersTextStaysOutOfTheLogUnlessVerbose) {
    OstrelProcess ostrel(config("fixture"));
    ostrel.call("/ime/stream", streamBody("你好世界"));
    ostrel.stop();
    EXPECT_EQ(ostrel.log().find("你好世界"), std::string::npos);
    EXPECT_EQ(ostrel.log().find("Привет"), std::string::npos);
}

TEST_F(Ostrel, InitWritesAStartingConfigurationOnceAndCheckTriesIt) {
    OstrelProcess init(Json(), {"--init"}, false);
    EXPECT_EQ(init.wait(5), 0);
    std::ifstream in(configFolder() + "/ostrel.json");
    const Json written = Json::parse(in);
    EXPECT_EQ(written["backend"], "openai");
    EXPECT_EQ(written["langs"], (Json{"ru", "en", "zh"}));

    Json pointed = written;
    pointed["url"] = model_.url() + "/v1";
    pointed["model"] = "fixture";
    std::ofstream(configFolder() + "/ostrel.json") << pointed.dump();
    OstrelProcess check(Json(), {"--check"}, false);
    EXPECT_EQ(check.wait(10), 0);
    EXPECT_NE(check.log().find("ok   ru"), std::string::npos) << check.log();
}

} // namespace
} // namespace tavrin::companion
