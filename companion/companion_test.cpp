// The companion's core without a network: parsing, prompts' outputs, pacing, memory, the paths.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "companion/companion_config.h"
#include "companion/companion_service.h"
#include "companion/prompts.h"
#include "companion/sse_reader.h"
#include "companion/translation_memory.h"
#include "companion/user_vocabulary.h"

namespace tavrin::companion {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

TEST(SseReader, GivesTheSameEventsWhereverTheBytesAreCut) {
    const std::string stream = ": keep-alive\r\n"
                               "data: {\"a\":1}\r\n\r\n"
                               "event: message\n"
                               "data: first\n"
                               "data: second\n\n"
                               "data:[DONE]\r\r"
                               "data: unended";
    const std::vector<std::string> want = {"{\"a\":1}", "first\nsecond", "[DONE]", "unended"};
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        for (size_t step : {size_t{1}, size_t{3}, stream.size()}) {
            SseReader reader;
            std::vector<std::string> got = reader.feed(stream.substr(0, cut));
            for (size_t at = cut; at < stream.size(); at += step) {
                for (std::string& data : reader.feed(stream.substr(at, step))) {
                    got.push_back(std::move(data));
                }
            }
            for (std::string& data : reader.finish()) {
                got.push_back(std::move(data));
            }
            ASSERT_EQ(got, want) << "cut " << cut << " step " << step;
        }
    }
}

TEST(ChatStream, CollectsTheContentAndNoticesEndsAndErrors) {
    ChatStream chat;
    chat.take(R"({"choices":[{"delta":{"role":"assistant"}}]})");
    chat.take(R"({"choices":[{"delta":{"content":"При"}}]})");
    chat.take(R"({"choices":[{"delta":{"content":"вет"},"finish_reason":null}]})");
    EXPECT_EQ(chat.content, "Привет");
    EXPECT_FALSE(chat.finished);
    chat.take(R"({"choices":[],"usage":{"total_tokens":9}})");
    chat.take(R"({"choices":[{"delta":{},"finish_reason":"stop"}]})");
    EXPECT_TRUE(chat.finished);
    EXPECT_FALSE(chat.malformed);

    const std::pair<const char*, bool> kMalformed[] = {
        {"{not json", true}, {"[1,2]", true}, {R"({"choices":"x"})", true}, {"[DONE]", false}};
    for (const auto& [data, malformed] : kMalformed) {
        ChatStream other;
        other.take(data);
        EXPECT_EQ(other.malformed, malformed) << data;
    }
    ChatStream failing;
    failing.take(R"({"error":{"message":"model not found"}})");
    EXPECT_EQ(failing.error, "model not found");
}

TEST(CompanionConfig, ReadsEveryFieldAndKeepsDefaultsForWrongOnes) {
    const auto full = parseConfig(R"({"backend":"openai","url":"http://127.0.0.1:11434/v1/",
        "model":"qwen2.5:7b","api_key_env":"KEY","langs":["en","de","zh"],"timeout_s":5,
        "max_parallel":3,"memory_entries":10,"temperature":0.5})");
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->warnings.empty());
    EXPECT_EQ(full->config.backend, BackendKind::OpenAi);
    EXPECT_EQ(full->config.url, "http://127.0.0.1:11434/v1");
    EXPECT_EQ(full->config.apiKeyEnv, "KEY");
    ASSERT_EQ(full->config.langs.size(), 3u);
    EXPECT_EQ(full->config.langs[1], (Language{"de", "De", "德语", "German"}));
    EXPECT_EQ(full->config.timeoutSeconds, 5);

    struct Case {
        const char* text;
        const char* field;
    };

    const Case kWrong[] = {
        {R"({"backend":"gpt"})", "backend"},
        {R"({"url":"ftp://x"})", "url"},
        {R"({"model":7})", "model"},
        {R"({"timeout_s":0})", "timeout_s"},
        {R"({"timeout_s":"9"})", "timeout_s"},
        {R"({"langs":["ru"]})", "langs"},
        {R"({"langs":["zh","zh"]})", "langs"},
        {R"({"langs":["ru","EN!"]})", "langs"},
        {R"({"max_parallel":100})", "max_parallel"},
    };
    const CompanionConfig defaults;
    for (const Case& c : kWrong) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseConfig(c.text);
        ASSERT_TRUE(parsed);
        ASSERT_EQ(parsed->warnings.size(), 1u);
        EXPECT_NE(parsed->warnings[0].find(c.field), std::string::npos);
        EXPECT_EQ(parsed->config, defaults);
    }
    EXPECT_FALSE(parseConfig("[]"));
    EXPECT_FALSE(parseConfig("{"));
    ASSERT_TRUE(parseConfig(initialConfigText()));
    EXPECT_TRUE(parseConfig(initialConfigText())->warnings.empty());
}

