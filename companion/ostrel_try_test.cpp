// The whole system in a terminal: tavrin-try typing, ostrel translating through a model server.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/testing/run_program.h"
#include "common/testing/test_home.h"
#include "companion/testing/ostrel_harness.h"

namespace tavrin::companion {
namespace {

using Json = nlohmann::json;
using namespace testing;

class OstrelWithTavrinTry : public ::testing::Test {
protected:
    Json config(const std::string& model) const {
        return {{"backend", "openai"}, {"url", model_.url() + "/v1"}, {"model", model}};
    }

    std::vector<Json> run(const std::string& script) {
        const std::string path = home_.root() + "/script.txt";
        std::ofstream(path) << script;
        const auto result =
            tavrin::testing::runProgram({TAVRIN_BIN_DIR "/tavrin-try", "--script", path},
                                        tavrin::testing::environmentWithout({}));
        EXPECT_EQ(result.status, 0) << result.err;
        std::vector<Json> lines;
        std::istringstream out(result.out);
        for (std::string line; std::getline(out, line);) {
            lines.push_back(Json::parse(line));
        }
        return lines;
    }

    tavrin::testing::TestHome home_;
    FakeModelServer model_;
};

TEST_F(OstrelWithTavrinTry, TheTranslationGrowsThenReturnCommitsItAndTabSwapsInTheEnglish) {
    OstrelProcess ostrel(config("fixture-paced"));
    // Until the model's first answer shows how it begins, Ostrel holds partial text back.
    ostrel.call("/ime/stream", {{"draft", "预热"}, {"target", "ru"}});
    // The literals join into one script of eight commands, and lines[i] is the state after command
    // i: 3 follows the second wait, 6 follows return, 7 follows tab.
    const auto lines = run("activate org.example.chat\nwait 0.3\ntype nihaoshijie\nwait 0.3\n"
                           "wait 0.4\nwait 0.6\nreturn\ntab\n");
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[3]["panel"]["text"], "Привет,");
    EXPECT_EQ(lines[3]["panel"]["pending"], true);
    EXPECT_EQ(lines[4]["panel"]["text"], "Привет, мир");
    EXPECT_EQ(lines[4]["panel"]["pending"], false);
    EXPECT_EQ(lines[6]["doc"], "Привет, мир");
    EXPECT_EQ(lines[7]["doc"], "Hello, world");
}

TEST_F(OstrelWithTavrinTry, AReturnSoonAfterTheRussianBeginsStillLeavesTheEnglishForTab) {
    OstrelProcess ostrel(config("fixture-paced"));
    ostrel.call("/ime/stream", {{"draft", "预热"}, {"target", "ru"}});
    const std::string typing = "activate org.example.chat\nwait 0.3\ntype nihaoshijie\n";
    // When the Russian first shows, watched in 50 ms steps; the run after returns 300 ms later.
    std::string watching = typing;
    for (int i = 0; i < 30; ++i) {
        watching += "wait 0.05\n";
    }
    const auto watched = run(watching);
    std::size_t steps = 0;
    while (3 + steps < watched.size() && watched[3 + steps]["panel"]["text"] == "") {
        ++steps;
    }
    ASSERT_LT(3 + steps, watched.size()) << "no Russian in 1.5 s";
    const double firstRussian = 0.05 * static_cast<double>(steps + 1);
    RecordProperty("first_russian_s", std::to_string(firstRussian));
    const auto lines =
        run(typing + "wait " + std::to_string(firstRussian + 0.3) + "\nreturn\ntab\n");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4]["doc"], "Привет, мир");
    EXPECT_EQ(lines[5]["doc"], "Hello, world") << ostrel.log();
}

