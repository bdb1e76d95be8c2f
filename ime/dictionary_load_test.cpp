/*
 * Checks the engine's state and the log lines of a load, with a small dictionary and with paths
 * that load nothing. The patterns must match the whole of ime.log, so a missing, extra or
 * misplaced line fails the test.
 */
#include "ime/dictionary_load.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "common/testing/test_home.h"

namespace tavrin::ime {
namespace {

namespace fs = std::filesystem;

// A log that cannot be opened gives an empty string, which none of the patterns matches.
std::string logText(const tavrin::testing::TestHome& home) {
    std::ifstream in(home.supportFolder() + "/ime.log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DictionaryLoad, MessageHasTwoDecimals) {
    EXPECT_EQ(dictLoadedMessage(0.84), "dict loaded in 0.84s");
    EXPECT_EQ(dictLoadedMessage(0.0), "dict loaded in 0.00s");
    // The double nearest 12.345 lies just above it, so two decimals round up to 12.35.
    EXPECT_EQ(dictLoadedMessage(12.345), "dict loaded in 12.35s");
}

TEST(DictionaryLoad, LoadsThenLogsEvenWhenTheDictionaryIsMissing) {
    const std::string kSmall = TAVRIN_TESTDATA_DIR "/nihao.dict";

    struct Case {
        std::string path;
        bool loads;
        std::string why; ///< the line after "dict loaded", a pattern
    };

    // The pattern for the empty path takes one place or several, so it does not depend on the
    // number of data directories.
    const Case kCases[] = {
        {kSmall, true, ""},
        {"", false, "\\S+Z no dictionary: none of /\\S+/tavrin/pinyin\\.dict(, /\\S+)*\n"},
        {"/nope", false, "\\S+Z no dictionary: cannot read /nope\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        tavrin::testing::TestHome home;
        fs::create_directories(home.supportFolder());
        engine::PinyinEngine engine;
        loadDictionary(engine, c.path, {{"你好", 2}});
        EXPECT_EQ(engine.loaded(), c.loads);
        EXPECT_TRUE(std::regex_match(logText(home),
                                     std::regex("\\S+Z dict loaded in \\d+\\.\\d\\ds\n" + c.why)))
            << logText(home);
    }
}

TEST(DictionaryLoad, LaunchLogsThenLoadsInTheBackground) {
    tavrin::testing::TestHome home;
    fs::create_directories(home.supportFolder());
    engine::PinyinEngine engine;
    // join() waits for the load to end, so the engine and the log are read only after the thread
    // is done with them.
    launchInputMethod(engine, {{"你好", 2}}, TAVRIN_TESTDATA_DIR "/nihao.dict").join();
    EXPECT_TRUE(engine.loaded());
    EXPECT_TRUE(std::regex_match(logText(home),
                                 std::regex("\\S+Z launch\n\\S+Z dict loaded in \\d+\\.\\d\\ds\n")))
        << logText(home);
}

} // namespace
} // namespace tavrin::ime