TEST(UserVocabulary, ReadsTermsAndPhrasesAsTheInputMethodKeepsThem) {
    EXPECT_EQ(parseTerms("星河科技\r\n\n  # note\n  银河 \n星河科技\n\xff\xfe\n"),
              (std::vector<std::string>{"星河科技", "银河"}));
    EXPECT_EQ(parsePhrases("Di'Zhi\t地址：北京市\ndz\tfirst\ndz\tsecond\nno tab\n"
                           "x1\tdigit key\nempty\t \n"),
              (std::vector<Phrase>{{"dizhi", "地址：北京市"}, {"dz", "first"}}));
}

TEST(TranslationMemory, DropsTheLeastRecentlyUsedAndKeepsCommittedOnes) {
    TranslationMemory memory(2);
    memory.store("你好", "biz", "ru", "Привет");
    memory.store("谢谢", "biz", "ru", "Спасибо");
    memory.recordCommit("你好", "ru");
    memory.store("再见", "biz", "ru", "Пока");
    EXPECT_EQ(memory.find("你好", "biz", "ru"), "Привет");
    EXPECT_FALSE(memory.find("谢谢", "biz", "ru"));
    EXPECT_FALSE(memory.find("你好", "casual", "ru"));
    EXPECT_FALSE(memory.find("你好", "biz", "en"));
    EXPECT_EQ(memory.size(), 2u);
    TranslationMemory none(0);
    none.store("你好", "biz", "ru", "Привет");
    EXPECT_FALSE(none.find("你好", "biz", "ru"));
}

TEST(Prompts, CleanTranslationShowsOnlyTheTranslation) {
    const std::pair<const char*, const char*> kCases[] = {
        {"  Привет \n", "Привет"},
        {"\"Hello\"", "Hello"},
        {"«Привет»", "Привет"},
        {"\"a\" and \"b\"", "\"a\" and \"b\""},
        {"<think>let me see</think>\nHello", "Hello"},
        {"<think>still thinking", ""},
        {"Hel\x01lo\x1b[31m", "Hello[31m"},
        // Found by the fuzzer: a control character inside the tag hid it from the reasoning step.
        {"<thi\x01nk>plan", ""},
    };
    for (const auto& [raw, want] : kCases) {
        EXPECT_EQ(cleanTranslation(raw), want) << raw;
    }
    const Json messages =
        translationMessages({"你好世", "你好", "shi", "casual", languageFor("en")});
    EXPECT_NE(messages[0]["content"].get<std::string>().find("English (language code en)"),
              std::string::npos);
    EXPECT_NE(messages[0]["content"].get<std::string>().find("\"shi\""), std::string::npos);
    EXPECT_EQ(messages[1]["content"], "你好世");
}