TEST_F(OstrelWithTavrinTry, TheModelsReadingLabelsTheSentenceAndIsWhatReturnAndShiftReturnCommit) {
    OstrelProcess ostrel(config("fixture"));
    ostrel.call("/ime/stream", {{"draft", "预热"}, {"target", "ru"}});
    for (const auto& [key, doc] : {std::pair{"shift+return", "我想买一件衣服"},
                                   std::pair{"return", "Я хочу купить одежду"}}) {
        SCOPED_TRACE(key);
        const auto lines = run(std::string("activate org.example.chat\nwait 0.3\n") +
                               "type woxiangmaiyijianyifu\nwait 1.5\n" + key + "\n");
        ASSERT_GE(lines.size(), 3u);
        const Json& shown = lines[lines.size() - 2];
        EXPECT_EQ(shown["panel"]["cands"][0], "我想买一件衣服") << shown.dump() << ostrel.log();
        EXPECT_EQ(lines.back()["doc"], doc) << lines.back().dump();
    }
}

TEST_F(OstrelWithTavrinTry, AfterAPickTheModelsNextWordsAreOfferedWhenTheyComeInTime) {
    const std::vector<std::string> engines{"啊", "吗", "的",   "了",  "是",
                                           "在", "和", "我们", "可以"};

    const struct {
        const char* model;
        std::vector<std::string> offered;
    } cases[] = {
        {"fixture", {"世界", "朋友", "吗"}},
        // The panel cannot wait for words a second late: the engine's stay.
        {"fixture-latenext", engines},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        OstrelProcess ostrel(config(c.model));
        ostrel.call("/ime/stream", {{"draft", "预热"}, {"target", "ru"}});
        const auto lines = run("activate org.example.chat\nwait 0.3\ntype nihao\n1\nwait 1.2\n");
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[3]["panel"]["cands"], Json(engines));
        EXPECT_EQ(lines[4]["panel"]["cands"], Json(c.offered))
            << ostrel.log() << model_.log().dump();
        EXPECT_EQ(lines[4]["panel"]["predict"], true);
    }
}

TEST_F(OstrelWithTavrinTry, AltRListsTheModelsRepliesAndADigitInsertsOne) {
    OstrelProcess ostrel(config("fixture"));
    const auto lines = run("clipboard When do you ship my order?\nalt+r\nwait 1\n2\n");
    // Must stop the test here, since indexing past the end of the vector below would be undefined.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2]["panel"]["cands"],
              (Json{"Thank you, we will ship tomorrow.", "Could you send your order number?",
                    "We are sorry for the delay."}));
    EXPECT_EQ(lines[3]["doc"], "Could you send your order number?");
}

TEST_F(OstrelWithTavrinTry, ATermFromTheUsersFileIsOfferedByTheEngine) {
    std::filesystem::create_directories(configFolder());
    // Written before the process is started, so the term is already there when it comes up.
    std::ofstream(configFolder() + "/terms.txt") << "星河科技\n";
    OstrelProcess ostrel(config("fixture"));
    const auto lines = run("activate org.example.chat\nwait 3\ntype xinghekeji\nspace\n");
    EXPECT_EQ(lines.back()["doc"], "星河科技");
}

TEST_F(OstrelWithTavrinTry, TypingOnDropsTheStaleUpstreamRequest) {
    OstrelProcess ostrel(config("fixture-slow"));
    run("type nihao\nwait 0.6\ntype s\nwait 0.6\n");
    // Each stream also asks for the model's reading; both of the old stream's requests must go.
    std::vector<Json> translations, readings;
    for (const Json& entry : model_.log()) {
        (entry["target"] == "reading" ? readings : translations).push_back(entry);
    }
    ASSERT_GE(translations.size(), 2u);
    ASSERT_GE(readings.size(), 1u);
    const Json& fresh = translations[1];
    EXPECT_EQ(translations[0]["text"], "你好");
    for (const Json& stale : {translations[0], readings[0]}) {
        ASSERT_TRUE(stale.contains("aborted_ns")) << stale;
        // The input method drops the old stream as it starts the new one.
        const double ms = static_cast<double>(stale["aborted_ns"].get<int64_t>() -
                                              fresh["received_ns"].get<int64_t>()) /
                          1e6;
        EXPECT_LT(ms, 100.0) << stale;
        RecordProperty("stale_upstream_abort_ms", std::to_string(ms));
    }
}

} // namespace
} // namespace tavrin::companion
