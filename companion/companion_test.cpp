// The companion's core without a network: parsing, prompts' outputs, pacing, memory, the paths.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "companion/companion_config.h"
#include "companion/companion_service.h"
#include "companion/hotkey_spec.h"
#include "companion/prompts.h"
#include "companion/sse_reader.h"
#include "companion/translation_memory.h"
#include "companion/user_vocabulary.h"

namespace tavrin::companion {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

TEST(SseReader, GivesTheSameEventsWhereverTheBytesAreCut) {
    // llama.cpp reports a failure in the middle of an answer as an "error:" field line; some
    // servers write a bare JSON object line.
    const std::string stream = ": keep-alive\r\n"
                               "data: {\"a\":1}\r\n\r\n"
                               "event: message\n"
                               "data: first\n"
                               "data: second\n\n"
                               "error: {\"error\":{\"message\":\"boom\"}}\n\n"
                               "{\"error\":\"bare\"}\n"
                               "data:[DONE]\r\r"
                               "data: unended";
    const std::vector<SseEvent> want = {{"", "{\"a\":1}"},
                                        {"message", "first\nsecond"},
                                        {"error", "{\"error\":{\"message\":\"boom\"}}"},
                                        {"", "{\"error\":\"bare\"}"},
                                        {"", "[DONE]"},
                                        {"", "unended"}};
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        for (std::size_t step : {std::size_t{1}, std::size_t{3}, stream.size()}) {
            SseReader reader;
            std::vector<SseEvent> got = reader.feed(stream.substr(0, cut));
            for (std::size_t at = cut; at < stream.size(); at += step) {
                for (SseEvent& event : reader.feed(stream.substr(at, step))) {
                    got.push_back(std::move(event));
                }
            }
            for (SseEvent& event : reader.finish()) {
                got.push_back(std::move(event));
            }
            ASSERT_EQ(got, want) << "cut " << cut << " step " << step;
        }
    }
}

// Keeps two facts apart: `ended` says nothing more will come, `complete` says the text may be
// taken as the whole answer. A cut-off answer can be ended without being complete.
TEST(ChatStream, OnlyANaturalStopCompletesTheAnswer) {
    struct Case {
        const char* name;
        std::vector<SseEvent> events;
        bool ended;
        bool complete;
        const char* content;
        const char* error;
    };

    const SseEvent role{"", R"({"choices":[{"delta":{"role":"assistant","content":""}}]})"};
    const SseEvent pri{"", R"({"choices":[{"delta":{"content":"При"},"finish_reason":null}]})"};
    const SseEvent vet{"", R"({"choices":[{"delta":{"content":"вет"}}]})"};
    // A chunk with an empty "choices" array arrives after the stop and must neither count as
    // malformed nor undo the completion.
    const SseEvent usage{"", R"({"choices":[],"usage":{"total_tokens":9}})"};
    const SseEvent done{"", "[DONE]"};
    auto finish = [](const char* reason) {
        return SseEvent{"", std::string(R"({"choices":[{"delta":{},"finish_reason":")") + reason +
                                "\"}]}"};
    };
    // After "length" or an error the later [DONE] does not make the answer complete, though [DONE]
    // with no reason given does. The text received before the failure stays in `content`.
    const Case kCases[] = {
        {"stop", {role, pri, vet, finish("stop"), usage, done}, true, true, "Привет", ""},
        {"done without a reason", {pri, vet, done}, true, true, "Привет", ""},
        {"length", {pri, finish("length"), done}, true, false, "При", ""},
        {"a filter", {pri, finish("content_filter")}, true, false, "При", ""},
        {"no end", {role, pri}, false, false, "При", ""},
        {"llama.cpp error line",
         {pri, {"error", R"({"error":{"code":500,"message":"context full"}})"}, done},
         true,
         false,
         "При",
         "context full"},
        {"error object",
         {{"", R"({"error":"model 'x' not found, try pulling it first"})"}},
         true,
         false,
         "",
         "model 'x' not found, try pulling it first"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ChatStream chat;
        for (const SseEvent& event : c.events) {
            chat.take(event);
        }
        EXPECT_EQ(chat.ended(), c.ended);
        EXPECT_EQ(chat.complete(), c.complete);
        EXPECT_EQ(chat.content, c.content);
        EXPECT_EQ(chat.error, c.error);
        // A reported error is still well-formed data, so `malformed` stays false even in the two
        // error cases.
        EXPECT_FALSE(chat.malformed);
    }
    ChatStream reasoning;
    reasoning.take({"", R"({"choices":[{"delta":{"reasoning_content":"hmm"}}]})"});
    EXPECT_TRUE(reasoning.sawReasoning);
    // Covers three levels of wrong input: text that is not JSON, JSON that is not an object, and
    // an object whose "choices" is not an array.
    for (const char* data : {"{not json", "[1,2]", R"({"choices":"x"})"}) {
        ChatStream other;
        other.take({"", data});
        EXPECT_TRUE(other.malformed) << data;
    }
}

// Error bodies differ between servers, so the message is looked for in several shapes. An HTML
// page yields nothing, the escape character is removed while its printable rest "[31m" stays, and
// 1000 letters are cut to 240 plus an ellipsis.
TEST(ServerMessage, TakesTheServersWordsFromEachShapeCleanedAndBounded) {
    const std::pair<std::string, std::string> kCases[] = {
        {R"({"error":{"message":"model \"qwen2.5:7b\" not found, try pulling it first"}})",
         "model \"qwen2.5:7b\" not found, try pulling it first"},
        {R"({"error":{"code":503,"message":"Loading model","type":"unavailable_error"}})",
         "Loading model"},
        {R"({"error":"zh is not supported"})", "zh is not supported"},
        {R"({"object":"error","message":"The model `x` does not exist.","code":404})",
         "The model `x` does not exist."},
        {R"({"detail":[{"msg":"field required"}]})", "field required"},
        {"Bad Gateway", "Bad Gateway"},
        {"<html><body>502</body></html>", ""},
        {"{\"error\":\"red\\u001b[31m\"}", "red[31m"},
        {"{\"error\":\"" + std::string(1000, 'x') + "\"}", std::string(240, 'x') + "…"},
    };
    for (const auto& [body, want] : kCases) {
        EXPECT_EQ(serverMessageOf(body), want) << body;
    }
}

