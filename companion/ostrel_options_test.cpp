// The pieces of ostrel's process that need no server: options, configuration mistakes, URLs fit
// for a log, the API key, the instance lock and the configuration watch.
#include "companion/ostrel_options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "companion/api_key.h"
#include "companion/companion_config.h"
#include "companion/config_watch.h"
#include "companion/desktop_requests.h"
#include "companion/instance_lock.h"

namespace tavrin::companion {
namespace {

namespace fs = std::filesystem;

TEST(OstrelOptions, ReadsEveryOptionAndNamesTheWrongOne) {
    const ParsedOptions all =
        parseOstrelOptions({"--config", "/tmp/o.json", "--port", "8123", "--verbose"});
    EXPECT_EQ(all.error, "");
    EXPECT_EQ(
        all.options,
        (OstrelOptions{.configPath = "/tmp/o.json", .port = 8123, .verbose = true, .action = ""}));
    EXPECT_TRUE(parseOstrelOptions({"--help"}).options.help);
    EXPECT_TRUE(parseOstrelOptions({"-h"}).options.help);
    EXPECT_TRUE(parseOstrelOptions({"--init"}).options.init);
    EXPECT_TRUE(parseOstrelOptions({"--check", "--config", "x"}).options.check);
    EXPECT_TRUE(parseOstrelOptions({"--headless"}).options.headless);
    for (const DesktopActionName& action : desktopActions()) {
        EXPECT_EQ(parseOstrelOptions({std::string(action.option)}).options.action, action.option);
    }

    const std::pair<std::vector<std::string>, std::string> kWrong[] = {
        {{"--chek"}, "unknown option --chek"},
        {{"check"}, "unexpected argument check"},
        {{"--port"}, "--port needs a value"},
        {{"--config"}, "--config needs a value"},
        {{"--port", "0"}, "--port needs a number from 1 to 65535, not 0"},
        {{"--port", "65536"}, "--port needs a number from 1 to 65535, not 65536"},
        {{"--port", "80x"}, "--port needs a number from 1 to 65535, not 80x"},
        {{"--port", "-1"}, "--port needs a number from 1 to 65535, not -1"},
        {{"--init", "--check"}, "--init, --check and an action go one at a time"},
        {{"--show", "--check"}, "--init, --check and an action go one at a time"},
        {{"--show", "--settings"}, "one action at a time: --show or --settings"},
        {{"--headless", "--show"}, "--show needs the desktop, not --headless"},
    };
    for (const auto& [args, error] : kWrong) {
        EXPECT_EQ(parseOstrelOptions(args).error, error) << args[0];
    }
    EXPECT_NE(std::string(ostrelUsage()).find("--check"), std::string::npos);
}

TEST(CompanionConfig, AMistakeIsNamedWhereItIs) {
    struct Case {
        const char* text;
        const char* problem; // empty: the configuration can be used
    };

    const Case kCases[] = {
        {"{\n  \"backend\": \"openai\",\n  \"url\": http://x/v1\n}",
         "ostrel.json 第 3 行第 10 列有错："},
        {"{\"backend\": \"openai\",}", "ostrel.json 第 1 行第 22 列有错："},
        {"", "ostrel.json 第 1 行第 1 列有错："},
        {"[\"openai\"]", "ostrel.json 不是一个 JSON 对象"},
        {R"({"backend": "gpt"})", R"(ostrel.json 的 "backend" 不认识："gpt")"},
        {R"({"backend": "openai", "url": "http://h/v1", "modle": "m"})",
         R"(ostrel.json 缺少 "model"（写成了 "modle"？）)"},
        {R"({"backend": "openai", "model": "m"})", R"(ostrel.json 缺少 "url")"},
        {R"({"backend": "openai", "url": "ftp://h", "model": "m"})",
         R"(ostrel.json 的 "url" 不是 http:// 或 https:// 地址)"},
        {R"({"backend": "libretranslate", "URL": "http://h"})", R"(ostrel.json 缺少 "url")"},
        {R"({"backend": "libretranslate", "url": "http://h"})", ""},
        {R"({"backend": "none"})", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto parsed = parseConfig(c.text, error);
        const std::string problem = parsed ? parsed->problem : error;
        if (*c.problem == '\0') {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << problem;
        }
    }
}

TEST(CompanionConfig, AnUnknownFieldIsAWarningThatSuggestsTheNearName) {
    const auto parsed = parseConfig(
        R"({"backend": "openai", "url": "http://h", "model": "m", "Temprature": 1, "colour": 2})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->warnings,
              (std::vector<std::string>{
                  R"(ignoring "Temprature": not a known field; did you mean "temperature"?)",
                  R"(ignoring "colour": not a known field)"}));
    EXPECT_EQ(parsed->problem, "");
}

TEST(CompanionConfig, LoadingTellsAMissingFileFromABrokenOne) {
    const std::string folder =
        fs::temp_directory_path() / ("ostrel-load-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const LoadedConfig missing = loadConfigFile(folder + "/ostrel.json");
    EXPECT_FALSE(missing.found);
    EXPECT_EQ(missing.problem, "Ostrel 未配置翻译服务：请运行 ostrel --init");
    EXPECT_NE(loadConfigFile(folder).problem.find("无法读取"), std::string::npos);
    std::ofstream(folder + "/ostrel.json") << R"({"backend": "openai", "url": "http://h"})";
    const LoadedConfig loaded = loadConfigFile(folder + "/ostrel.json");
    EXPECT_TRUE(loaded.found);
    EXPECT_EQ(loaded.problem, R"(ostrel.json 缺少 "model")");
    EXPECT_EQ(loaded.config.url, "http://h");
    fs::remove_all(folder);
}

TEST(CompanionConfig, AUrlForTheLogHidesUserInfoAndQuery) {
    const std::pair<const char*, const char*> kCases[] = {
        {"http://127.0.0.1:11434/v1", "http://127.0.0.1:11434/v1"},
        {"http://user:pass@host/v1?key=abc", "http://***@host/v1?…"},
        {"https://token@host", "https://***@host"},
        {"http://host/v1?key=abc", "http://host/v1?…"},
        {"http://host/v1#frag", "http://host/v1?…"},
        {"http://a@b@host:8080/v1", "http://***@host:8080/v1"},
        {"http://host/path@not-user", "http://host/path@not-user"},
        {"", ""},
    };
    for (const auto& [url, shown] : kCases) {
        EXPECT_EQ(redactedUrl(url), shown) << url;
    }
}

TEST(ApiKey, AKeyWithAControlCharacterIsRefusedWithoutShowingIt) {
    CompanionConfig config;
    config.apiKeyEnv = "OSTREL_OPTIONS_TEST_KEY";
    std::string problem;
    ::setenv("OSTREL_OPTIONS_TEST_KEY", "sk-good", 1);
    EXPECT_EQ(loadApiKey(config, problem), "sk-good");
    EXPECT_EQ(problem, "");
    for (const char* bad : {"sk-a\r\nX-Other: 1", "sk-a\nb", "sk-\x7f", "sk-\tb"}) {
        ::setenv("OSTREL_OPTIONS_TEST_KEY", bad, 1);
        EXPECT_EQ(loadApiKey(config, problem), "");
        EXPECT_NE(problem.find("control character"), std::string::npos) << problem;
        EXPECT_EQ(problem.find("sk-"), std::string::npos) << problem;
    }
    ::unsetenv("OSTREL_OPTIONS_TEST_KEY");

    // From a file: its first line, trimmed; a line break after it is no part of the key.
    const std::string file =
        fs::temp_directory_path() / ("ostrel-key-" + std::to_string(::getpid()));
    std::ofstream(file) << "  sk-file\r\nsecond line\n";
    ::chmod(file.c_str(), 0600);
    config = {};
    config.apiKeyFile = file;
    EXPECT_EQ(loadApiKey(config, problem), "sk-file");
    std::ofstream(file) << "sk-\x01x\n";
    EXPECT_EQ(loadApiKey(config, problem), "");
    EXPECT_NE(problem.find("control character"), std::string::npos) << problem;
    fs::remove(file);
}

TEST(InstanceLock, OneHolderAtATimeAndFreeAgainWhenItEnds) {
    const std::string path =
        fs::temp_directory_path() / ("ostrel-lock-" + std::to_string(::getpid()));
    std::string error;
    {
        InstanceLock first;
        ASSERT_EQ(first.take(path, error), InstanceLock::Outcome::Taken) << error;
        InstanceLock second;
        EXPECT_EQ(second.take(path, error), InstanceLock::Outcome::HeldElsewhere);
    }
    InstanceLock again;
    EXPECT_EQ(again.take(path, error), InstanceLock::Outcome::Taken) << error;
    EXPECT_EQ(InstanceLock().take("/nonexistent-folder/ostrel.lock", error),
              InstanceLock::Outcome::Failed);
    EXPECT_NE(error.find("/nonexistent-folder/ostrel.lock"), std::string::npos);
    fs::remove(path);
}

/// Counts the watch's calls and lets a test wait for the next one.
class Calls {
public:
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }

    /// True when the count reached `n` within 5 s.
    bool waitFor(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return count_ >= n; });
    }

    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

TEST(ConfigWatch, SeesWritesRenamesAndAFolderMadeLaterOncePerSave) {
    const std::string root =
        fs::temp_directory_path() / ("ostrel-watch-" + std::to_string(::getpid()));
    const std::string folder = root + "/ostrel";
    const std::string path = folder + "/ostrel.json";
    fs::create_directories(root);
    Calls calls;
    ConfigWatch watch(path, std::chrono::milliseconds(100), [&] { calls.add(); });
    ASSERT_TRUE(watch.isWatching());

    // The folder does not exist yet: the user runs --init.
    fs::create_directories(folder);
    std::ofstream(path) << "{}";
    ASSERT_TRUE(calls.waitFor(1));

    // A save by rename, in several steps, is one change.
    const int before = calls.count();
    for (int i = 0; i < 3; ++i) {
        std::ofstream(path + ".new") << "{\"n\": " << i << "}";
        fs::rename(path + ".new", path);
    }
    ASSERT_TRUE(calls.waitFor(before + 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(calls.count(), before + 1);

    // Another file in the folder is not the configuration.
    std::ofstream(folder + "/terms.txt") << "x\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(calls.count(), before + 1);

    std::ofstream(path) << "{\"n\": 9}";
    EXPECT_TRUE(calls.waitFor(before + 2));
    fs::remove_all(root);
}

} // namespace
} // namespace tavrin::companion
