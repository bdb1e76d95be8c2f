#include "ime/preferences.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "bridge/testing/test_home.h"
#include "ime/file_preferences.h"
#include "ime/testing/in_memory_preferences.h"

namespace tavrin::ime {
namespace {

namespace fs = std::filesystem;
using bridge::testing::TestHome;
using Json = nlohmann::json;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> folderEntries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReadCounts, AcceptsOnlyAMapOfNumbers) {
    using Counts = std::map<std::string, double>;
    const std::pair<Json, Counts> kCases[] = {
        {Json::object({{"你好", 3}, {"中国", 1.5}}), {{"你好", 3}, {"中国", 1.5}}},
        {Json::object(), {}},
        {Json::object({{"你好", 3}, {"坏", "x"}}), {}},
        {Json::object({{"你好", 3}, {"坏", true}}), {}},
        {Json::object({{"你好", nullptr}}), {}},
        {Json::array({1, 2}), {}},
        {"你好", {}},
    };
    for (const auto& [stored, want] : kCases) {
        SCOPED_TRACE(stored.dump());
        testing::InMemoryPreferences prefs;
        prefs.setValue("learned", stored);
        EXPECT_EQ(readCounts(prefs, "learned"), want);
    }
    EXPECT_TRUE(readCounts(testing::InMemoryPreferences(), "learned").empty());
}

TEST(FilePreferences, DefaultPathFollowsXdgConfigHome) {
    TestHome home;
    home.setEnv("XDG_CONFIG_HOME", home.root() + "/cfg");
    EXPECT_EQ(FilePreferences::defaultPath(), home.root() + "/cfg/TavrinIME/defaults.json");
    home.setEnv("XDG_CONFIG_HOME", "relative/cfg");
    EXPECT_EQ(FilePreferences::defaultPath(),
              home.root() + "/home/.config/TavrinIME/defaults.json");
    home.setEnv("XDG_CONFIG_HOME", "");
    EXPECT_EQ(FilePreferences::defaultPath(),
              home.root() + "/home/.config/TavrinIME/defaults.json");
}

TEST(FilePreferences, ValuesSurviveANewInstanceAndNoTemporaryIsLeft) {
    TestHome home;
    const std::string path = home.root() + "/cfg/TavrinIME/defaults.json";
    {
        FilePreferences prefs(path);
        EXPECT_EQ(prefs.value("tone"), std::nullopt);
        prefs.setValue("tone", "formal");
        prefs.setValue("learned", Json::object({{"你好", 2}}));
        prefs.setValue("tone", "casual");
    }
    FilePreferences again(path);
    EXPECT_EQ(readString(again, "tone"), "casual");
    EXPECT_EQ(readCounts(again, "learned"), (std::map<std::string, double>{{"你好", 2}}));
    EXPECT_EQ(folderEntries(home.root() + "/cfg/TavrinIME"),
              std::vector<std::string>{"defaults.json"});
}

TEST(FilePreferences, UnparsableFileIsKeptAsideAndReadsEmpty) {
    const std::string kBad[] = {"{\"tone\": \"formal\"", "[\"tone\"]", "\"formal\"", "", "\xFF{}"};
    for (const auto& text : kBad) {
        SCOPED_TRACE(text);
        TestHome home;
        const std::string path = home.root() + "/TavrinIME/defaults.json";
        writeFile(path, text);

        FilePreferences prefs(path);
        EXPECT_EQ(prefs.value("tone"), std::nullopt);
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(readFile(path + ".corrupt"), text);

        // The next write starts a fresh file and leaves the user's old one alone.
        prefs.setValue("tone", "casual");
        EXPECT_EQ(readString(FilePreferences(path), "tone"), "casual");
        EXPECT_EQ(readFile(path + ".corrupt"), text);
    }
}

TEST(FilePreferences, UnwritableFolderKeepsValuesForTheProcess) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes through any permission";
    TestHome home;
    const std::string dir = home.root() + "/locked";
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0500);
    FilePreferences prefs(dir + "/TavrinIME/defaults.json");
    prefs.setValue("tone", "formal");
    EXPECT_EQ(readString(prefs, "tone"), "formal");
    ::chmod(dir.c_str(), 0700);
}

TEST(FilePreferences, AFileInPlaceOfTheFolderFailsQuietly) {
    TestHome home;
    writeFile(home.root() + "/TavrinIME", "not a folder");
    FilePreferences prefs(home.root() + "/TavrinIME/defaults.json");
    prefs.setValue("tone", "formal");
    EXPECT_EQ(readString(prefs, "tone"), "formal");
    EXPECT_EQ(readFile(home.root() + "/TavrinIME"), "not a folder");
}

TEST(FilePreferences, InvalidUtf8InAValueDoesNotLoseTheFile) {
    TestHome home;
    const std::string path = home.root() + "/TavrinIME/defaults.json";
    {
        FilePreferences prefs(path);
        prefs.setValue("tone", "formal");
        prefs.setValue("target.bad\xFF", "en");
    }
    FilePreferences again(path);
    EXPECT_EQ(readString(again, "tone"), "formal");
    EXPECT_EQ(readString(again, "target.bad\uFFFD"), "en");
}

TEST(FilePreferences, EmptyPathKeepsValuesInMemoryOnly) {
    FilePreferences prefs("");
    prefs.setValue("tone", "formal");
    EXPECT_EQ(readString(prefs, "tone"), "formal");
}

} // namespace
} // namespace tavrin::ime