TEST(CompanionConfig, ReadsEveryFieldAndKeepsDefaultsForWrongOnes) {
    const auto full = parseConfig(R"({"backend":"openai","url":"http://127.0.0.1:11434/v1/",
        "model":"qwen2.5:7b","api_key_env":"KEY","langs":["en","de","zh"],"timeout_s":5,
        "max_parallel":3,"memory_entries":10,"temperature":0.5})");
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->warnings.empty());
    EXPECT_EQ(full->config.backend, BackendKind::OpenAi);
    // The slash at the end of the configured address is dropped.
    EXPECT_EQ(full->config.url, "http://127.0.0.1:11434/v1");
    EXPECT_EQ(full->config.apiKeyEnv, "KEY");
    ASSERT_EQ(full->config.langs.size(), 3u);
    // The file gives only the code "de"; the label and both names are filled in from it.
    EXPECT_EQ(full->config.langs[1], (Language{"de", "De", "德语", "German"}));
    EXPECT_EQ(full->config.timeoutSeconds, 5);

    struct Case {
        const char* text;
        const char* field;
    };

    // Each text has one bad value and must give exactly one warning that names the field. For
    // "langs" one bad entry rejects the whole list: ["ru","EN!"] does not keep "ru".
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
        {R"({"tone":"polite"})", "tone"},
        {R"({"tone":""})", "tone"},
        {R"({"watch_selection":"yes"})", "watch_selection"},
        {R"({"hotkeys":["Ctrl+Alt+E"]})", "hotkeys"},
        {R"({"hotkeys":{"translate":7}})", "hotkeys.translate"},
    };
    const CompanionConfig defaults;
    for (const Case& c : kWrong) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseConfig(c.text);
        ASSERT_TRUE(parsed);
        ASSERT_EQ(parsed->warnings.size(), 1u);
        EXPECT_NE(parsed->warnings[0].find(c.field), std::string::npos);
        // Comparing the whole configuration also shows that a bad value has not changed some other
        // field.
        EXPECT_EQ(parsed->config, defaults);
    }
    // Text that is not a JSON object gives no configuration at all, unlike a wrong field, which
    // costs only that field.
    EXPECT_FALSE(parseConfig("[]"));
    EXPECT_FALSE(parseConfig("{"));
    ASSERT_TRUE(parseConfig(initialConfigText()));
    // The initial text must parse without a warning and keep the default hotkeys, so a change to
    // the parser or the defaults has to be matched there.
    EXPECT_TRUE(parseConfig(initialConfigText())->warnings.empty());
    EXPECT_EQ(parseConfig(initialConfigText())->config.hotkeys, defaults.hotkeys);

    const auto desktop = parseConfig(R"({"tone":"casual","watch_selection":true})");
    ASSERT_TRUE(desktop);
    EXPECT_TRUE(desktop->warnings.empty());
    EXPECT_EQ(desktop->config.tone, "casual");
    EXPECT_TRUE(desktop->config.watchSelection);
    // The desktop's register defaults to the input method's.
    EXPECT_EQ(defaults.tone, "biz");
    EXPECT_FALSE(defaults.watchSelection);
}

