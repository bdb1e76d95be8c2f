// tavrin-try as a user runs it, against a real companion application on 127.0.0.1.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/not_running.h"
#include "bridge/testing/companion_fixture.h"
#include "common/testing/run_program.h"
#include "common/testing/test_home.h"

namespace tavrin::ime {
namespace {

using Json = nlohmann::json;
using bridge::testing::CompanionFixture;

class TavrinTry : public ::testing::Test {
protected:
    // Runs the script and returns the state line of each event.
    std::vector<Json>
    run(const std::string& script, int wantStatus = 0, std::vector<std::string> options = {},
        std::vector<std::string> environment = tavrin::testing::environmentWithout({})) {
        const std::string path = home_.root() + "/script.txt";
        std::ofstream(path) << script;
        std::vector<std::string> command = {TAVRIN_BIN_DIR "/tavrin-try"};
        command.insert(command.end(), options.begin(), options.end());
        command.push_back("--script");
        command.push_back(path);
        const auto result = tavrin::testing::runProgram(command, environment);
        EXPECT_EQ(result.status, wantStatus) << result.err;
        err_ = result.err;
        std::vector<Json> lines;
        std::istringstream out(result.out);
        for (std::string line; std::getline(out, line);) {
            lines.push_back(Json::parse(line));
        }
        return lines;
    }

    tavrin::testing::TestHome home_;
    std::string err_;
};

TEST_F(TavrinTry, TheSentenceModelSettingTypesWhatFrequenciesGetWrong) {
    // Word frequencies read zai...shi as 在运行是; libime's model, as 在运行时.
    const std::string script = "type zaiyunxingshi\nshift+return\n";
    EXPECT_EQ(run(script).back()["doc"], "在运行是");
    EXPECT_EQ(run(script, 0, {"--sentence-model", "off"}).back()["doc"], "在运行是");
    if (std::filesystem::exists("/usr/lib/x86_64-linux-gnu/libime/zh_CN.lm")) {
        const auto lines = run(script, 0, {"--sentence-model", "lm"});
        EXPECT_EQ(lines.front()["panel"]["cands"][0], "在运行时");
        EXPECT_EQ(lines.back()["doc"], "在运行时");
    }
    auto environment = tavrin::testing::environmentWithout({"TAVRIN_SENTENCE_MODEL"});
    environment.push_back("TAVRIN_SENTENCE_MODEL=/nonexistent/zh_CN.lm");
    EXPECT_EQ(run(script, 0, {"--sentence-model", "lm"}, environment).back()["doc"], "在运行是");
    EXPECT_NE(err_.find("libime-data-language-model"), std::string::npos) << err_;
    run(script, 2, {"--sentence-model", "bigram"});
}

TEST_F(TavrinTry, ReturnCommitsTheTranslationAndTabSwapsItsLanguage) {
    CompanionFixture companion(home_.supportFolder());
    companion.script("/ime/stream", {{{"parts",
                                       {{{"send", R"({"ru": "Привет", "en": "Hello", "zh": "你好",)"
                                                  R"( "done": true})"
                                                  "\n"}}}}}});
    const auto lines = run("activate org.example.chat\nwait 0.3\ntype nihao\nwait 0.8\n"
                           "return\ntab\n");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[3]["panel"]["text"], "Привет");
    EXPECT_EQ(lines[4]["event"], "return");
    EXPECT_EQ(lines[4]["consumed"], true);
    EXPECT_EQ(lines[4]["doc"], "Привет");
    EXPECT_EQ(lines[4]["chip"], "⇥ 换成English");
    EXPECT_EQ(lines[5]["doc"], "Hello");
    EXPECT_EQ(lines[5]["caret"], 5);
    EXPECT_EQ(lines[5]["chip"], "⇥ 换成中文");

    std::vector<std::string> paths;
    for (const auto& request : companion.requests()) {
        paths.push_back(request.path);
    }
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/ime/commit"), paths.end());
}

TEST_F(TavrinTry, OptionRListsRepliesAndADigitInsertsOne) {
    CompanionFixture companion(home_.supportFolder());
    // The clipboard is filled before Option+R. The line of "alt+r" itself catches the waiting
    // text, and the line after the wait has the replies.
    const auto lines = run("clipboard Когда отправите заказ?\nalt+r\nwait 0.8\n2\n");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1]["panel"]["text"], "正在看对方的消息…");
    EXPECT_EQ(lines[2]["panel"]["vertical"], true);
    EXPECT_EQ(lines[2]["panel"]["cands"], (Json{"Отправим завтра.", "Уточню и сразу напишу."}));
    // Digits count from 1, so "2" inserts the second reply, and the panel closes with it.
    EXPECT_EQ(lines[3]["doc"], "Уточню и сразу напишу.");
    EXPECT_TRUE(lines[3]["panel"].is_null());
}

TEST_F(TavrinTry, WithoutTheCompanionThePanelSaysSoAndShiftReturnStillCommits) {
    {
        // Started and stopped: the bridge file stays behind, naming a port nobody listens on.
        CompanionFixture companion(home_.supportFolder());
    }
    // Shift+Return commits the Chinese candidate, not the translation, so it works while the panel
    // shows the error.
    const auto lines = run("type nihao\nwait 0.8\nshift+return\n");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1]["panel"]["text"], std::string(NOT_RUNNING));
    EXPECT_EQ(lines[1]["panel"]["isError"], true);
    EXPECT_EQ(lines[2]["doc"], "你好");
    EXPECT_EQ(lines[2]["marked"], nullptr);
}

TEST_F(TavrinTry, AScriptWithAnUnknownEventStopsThere) {
    // Only "a" leaves a line: the unknown event ends the run with status 2, and "b" is never
    // applied.
    const auto lines = run("a\nfly away\nb\n", 2);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["consumed"], true);
}

} // namespace
} // namespace tavrin::ime