TEST(Prompts, AReplyAnswerIsCheckedAndCleaned) {
    const auto fenced = replyAnswerFromModel(
        "```json\n{\"meaning\":\"问发货\",\"lang\":\"en\",\"replies\":[{\"en\":\"Tomorrow.\","
        "\"zh\":\"明天。\"},{\"en\":\"\"},\"x\",{\"fr\":\"Demain\"}]}\n```",
        "ru");
    ASSERT_TRUE(fenced);
    EXPECT_EQ(*fenced, (Json{{"meaning", "问发货"},
                             {"lang", "en"},
                             {"replies", {{{"en", "Tomorrow."}, {"zh", "明天。"}}}}}));
    const auto noLang = replyAnswerFromModel(R"({"replies":[{"ru":"Завтра"}]})", "ru");
    ASSERT_TRUE(noLang);
    EXPECT_EQ((*noLang)["lang"], "ru");
    for (const char* bad : {"no json here", "{\"replies\": []}", "{\"replies\": \"x\"}", "[1]",
                            "{\"lang\":\"en\",\"replies\":[{\"zh\":\"只有中文\"}]}"}) {
        EXPECT_FALSE(replyAnswerFromModel(bad, "ru")) << bad;
    }
}

TEST(Tokens, MatchOnlyWhenEqual) {
    EXPECT_TRUE(tokensMatch("abc", "abc"));
    EXPECT_FALSE(tokensMatch("abc", "abd"));
    EXPECT_FALSE(tokensMatch("abc", "ab"));
    EXPECT_FALSE(tokensMatch("abc", "abcd"));
    EXPECT_FALSE(tokensMatch("", ""));
}

/// A backend that plays timed partial translations.
class ScriptedBackend : public Backend {
public:
    struct Step {
        std::chrono::milliseconds after;
        std::string text;
    };

    std::map<std::string, std::vector<Step>> script; // by language
    std::map<std::string, std::string> errors;       // by language
    std::vector<std::string> asked;

    TranslationOutcome translate(const TranslationJob& job,
                                 const std::function<void(const std::string&)>& onPartial,
                                 Watch& watch) override {
        asked.push_back(job.target.code);
        if (errors.count(job.target.code) != 0) {
            return {{}, errors[job.target.code], false};
        }
        std::string text;
        for (const Step& step : script[job.target.code]) {
            const auto until = Clock::now() + step.after;
            while (Clock::now() < until) {
                if (!watch.keepGoing()) {
                    return {{}, {}, true};
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            text = step.text;
            onPartial(text);
        }
        return {text, {}, false};
    }

    nlohmann::json reply(const ReplyJob&, Watch&) override { return {{"error", "none"}}; }
};

class RecordingSink : public EventSink {
public:
    std::vector<Json> events;
    std::vector<Clock::time_point> times;
    size_t dropAfter = SIZE_MAX;

    bool send(const Json& event) override {
        events.push_back(event);
        times.push_back(Clock::now());
        return events.size() < dropAfter;
    }

    bool keepAlive() override { return connected(); }

    bool connected() override { return events.size() < dropAfter; }

    void whenGone(std::function<void()>) override {}
};

class Service : public ::testing::Test {
protected:
    CompanionService service() {
        setup_.replace(std::make_shared<const ActiveSetup>(
            ActiveSetup{config_, std::shared_ptr<Backend>(&backend_, [](Backend*) {})}));
        return CompanionService({setup_, vocabulary_, memory_, slots_, log_, stopping_}, "secret");
    }

    Json body(const std::string& draft) const {
        return {{"draft", draft}, {"target", "ru"}, {"tone", "biz"}};
    }

    CompanionConfig config_;
    ScriptedBackend backend_;
    SetupHolder setup_{nullptr};
    UserVocabulary vocabulary_{"", ""};
    TranslationMemory memory_{100};
    UpstreamSlots slots_{1};
    std::ostringstream logText_;
    CompanionLog log_{logText_, false};
    std::atomic<bool> stopping_{false};
};

TEST_F(Service, RefusesInTheOrderPathMethodTokenSizeJson) {
    struct Case {
        const char* method;
        const char* path;
        std::optional<std::string_view> token;
        std::string body;
        int status;
    };

    const Case kCases[] = {
        {"GET", "/ime/nope", std::nullopt, "x", 404},
        {"GET", "/ime/langs", std::nullopt, "x", 405},
        {"POST", "/ime/langs", std::nullopt, "{}", 401},
        {"POST", "/ime/langs", "secreT", "{}", 401},
        {"POST", "/ime/langs", "secret", std::string(kMaxBodyBytes + 1, ' '), 413},
        {"POST", "/ime/langs", "secret", "nope", 400},
        {"POST", "/ime/langs", "secret", "\"text\"", 400},
        {"POST", "/ime/commit", "secret", R"({"text":"你好"})", 400},
        {"POST", "/ime/reply", "secret", R"({"message":"hi","target":1})", 400},
        {"POST", "/ime/langs", "secret", "{}", 0},
        {"POST", "/ime/stream", "secret", R"({"draft":"你好","extra":[1]})", 0},
    };
    const CompanionService s = service();
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.body.substr(0, 40));
        const CheckedRequest checked = s.check(c.method, c.path, c.token, c.body);
        EXPECT_EQ(checked.refusal ? checked.refusal->status : 0, c.status);
    }
}