TEST(CompanionConfig, HotkeysOverrideOnlyTheActionsNamedAndNeverShareAKey) {
    const auto defaults = CompanionConfig().hotkeys;
    ASSERT_EQ(defaults.at("translate"), "Ctrl+Alt+E");
    // Every default must name a known action and be either empty, meaning no hotkey, or a
    // combination the hotkey parser accepts.
    for (const auto& [action, combination] : defaultHotkeys()) {
        SCOPED_TRACE(action);
        EXPECT_TRUE(isHotkeyAction(action));
        EXPECT_TRUE(combination.empty() || hotkeySpecFor(action, combination).problem.empty());
    }
    EXPECT_TRUE(isHotkeyAction("screen"));
    EXPECT_FALSE(isHotkeyAction("ocr"));

    const auto some = parseConfig(
        R"({"hotkeys":{"reply":"ctrl + shift + alt + f2","show":"","screen":"Super+F9"}})");
    ASSERT_TRUE(some);
    EXPECT_TRUE(some->warnings.empty());
    auto want = defaults;
    // The combination is kept as the user spelled it, not normalised, and an empty string switches
    // an action off without a warning.
    want["reply"] = "ctrl + shift + alt + f2";
    want["show"] = "";
    want["screen"] = "Super+F9";
    EXPECT_EQ(some->config.hotkeys, want);

    // `fields` are the settings reported as ignored, `inWarning` holds pieces the single warning
    // must contain, and `changed` lists only what differs from the default hotkeys.
    struct Case {
        const char* hotkeys;
        std::vector<std::string> fields;
        std::vector<std::string> inWarning;
        std::map<std::string, std::string> changed;
    };

    // Combinations are compared by the key they mean: "alt+CTRL+e" equals the default "Ctrl+Alt+E"
    // of "translate", so "reply" gets it and "translate" becomes empty. An explicit choice thus
    // wins over a default, and the warning is filed under the action that lost its key.
    const Case kCases[] = {
        {R"({"tarnslate":"Ctrl+Alt+T"})", {"hotkeys.tarnslate"}, {"tarnslate", "\"reply\""}, {}},
        {R"({"reply":"Ctrl+Alt+Ё"})", {"hotkeys.reply"}, {"no key is called \"Ё\""}, {}},
        {R"({"reply":"Shift+R"})", {"hotkeys.reply"}, {"needs Ctrl, Alt or Super"}, {}},
        // A default whose key the file gives to another action, however spelled, is turned off.
        {R"({"reply":"alt+CTRL+e"})",
         {"hotkeys.translate"},
         {"\"reply\""},
         {{"reply", "alt+CTRL+e"}, {"translate", ""}}},
        {R"({"translate":"Ctrl+Alt+Q"})",
         {"hotkeys.reply"},
         {"\"Ctrl+Alt+Q\" is already the hotkey of \"translate\""},
         {{"translate", "Ctrl+Alt+Q"}, {"reply", ""}}},
        // Two actions given one key: the later one falls back to its default.
        {R"({"show":"Ctrl+Alt+F9","settings":"Ctrl+Alt+F9"})",
         {"hotkeys.settings"},
         {"\"show\""},
         {{"show", "Ctrl+Alt+F9"}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.hotkeys);
        const auto parsed = parseConfig(std::string(R"({"hotkeys":)") + c.hotkeys + "}");
        ASSERT_TRUE(parsed);
        std::vector<std::string> fields;
        for (const ConfigWarning& warning : parsed->ignored) {
            fields.push_back(warning.field);
        }
        EXPECT_EQ(fields, c.fields);
        ASSERT_EQ(parsed->warnings.size(), 1u);
        for (const std::string& part : c.inWarning) {
            EXPECT_NE(parsed->warnings[0].find(part), std::string::npos) << parsed->warnings[0];
        }
        // Starting from the defaults makes the comparison cover the untouched actions too.
        auto expected = defaults;
        for (const auto& [action, combination] : c.changed) {
            expected[action] = combination;
        }
        EXPECT_EQ(parsed->config.hotkeys, expected);
    }
}

TEST(UserVocabulary, ReadsTermsAndPhrasesAsTheInputMethodKeepsThem) {
    // Spaces around a term are trimmed, then blank lines, "#" lines, repeats and the line that is
    // not valid UTF-8 are dropped, while the order of first appearance stays.
    EXPECT_EQ(parseTerms("星河科技\r\n\n  # note\n  银河 \n星河科技\n\xff\xfe\n"),
              (std::vector<std::string>{"星河科技", "银河"}));
    // Keys are lowercased and lose their apostrophes, so "Di'Zhi" becomes "dizhi". The first
    // phrase for a key wins, and a line without a tab, with a digit in its key or with a blank
    // phrase is skipped.
    EXPECT_EQ(parsePhrases("Di'Zhi\t地址：北京市\ndz\tfirst\ndz\tsecond\nno tab\n"
                           "x1\tdigit key\nempty\t \n"),
              (std::vector<Phrase>{{"dizhi", "地址：北京市"}, {"dz", "first"}}));
}

TEST(TranslationMemory, DropsTheLeastRecentlyUsedAndKeepsCommittedOnes) {
    TranslationMemory memory(2);
    memory.store("你好", "biz", "ru", "Привет");
    memory.store("谢谢", "biz", "ru", "Спасибо");
    // Without this commit "你好" would be the oldest of three entries in a memory for two and would
    // be dropped; with it "谢谢" goes instead. The commit names no tone, only the text and the
    // language.
    memory.recordCommit("你好", "ru");
    memory.store("再见", "biz", "ru", "Пока");
    EXPECT_EQ(memory.find("你好", "biz", "ru"), "Привет");
    EXPECT_FALSE(memory.find("谢谢", "biz", "ru"));
    // Text, tone and language together form the key, so a translation for one tone or language is
    // not offered for another.
    EXPECT_FALSE(memory.find("你好", "casual", "ru"));
    EXPECT_FALSE(memory.find("你好", "biz", "en"));
    EXPECT_EQ(memory.size(), 2u);
    // Bounded in bytes too: a few long translations push the oldest out, one over the bound
    // is not kept at all.
    TranslationMemory small(100, 64);
    // Two translations of 40 bytes exceed the bound of 64, so storing "b" pushes out "a" although
    // the count limit of 100 is far away.
    small.store("a", "biz", "ru", std::string(40, 'x'));
    small.store("b", "biz", "ru", std::string(40, 'y'));
    EXPECT_FALSE(small.find("a", "biz", "ru"));
    EXPECT_TRUE(small.find("b", "biz", "ru"));
    small.store("c", "biz", "ru", std::string(100, 'z'));
    EXPECT_FALSE(small.find("c", "biz", "ru"));
    EXPECT_LE(small.bytes(), 64u);
    // A capacity of zero turns the memory off: storing is allowed and keeps nothing.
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
        // The chat template opened the block: the model's text begins inside it.
        {"Okay, the user wants Russian.\n</think>\n\nПривет", "Привет"},
        {"plan</think>A<think>more</think>B", "AB"},
    };
    // Quotes are removed only when one pair encloses the whole text, which is why "a" and "b"
    // keeps its quotes. Reasoning is removed wherever it stands, and a block that never closes
    // hides everything after its tag.
    for (const auto& [raw, want] : kCases) {
        EXPECT_EQ(cleanTranslation(raw), want) << raw;
    }

    // `mayBeginInReasoning` says the text may start inside a reasoning block whose opening tag
    // never appeared. Nothing is shown then until the closing tag arrives.
    struct Partial {
        const char* raw;
        bool mayBeginInReasoning;
        const char* shown;
    };

    // A tail that could still grow into a tag is held back, so "Привет </th" shows "Привет" and
    // the user never sees half a tag. In "a < b" a space follows the sign, so it cannot be a tag
    // and stays.
    const Partial kPartials[] = {
        {"Okay, the user", true, ""},
        {"Okay.</think>\n\nПри", true, "При"},
        {"Привет <", false, "Привет"},
        {"Привет </th", false, "Привет"},
        {"<th", false, ""},
        {"<think>plan", false, ""},
        {"a < b", false, "a < b"},
    };
    for (const Partial& p : kPartials) {
        EXPECT_EQ(partialTranslation(p.raw, p.mayBeginInReasoning), p.shown) << p.raw;
    }
    const Json messages =
        translationMessages({"你好世", "你好", "shi", "casual", languageFor("en"), ""});
    EXPECT_NE(messages[0]["content"].get<std::string>().find("English (language code en)"),
              std::string::npos);
    // The pinyin still being typed goes into the instructions, while the user message holds the
    // draft alone.
    EXPECT_NE(messages[0]["content"].get<std::string>().find("\"shi\""), std::string::npos);
    EXPECT_EQ(messages[1]["content"], "你好世");

    // A text the user reads: what it says, from its own language, never the seller's pinyin hint.
    TranslationJob reading{"Где мой заказ?", "", "", "biz", languageFor("zh"), "ru"};
    std::string system = translationMessages(reading)[0]["content"];
    EXPECT_NE(system.find("from Russian into Chinese (language code zh)"), std::string::npos);
    EXPECT_NE(system.find("Simplified"), std::string::npos);
    // With "auto" no source language is named, and the model is told to work it out from the text.
    reading.source = "auto";
    system = translationMessages(reading)[0]["content"];
    EXPECT_NE(system.find("from the language it is written in"), std::string::npos);
}

