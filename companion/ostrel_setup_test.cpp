// The process around Ostrel's core, as a user meets it: options, configuration mistakes, edits
// while it runs, one instance per user, the bridge folder, credentials kept out of the output.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/testing/companion_fixture.h"
#include "common/testing/test_home.h"
#include "companion/testing/ostrel_harness.h"

namespace tavrin::companion {
namespace {

using Json = nlohmann::json;
using namespace testing;
namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

class OstrelSetup : public ::testing::Test {
protected:
    Json config(const std::string& model) const {
        return {{"backend", "openai"}, {"url", model_.url() + "/v1"}, {"model", model}};
    }

    static Json streamBody(const std::string& draft) {
        return {{"confirmed", ""}, {"pinyin", ""}, {"draft", draft}, {"target", "ru"}};
    }

    static std::string configPath() { return configFolder() + "/ostrel.json"; }

    /// Writes beside and renames over, as most editors save.
    static void saveConfig(const std::string& text) {
        fs::create_directories(configFolder());
        std::ofstream(configPath() + ".tmp") << text;
        fs::rename(configPath() + ".tmp", configPath());
    }

    /// The first event of a stream for `draft`: a translation, or the panel's error.
    static Json firstEvent(const OstrelProcess& ostrel, const std::string& draft = "你好") {
        const auto events = ostrel.call("/ime/stream", streamBody(draft)).lines();
        return events.empty() ? Json() : events[0];
    }