TEST_F(Service, PacesTheGrowingTranslationAndSendsTheWholeWithDone) {
    using std::chrono::milliseconds;
    std::vector<ScriptedBackend::Step> steps;
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += "слово ";
        steps.push_back({milliseconds(2), text});
    }
    backend_.script["ru"] = steps;
    backend_.script["en"] = {{milliseconds(0), "Hello"}};
    RecordingSink sink;
    service().stream(body("你好"), sink);

    ASSERT_GE(sink.events.size(), 3u);
    for (size_t i = 1; i + 2 < sink.events.size(); ++i) {
        EXPECT_GE(sink.times[i] - sink.times[i - 1], kEventInterval - milliseconds(1));
    }
    EXPECT_EQ(sink.events[sink.events.size() - 2], (Json{{"ru", text}, {"done", true}}));
    EXPECT_EQ(sink.events.back(), (Json{{"en", "Hello"}}));
    EXPECT_EQ(backend_.asked, (std::vector<std::string>{"ru", "en"}));
}

TEST_F(Service, AnErrorForTheTargetEndsTheStreamAndOneForAnotherLanguageIsSkipped) {
    backend_.errors["ru"] = "连不上翻译服务，请确认它在运行";
    RecordingSink failed;
    service().stream(body("你好"), failed);
    EXPECT_EQ(failed.events, (std::vector<Json>{{{"error", "连不上翻译服务，请确认它在运行"}}}));

    backend_.errors.clear();
    backend_.errors["en"] = "boom";
    backend_.script["ru"] = {{std::chrono::milliseconds(0), "Привет"}};
    RecordingSink partly;
    service().stream(body("你好"), partly);
    EXPECT_EQ(partly.events.back(), (Json{{"ru", "Привет"}, {"done", true}}));
}

TEST_F(Service, AClientThatLeavesStopsTheBackendAndNothingIsRemembered) {
    backend_.script["ru"] = {{std::chrono::milliseconds(0), "При"},
                             {std::chrono::milliseconds(500), "Привет"}};
    RecordingSink sink;
    sink.dropAfter = 1;
    const auto started = Clock::now();
    service().stream(body("你好"), sink);
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(450));
    EXPECT_EQ(sink.events.size(), 1u);
    EXPECT_FALSE(memory_.find("你好", "biz", "ru"));
}

TEST_F(Service, ABlankDraftIsDoneAtOnceAndARememberedOneSkipsTheBackend) {
    RecordingSink blank;
    service().stream(body(" \t"), blank);
    EXPECT_EQ(blank.events, (std::vector<Json>{{{"done", true}}}));
    memory_.store("你好", "biz", "ru", "Привет");
    RecordingSink remembered;
    service().stream(body("你好"), remembered);
    EXPECT_EQ(remembered.events, (std::vector<Json>{{{"ru", "Привет"}, {"done", true}}}));
    EXPECT_TRUE(backend_.asked.empty());
}

} // namespace
} // namespace tavrin::companion