TEST(Prompts, AReplyAnswerIsCheckedAndCleaned) {
    // The code fence is stripped and one reply of four survives: the second has an empty text, the
    // third is not an object, and the fourth is in French while the answer's language is "en".
    const auto fenced = replyAnswerFromModel(
        "```json\n{\"meaning\":\"问发货\",\"lang\":\"en\",\"replies\":[{\"en\":\"Tomorrow.\","
        "\"zh\":\"明天。\"},{\"en\":\"\"},\"x\",{\"fr\":\"Demain\"}]}\n```",
        "ru");
    ASSERT_TRUE(fenced);
    EXPECT_EQ(*fenced, (Json{{"meaning", "问发货"},
                             {"lang", "en"},
                             {"replies", {{{"en", "Tomorrow."}, {"zh", "明天。"}}}}}));
    // When the model names no language, the second argument fills in.
    const auto noLang = replyAnswerFromModel(R"({"replies":[{"ru":"Завтра","zh":"明天"}]})", "ru");
    ASSERT_TRUE(noLang);
    EXPECT_EQ((*noLang)["lang"], "ru");
    // A reply needs both its own language and the Chinese reading, so one with only "zh" or only
    // "ru" does not count. An answer left with no usable reply is refused as a whole.
    for (const char* bad : {"no json here", "{\"replies\": []}", "{\"replies\": \"x\"}", "[1]",
                            "{\"lang\":\"en\",\"replies\":[{\"zh\":\"只有中文\"}]}",
                            "{\"replies\":[{\"ru\":\"Завтра\"}]}"}) {
        EXPECT_FALSE(replyAnswerFromModel(bad, "ru")) << bad;
    }
    // A named or upper-case language, markdown and direction marks, twelve replies.
    Json many = {{"lang", "Russian"}, {"replies", Json::array()}};
    for (int i = 0; i < 12; ++i) {
        // The key is the language's name instead of its code, and the texts carry bold marks, a
        // right-to-left override and a list number, all of which must be gone from the result.
        many["replies"].push_back(
            {{"Russian", "**Да**, \u202Eзавтра " + std::to_string(i)}, {"zh", "1. 是的"}});
    }
    const auto cleaned = replyAnswerFromModel(many.dump(), "en");
    ASSERT_TRUE(cleaned);
    // The model's own "Russian" becomes "ru" and takes precedence over the fallback "en".
    EXPECT_EQ((*cleaned)["lang"], "ru");
    ASSERT_EQ((*cleaned)["replies"].size(), kMaxReplies);
    EXPECT_EQ((*cleaned)["replies"][0], (Json{{"ru", "Да, завтра 0"}, {"zh", "是的"}}));
    const auto upper =
        replyAnswerFromModel(R"({"lang":"EN","replies":[{"EN":"Yes","zh":"是"}]})", "ru");
    ASSERT_TRUE(upper);
    // Upper-case codes are matched and written back in lower case, and a missing "meaning" becomes
    // an empty string, so the field is present in the answer.
    EXPECT_EQ(
        *upper,
        (Json{{"meaning", ""}, {"lang", "en"}, {"replies", {{{"en", "Yes"}, {"zh", "是"}}}}}));
}