    /// Asks until the first event holds `key` (at most 5 s).
    static Json waitForEvent(const OstrelProcess& ostrel, const std::string& key) {
        Json event;
        for (int i = 0; i < 100; ++i) {
            event = firstEvent(ostrel);
            if (event.contains(key)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return event;
    }

    /// Waits until the log holds `text` (at most 5 s).
    static bool waitForLog(const OstrelProcess& ostrel, const std::string& text) {
        for (int i = 0; i < 100; ++i) {
            if (ostrel.log().find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    /// Runs ostrel with `args` to its end; its exit status and output.
    static std::pair<int, std::string> runToEnd(std::vector<std::string> args) {
        OstrelProcess ostrel(Json(), std::move(args), false);
        const int status = ostrel.wait(20);
        return {status, ostrel.log()};
    }

    tavrin::testing::TestHome home_;
    FakeModelServer model_;
};

TEST_F(OstrelSetup, HelpAnswersAndAMisspeltOptionIsNamed) {
    const auto [helpStatus, help] = runToEnd({"--help"});
    EXPECT_EQ(helpStatus, 0);
    EXPECT_NE(help.find("usage: ostrel"), std::string::npos) << help;
    EXPECT_EQ(runToEnd({"-h"}).first, 0);

    const auto [status, output] = runToEnd({"--chek"});
    EXPECT_EQ(status, 2);
    EXPECT_NE(output.find("ostrel: unknown option --chek"), std::string::npos) << output;
    EXPECT_NE(output.find("usage: ostrel"), std::string::npos) << output;
}

TEST_F(OstrelSetup, AConfigurationMistakeIsNamedInThePanelTheLogAndTheCheck) {
    struct Case {
        std::string text;
        std::string panel; // in the panel's error and in --check's output
        std::string log;
    };

    const std::string url = model_.url() + "/v1";
    const Case kCases[] = {
        {"{\n  \"backend\": \"openai\",\n  \"url\": http://127.0.0.1/v1,\n  \"model\": \"m\"\n}\n",
         "ostrel.json 第 3 行第 10 列有错", "第 3 行第 10 列"},
        {R"({"backend": "gpt", "url": ")" + url + R"(", "model": "fixture"})", "\"gpt\"",
         "\"gpt\""},
        {R"({"backend": "openai", "url": ")" + url + R"(", "modle": "fixture"})",
         "ostrel.json 缺少 \"model\"", "did you mean \"model\""},
        {R"({"backend": "libretranslate"})", "ostrel.json 缺少 \"url\"", "\"url\""},
        {"[1, 2]", "JSON", "JSON"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        saveConfig(c.text);
        {
            OstrelProcess ostrel{Json()};
            const Json event = firstEvent(ostrel);
            ASSERT_TRUE(event.contains("error")) << event;
            const std::string error = event["error"];
            EXPECT_NE(error.find(c.panel), std::string::npos) << error;
            EXPECT_EQ(error.find("ostrel --init"), std::string::npos) << error;
            ostrel.stop();
            EXPECT_NE(ostrel.log().find(c.log), std::string::npos) << ostrel.log();
        }
        const auto [status, output] = runToEnd({"--check"});
        EXPECT_EQ(status, 1);
        EXPECT_NE(output.find(c.panel), std::string::npos) << output;
    }
    // Without any file the panel still says how to make one.
    fs::remove(configPath());
    OstrelProcess unconfigured{Json()};
    EXPECT_EQ(firstEvent(unconfigured)["error"], "Ostrel 未配置翻译服务：请运行 ostrel --init");
}

TEST_F(OstrelSetup, InitMakesTheMissingFoldersAbove) {
    home_.setEnv("XDG_CONFIG_HOME", home_.root() + "/not/yet/config");
    const auto [status, output] = runToEnd({"--init"});
    EXPECT_EQ(status, 0) << output;
    EXPECT_TRUE(fs::is_regular_file(configPath())) << output;

    struct stat folder {};

    ASSERT_EQ(::stat(configFolder().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(runToEnd({"--init"}).first, 0);
}

TEST_F(OstrelSetup, AnEditWhileRunningIsAppliedAndABrokenOneKeepsTheLastGood) {
    OstrelProcess ostrel{Json()};
    EXPECT_EQ(firstEvent(ostrel)["error"], "Ostrel 未配置翻译服务：请运行 ostrel --init");

    // The user runs --init and edits the file: the next stream translates.
    saveConfig(config("fixture-fast").dump());
    EXPECT_EQ(waitForEvent(ostrel, "ru")["ru"], "Привет") << ostrel.log();

    // Written in place, half done: the translation keeps working and the log says why.
    std::ofstream(configPath()) << R"({"backend": "openai", "url": )";
    EXPECT_TRUE(waitForLog(ostrel, "keeping the configuration in force")) << ostrel.log();
    EXPECT_EQ(firstEvent(ostrel)["ru"], "Привет");

    // A server that fails, saved by rename: its error reaches the panel.
    saveConfig(config("fixture-error").dump());
    ASSERT_TRUE(waitForLog(ostrel, "configuration reloaded: backend openai at " + model_.url() +
                                       "/v1 (fixture-error)"))
        << ostrel.log();
    EXPECT_TRUE(firstEvent(ostrel, "再见").contains("error")) << ostrel.log();
    // What the last server translated is forgotten: the text it had done goes to the new one.
    EXPECT_TRUE(firstEvent(ostrel).contains("error")) << ostrel.log();
}

TEST_F(OstrelSetup, TwoStartedAtOnceLeaveExactlyOneRunning) {
    saveConfig(config("fixture-fast").dump());
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        OstrelProcess a(Json(), {}, false);
        OstrelProcess b(Json(), {}, false);
        int statusA = -2;
        int statusB = -2;
        for (int i = 0; i < 200 && statusA == -2 && statusB == -2; ++i) {
            statusA = a.wait(0.01);
            statusB = b.wait(0.01);
        }
        // The one left must still be running a moment later.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (statusA == -2) {
            statusA = a.wait(0);
        }
        if (statusB == -2) {
            statusB = b.wait(0);
        }
        EXPECT_EQ((statusA == 1) + (statusB == 1), 1) << statusA << " " << statusB;
        EXPECT_EQ((statusA == -2) + (statusB == -2), 1) << statusA << " " << statusB;
        const std::string lost = statusA == 1 ? a.log() : b.log();
        EXPECT_NE(lost.find("already running"), std::string::npos) << lost;
    }
}

TEST_F(OstrelSetup, AStaleBridgeFileAnsweredByAnotherProgramDoesNotKeepItFromStarting) {
    bridge::testing::CompanionFixture other(home_.supportFolder());
    ASSERT_TRUE(other.running());
    OstrelProcess ostrel(config("fixture-fast"));
    EXPECT_NE(ostrel.bridge().token, other.token());
    EXPECT_EQ(firstEvent(ostrel)["ru"], "Привет");
}

TEST_F(OstrelSetup, TheBridgeFolderMustBeTheUsersOwnAndPrivate) {
    const std::string folder = home_.supportFolder();
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    {
        OstrelProcess ostrel(config("fixture-fast"));

        struct stat info {};

        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }

    // Someone else's folder, or a link to one: Ostrel will not write its token there.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
        const auto [status, output] = runToEnd({});
        EXPECT_EQ(status, 1);
        EXPECT_NE(output.find(folder), std::string::npos) << output;
        EXPECT_FALSE(fs::exists(folder + "/bridge.json"));
    }
    fs::remove_all(folder);
    fs::create_directories(home_.root() + "/elsewhere");
    fs::create_directory_symlink(home_.root() + "/elsewhere", folder);
    const auto [status, output] = runToEnd({});
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find(folder), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(home_.root() + "/elsewhere/bridge.json"));
}

TEST_F(OstrelSetup, CredentialsInTheUrlOrKeyNeverReachTheOutput) {
    Json withSecrets = config("fixture-fast");
    withSecrets["url"] = "http://user:s3cretpass@" + model_.url().substr(7) + "/v1?key=qk8812";
    saveConfig(withSecrets.dump());
    {
        OstrelProcess ostrel{Json()};
        ostrel.stop();
        EXPECT_NE(ostrel.log().find("http://***@127.0.0.1"), std::string::npos) << ostrel.log();
        EXPECT_NE(ostrel.log().find("/v1?…"), std::string::npos) << ostrel.log();
        for (const char* secret : {"s3cretpass", "qk8812", "user:"}) {
            EXPECT_EQ(ostrel.log().find(secret), std::string::npos) << ostrel.log();
        }
    }
    const auto [status, check] = runToEnd({"--check"});
    EXPECT_EQ(check.find("s3cretpass"), std::string::npos) << check;
    EXPECT_EQ(check.find("qk8812"), std::string::npos) << check;

    // A line break in the key would add headers of its own to every request.
    home_.setEnv("OSTREL_TEST_KEY", "sk-9f2c\r\nX-Injected: 1");
    Json withKey = config("fixture-fast");
    withKey["api_key_env"] = "OSTREL_TEST_KEY";
    saveConfig(withKey.dump());
    OstrelProcess ostrel{Json()};
    firstEvent(ostrel);
    ostrel.stop();
    EXPECT_NE(ostrel.log().find("control character"), std::string::npos) << ostrel.log();
    EXPECT_EQ(ostrel.log().find("sk-9f2c"), std::string::npos) << ostrel.log();
    const Json requests = model_.log();
    ASSERT_FALSE(requests.empty());
    EXPECT_FALSE(requests.back()["auth"].get<bool>());
}

TEST_F(OstrelSetup, CheckTriesEveryLanguageAndTheReplyAndSaysWhatFailed) {
    saveConfig(config("fixture-fast").dump());
    const auto [status, output] = runToEnd({"--check"});
    EXPECT_EQ(status, 0) << output;
    for (const char* expected : {"后端 backend: openai", "ok   ru", "ok   en", "ok   reply"}) {
        EXPECT_NE(output.find(expected), std::string::npos) << expected << "\n" << output;
    }

    saveConfig(config("fixture-error").dump());
    const auto [failed, failures] = runToEnd({"--check"});
    EXPECT_EQ(failed, 1);
    EXPECT_NE(failures.find("FAIL ru"), std::string::npos) << failures;
    EXPECT_NE(failures.find("FAIL reply"), std::string::npos) << failures;

    // The model was never pulled, or the server does not know the language: its own words.
    const std::pair<Json, const char*> kServersWords[] = {
        {config("ollama-missing"), "model \"qwen2.5:7b\" not found, try pulling it first"},
        {{{"backend", "libretranslate"}, {"url", model_.url()}, {"source_lang", "zz"}},
         "zz is not supported"},
    };
    for (const auto& [broken, words] : kServersWords) {
        saveConfig(broken.dump());
        const auto [code, said] = runToEnd({"--check"});
        EXPECT_EQ(code, 1);
        EXPECT_NE(said.find(words), std::string::npos) << said;
    }
}

} // namespace
} // namespace tavrin::companion