// A given token that is a prefix of the expected one, or longer than it, is refused, and an empty
// expected token matches nothing, not even an empty one.
TEST(Tokens, MatchOnlyWhenEqual) {
    EXPECT_TRUE(tokensMatch("abc", "abc"));
    EXPECT_FALSE(tokensMatch("abc", "abd"));
    EXPECT_FALSE(tokensMatch("abc", "ab"));
    EXPECT_FALSE(tokensMatch("abc", "abcd"));
    EXPECT_FALSE(tokensMatch("", ""));
}

/// Time that moves only when a test moves it.
class VirtualClock : public MonotonicClock {
public:
    Clock::time_point now() const override { return now_.load(); }

    void advance(Clock::duration by) {
        Clock::time_point was = now_.load();
        while (!now_.compare_exchange_weak(was, was + by)) {
        }
    }

private:
    std::atomic<Clock::time_point> now_{Clock::time_point{} + std::chrono::hours(1)};
};

/// A backend that plays timed partial translations on the virtual clock, asking its watch every
/// virtual millisecond as a real one asks after every wait.
class ScriptedBackend : public Backend {
public:
    // `after` is the virtual wait before the step, and `text` is the whole translation so far, not
    // the piece added.
    struct Step {
        std::chrono::milliseconds after;
        std::string text;
    };

    explicit ScriptedBackend(VirtualClock& clock) : clock_(clock) {}

    std::map<std::string, std::vector<Step>> script; // by language
    std::map<std::string, std::string> errors;       // by language
    std::vector<std::string> asked;
    /// A language whose last step waits, in real time, until another language's answer has been
    /// given: requests that run side by side, put in the order a test needs.
    std::map<std::string, std::string> lastStepAfter;
    /// The model's reading of a draft, by draft; none: the backend cannot read.
    std::map<std::string, std::string> readings;
    /// A translation by the text translated, before the script by language.
    std::map<std::string, std::string> ofText;
    /// The next words, and after how long they come; none: the backend cannot suggest.
    std::optional<std::pair<std::chrono::milliseconds, std::vector<std::string>>> next;
    std::atomic<int> nextAsked = 0;

    TranslationOutcome translate(const TranslationJob& job,
                                 const std::function<void(const std::string&)>& onPartial,
                                 Watch& watch) override {
        std::vector<Step> steps;
        TranslationOutcome outcome;
        std::string waitFor;
        {
            std::lock_guard lock(mutex_); // the other languages ask from threads of their own
            asked.push_back(job.target.code);
            if (const auto error = errors.find(job.target.code); error != errors.end()) {
                outcome.result.failure = UpstreamFailure::ServerError;
                outcome.error = error->second;
                return outcome;
            }
            if (const auto text = ofText.find(job.draft); text != ofText.end()) {
                steps = {{std::chrono::milliseconds(1), text->second}};
            } else if (const auto found = script.find(job.target.code); found != script.end()) {
                steps = found->second;
            }
            if (const auto other = lastStepAfter.find(job.target.code);
                other != lastStepAfter.end()) {
                waitFor = other->second;
            }
        }
        for (const Step& step : steps) {
            while (!waitFor.empty() && &step == &steps.back() && !answered(waitFor)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (!watch.keepGoing()) {
                    outcome.result.failure = UpstreamFailure::Aborted;
                    return outcome;
                }
            }
            for (auto waited = std::chrono::milliseconds(0); waited < step.after;
                 waited += std::chrono::milliseconds(1)) {
                clock_.advance(std::chrono::milliseconds(1));
                if (!watch.keepGoing()) {
                    outcome.result.failure = UpstreamFailure::Aborted;
                    return outcome;
                }
            }
            outcome.text = step.text;
            onPartial(outcome.text);
        }
        std::lock_guard lock(mutex_);
        answered_.insert(job.target.code);
        return outcome;
    }

    nlohmann::json reply(const ReplyJob&, Watch&) override { return {{"error", "none"}}; }

    std::optional<std::vector<std::string>> nextWords(const std::string&, Watch& watch) override {
        ++nextAsked;
        if (!next) {
            return std::nullopt;
        }
        for (auto waited = std::chrono::milliseconds(0); waited < next->first;
             waited += std::chrono::milliseconds(1)) {
            clock_.advance(std::chrono::milliseconds(1));
            if (!watch.keepGoing()) {
                return std::nullopt;
            }
        }
        return next->second;
    }

    std::optional<TranslationOutcome> readComposition(const TranslationJob& job, Watch&) override {
        std::lock_guard lock(mutex_);
        const auto reading = readings.find(job.draft);
        if (reading == readings.end()) {
            return std::nullopt;
        }
        TranslationOutcome outcome;
        outcome.text = reading->second;
        return outcome;
    }

private:
    bool answered(const std::string& code) {
        std::lock_guard lock(mutex_);
        return answered_.count(code) != 0;
    }

    std::set<std::string> answered_;
    VirtualClock& clock_;
    std::mutex mutex_;
};

class RecordingSink : public EventSink {
public:
    explicit RecordingSink(const VirtualClock& clock) : clock_(clock) {}

    std::vector<Json> events;
    std::vector<Clock::time_point> times;
    std::size_t blankLines = 0;
    std::atomic<std::size_t> dropAfter = SIZE_MAX;
    std::function<void()> wake;
    std::atomic<bool> watched = false;

    bool send(const Json& event) override {
        events.push_back(event);
        times.push_back(clock_.now());
        // The event is recorded first, so with dropAfter 1 the first event is in the list although
        // send() already reports the client gone.
        return events.size() < dropAfter;
    }

    bool keepAlive() override {
        ++blankLines;
        return connected();
    }

    bool connected() override { return events.size() < dropAfter; }

    void whenGone(std::function<void()> call) override {
        wake = std::move(call);
        // Set after `wake` is stored, so a thread that reads true here may use `wake` without a
        // lock.
        watched = true;
    }

private:
    const VirtualClock& clock_;
};

// Holds everything a service refers to. The members are declared in dependency order: the clock
// before the backend that keeps a reference to it, the log text before the log.
class Service : public ::testing::Test {
protected:
    CompanionService service() {
        // The deleter does nothing because the fixture owns the backend. `config_` is copied here,
        // so a test must change it before calling service(), and the returned service must not
        // outlive the fixture.
        setup_.replace(std::make_shared<const ActiveSetup>(
            ActiveSetup{config_, std::shared_ptr<Backend>(&backend_, [](Backend*) {})}));
        return CompanionService({setup_, vocabulary_, memory_, slots_, log_, stopping_, &clock_},
                                "secret");
    }

    Json body(const std::string& draft) const {
        return {{"draft", draft}, {"target", "ru"}, {"tone", "biz"}};
    }

    CompanionConfig config_;
    VirtualClock clock_;
    ScriptedBackend backend_{clock_};
    SetupHolder setup_{nullptr};
    UserVocabulary vocabulary_{"", ""};
    TranslationMemory memory_{100};
    // With a single slot, one acquire() in a test is enough to make a stream wait.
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

    // Early rows break several rules at once, so the status shows which check comes first: the
    // first row has a wrong path, method, token and body and gets 404. Status 0 stands for no
    // refusal, and unknown fields such as "extra" are let through.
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
    RecordingSink sink(clock_);
    service().stream(body("你好"), sink);

    ASSERT_GE(sink.events.size(), 3u);
    EXPECT_EQ(sink.events[0], (Json{{"ru", "слово "}})); // the first words at once
    for (std::size_t i = 1; i + 2 < sink.events.size(); ++i) {
        EXPECT_GE(sink.times[i] - sink.times[i - 1], kEventInterval);
    }
    EXPECT_EQ(sink.events[sink.events.size() - 2], (Json{{"ru", text}, {"done", true}}));
    EXPECT_EQ(sink.events.back(), (Json{{"en", "Hello"}}));
    EXPECT_EQ(backend_.asked, (std::vector<std::string>{"ru", "en"}));
}

TEST_F(Service, WithSlotsToSpareTheOtherLanguagesComeBeforeTheTargetIsDone) {
    using std::chrono::milliseconds;
    UpstreamSlots two(2);
    setup_.replace(std::make_shared<const ActiveSetup>(
        ActiveSetup{config_, std::shared_ptr<Backend>(&backend_, [](Backend*) {})}));
    CompanionService service({setup_, vocabulary_, memory_, two, log_, stopping_, &clock_},
                             "secret");
    const std::vector<ScriptedBackend::Step> slow = {{milliseconds(5), "a"},
                                                     {milliseconds(5), "ab"}};
    backend_.script["ru"] = slow;
    backend_.script["en"] = {{milliseconds(0), "Hello"}};
    backend_.lastStepAfter["ru"] = "en";
    RecordingSink sink(clock_);
    service.stream(body("你好"), sink);

    const auto english = std::find_if(sink.events.begin(), sink.events.end(),
                                      [](const Json& e) { return e.contains("en"); });
    const auto done = std::find_if(sink.events.begin(), sink.events.end(),
                                   [](const Json& e) { return e.contains("done"); });
    ASSERT_NE(english, sink.events.end());
    ASSERT_NE(done, sink.events.end());
    EXPECT_LT(english - sink.events.begin(), done - sink.events.begin());
    EXPECT_EQ(*done, (Json{{"ru", slow.back().text}, {"done", true}}));
    EXPECT_EQ(sink.events.front(), (Json{{"ru", "a"}})); // the target asked first, answered first
    EXPECT_EQ(backend_.asked.front(), "ru");
}

TEST_F(Service, ThePinyinIsReadByTheModelAndAReadingThatDiffersIsWhatGetsTranslated) {
    struct Case {
        const char* name;
        std::string reading; // the model's answer
        std::optional<std::string> zh;
        std::string done; // the target's translation with "done"
    };

    const Case kCases[] = {
        {"a better reading", "我想买一件衣服", "我想买一件衣服", "Хочу купить одежду"},
        {"the draft itself", "我想买一见衣服", "我想买一见衣服", "Хочу купить одну одежду"},
        {"an implausible reading", "I want to buy clothes", std::nullopt,
         "Хочу купить одну одежду"},
    };
    backend_.ofText["我想买一见衣服"] = "Хочу купить одну одежду";
    backend_.ofText["我想买一件衣服"] = "Хочу купить одежду";
    config_.langs = {languageFor("ru"), languageFor("zh")};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        memory_.clear();
        backend_.readings["我想买一见衣服"] = c.reading;
        RecordingSink sink(clock_);
        Json request = body("我想买一见衣服");
        request["confirmed"] = "我想";
        request["pinyin"] = "mai'yi'jian'yi'fu";
        service().stream(request, sink);
        std::optional<std::string> zh;
        for (const Json& event : sink.events) {
            if (event.contains("zh")) {
                zh = event["zh"].get<std::string>();
            }
        }
        EXPECT_EQ(zh, c.zh);
        ASSERT_FALSE(sink.events.empty());
        EXPECT_EQ(sink.events.back(), (Json{{"ru", c.done}, {"done", true}}));
    }
}

TEST_F(Service, NextWordsComeFromASpareSlotAndOnlyInTime) {
    using std::chrono::milliseconds;

    struct Case {
        const char* name;
        int slots;
        milliseconds after;
        bool sent;
        int asked;
    };

    const Case kCases[] = {
        {"in time", 2, milliseconds(100), true, 1},
        {"too late for the panel", 2, milliseconds(900), false, 1},
        {"no slot beside the target's", 1, milliseconds(0), false, 0},
    };
    config_.langs = {languageFor("ru"), languageFor("zh")};
    backend_.script["ru"] = {{milliseconds(0), "Я хочу"}, {milliseconds(1), "Я хочу купить"}};
    backend_.lastStepAfter.clear();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        backend_.next = {c.after, {"衣服", "裤子"}};
        backend_.nextAsked = 0;
        memory_.clear();
        UpstreamSlots slots(c.slots);
        setup_.replace(std::make_shared<const ActiveSetup>(
            ActiveSetup{config_, std::shared_ptr<Backend>(&backend_, [](Backend*) {})}));
        CompanionService service({setup_, vocabulary_, memory_, slots, log_, stopping_, &clock_},
                                 "secret");
        RecordingSink sink(clock_);
        Json request = body("我想买");
        request["confirmed"] = "我想买";
        service.stream(request, sink);
        const bool sent = std::any_of(sink.events.begin(), sink.events.end(), [](const Json& e) {
            return e.value("next", Json()) == Json{"衣服", "裤子"};
        });
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(backend_.nextAsked.load(), c.asked);
    }
}

TEST_F(Service, ADesktopTranslationIntoChineseOffersTheOtherForeignLanguagesButNotTheSource) {
    backend_.script["zh"] = {{std::chrono::milliseconds(0), "我的订单在哪里？"}};
    backend_.script["en"] = {{std::chrono::milliseconds(0), "Where is my order?"}};
    RecordingSink sink(clock_);
    service().translate({"Где мой заказ?", "", "", "biz", languageFor("zh"), "ru"}, sink);

    // The three events are the first words, the complete Chinese text with "done", and English.
    // Russian is configured too but is the source, so it is not requested.
    ASSERT_EQ(sink.events.size(), 3u);
    EXPECT_EQ(sink.events[1], (Json{{"zh", "我的订单在哪里？"}, {"done", true}}));
    EXPECT_EQ(sink.events[2], (Json{{"en", "Where is my order?"}}));
    EXPECT_EQ(backend_.asked, (std::vector<std::string>{"zh", "en"}));
}

TEST_F(Service, AModelThatThinksLongerThanTheClientWaitsKeepsTheStreamAlive) {
    // The backend passes these 65 s as 65,000 virtual steps without really sleeping. Blank lines
    // fall at 5, 10 and so on up to 65 s, which makes thirteen.
    backend_.script["ru"] = {{std::chrono::seconds(65), "Привет"}};
    RecordingSink sink(clock_);
    service().stream(body("你好"), sink);
    // The input method gives up after 60 s of silence: a blank line every 5 s resets its timer.
    EXPECT_EQ(sink.blankLines, 13u);
    ASSERT_GE(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[1], (Json{{"ru", "Привет"}, {"done", true}}));
}

TEST_F(Service, AnErrorForTheTargetEndsTheStreamAndOneForAnotherLanguageIsSkipped) {
    backend_.errors["ru"] = "连不上翻译服务，请确认它在运行";
    RecordingSink failed(clock_);
    service().stream(body("你好"), failed);
    // The error is the only event: no "done" follows and English is not tried.
    EXPECT_EQ(failed.events, (std::vector<Json>{{{"error", "连不上翻译服务，请确认它在运行"}}}));
    EXPECT_FALSE(memory_.find("你好", "biz", "ru"));

    // Cleared first because an error left for "ru" would take precedence over its new script.
    backend_.errors.clear();
    backend_.errors["en"] = "boom";
    backend_.script["ru"] = {{std::chrono::milliseconds(0), "Привет"}};
    RecordingSink partly(clock_);
    service().stream(body("你好"), partly);
    EXPECT_EQ(partly.events.back(), (Json{{"ru", "Привет"}, {"done", true}}));
}

TEST_F(Service, AClientThatLeavesStopsTheBackendAndNothingIsRemembered) {
    backend_.script["ru"] = {{std::chrono::milliseconds(0), "При"},
                             {std::chrono::milliseconds(500), "Привет"}};
    RecordingSink sink(clock_);
    // The sink reports the client gone with the first event, "При". The watch then stops the
    // backend during the 500 ms wait, so "Привет" is never produced.
    sink.dropAfter = 1;
    service().stream(body("你好"), sink);
    EXPECT_EQ(sink.events.size(), 1u);
    // The partial text must not be stored, or the next request for this draft would get "При" as
    // its complete translation.
    EXPECT_FALSE(memory_.find("你好", "biz", "ru"));
}

// A watch that says how often it was asked, so a test knows its holder waits.
class CountingWatch : public Watch {
public:
    bool keepGoing() override {
        ++asked;
        return go;
    }

    std::chrono::milliseconds patience() override { return std::chrono::milliseconds(5); }

    std::atomic<int> asked{0};
    std::atomic<bool> go{true};
};

TEST(UpstreamSlotsTurn, AFreedSlotGoesAheadOfTheQueueAndAnAbandonedTurnLetsTheQueueOn) {
    for (const bool abandoned : {false, true}) {
        SCOPED_TRACE(abandoned ? "the one ahead gives up" : "the one ahead takes it");
        UpstreamSlots slots(1);
        CountingWatch holder, queued, ahead;
        ASSERT_TRUE(slots.acquire(holder));
        std::mutex orderMutex;
        std::vector<std::string> order;
        const auto take = [&](CountingWatch& watch, UpstreamSlots::Turn turn, const char* name) {
            if (slots.acquire(watch, turn)) {
                const std::lock_guard lock(orderMutex);
                order.emplace_back(name);
                slots.release();
            }
        };
        std::thread queue([&] { take(queued, UpstreamSlots::Turn::Queue, "queue"); });
        std::thread first([&] { take(ahead, UpstreamSlots::Turn::Ahead, "ahead"); });
        while (queued.asked == 0 || ahead.asked == 0) {
            std::this_thread::yield();
        }
        EXPECT_FALSE(slots.tryAcquire()); // not even a free slot goes past one waiting ahead
        if (abandoned) {
            ahead.go = false;
            first.join();
            slots.release();
        } else {
            slots.release();
            first.join();
        }
        queue.join();
        const std::vector<std::string> expected = abandoned
                                                      ? std::vector<std::string>{"queue"}
                                                      : std::vector<std::string>{"ahead", "queue"};
        EXPECT_EQ(order, expected);
    }
}

TEST_F(Service, AClientGoneWhileWaitingForAModelSlotIsNeverSentUpstream) {
    struct Patient : Watch {
        bool keepGoing() override { return true; }
    } patient;

    ASSERT_TRUE(slots_.acquire(patient)); // another stream holds the only slot
    RecordingSink sink(clock_);
    CompanionService s = service();
    std::thread waiting([&] { s.stream(body("你好"), sink); });
    // Waits until the stream has registered its callback. Calling `wake` earlier would call an
    // empty std::function, which throws.
    while (!sink.watched) {
        std::this_thread::yield();
    }
    // Must come before wake(): the woken stream asks whether the client is still connected and
    // would otherwise go on waiting.
    sink.dropAfter = 0; // the connection closed
    sink.wake();
    waiting.join();
    // Released only after the join, so the stream must have ended without a slot. Releasing sooner
    // could let it obtain one and hide a wake-up that does not work.
    slots_.release();
    EXPECT_TRUE(backend_.asked.empty());
}

TEST_F(Service, ABlankDraftIsDoneAtOnceAndARememberedOneSkipsTheBackend) {
    RecordingSink blank(clock_);
    service().stream(body(" \t"), blank);
    EXPECT_EQ(blank.events, (std::vector<Json>{{{"done", true}}}));
    memory_.store("你好", "biz", "ru", "Привет");
    RecordingSink remembered(clock_);
    service().stream(body("你好"), remembered);
    // A remembered translation comes as one event with "done" and no partial before it. English is
    // not in the memory, yet it is not requested either.
    EXPECT_EQ(remembered.events, (std::vector<Json>{{{"ru", "Привет"}, {"done", true}}}));
    EXPECT_TRUE(backend_.asked.empty());
}

} // namespace
} // namespace tavrin::companion
