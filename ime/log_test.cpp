/*
 * Checks the line format against fixed times, then the file handling of dlog() in a test home. The
 * file test matches its stamps by pattern because they come from the clock.
 */
#include "ime/log.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "common/testing/test_home.h"

namespace tavrin::ime {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::TestHome;

// A file that cannot be opened reads as empty text, so a missing log fails the comparison.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(LogLine, IsoUtcToTheSecondThenMessage) {
    using namespace std::chrono;
    // 2026-03-01T08:15:30Z plus 900 ms, which must not show.
    const system_clock::time_point t = sys_days{year{2026} / 3 / 1} + 8h + 15min + 30s + 900ms;
    // Rounding the 900 ms up would show second 31.
    EXPECT_EQ(logLine(t, "launch"), "2026-03-01T08:15:30Z launch\n");
    EXPECT_EQ(logLine(system_clock::time_point{}, "activate ?"),
              "1970-01-01T00:00:00Z activate ?\n");
}

TEST(Dlog, CreatesTheFileThenAppends) {
    TestHome home;
    // dlog() does not create the folder, so the test must.
    fs::create_directories(home.supportFolder());
    dlog("launch");
    dlog("dict loaded in 0.84s");
    const std::string text = readFile(home.supportFolder() + "/ime.log");
    const std::regex kWant("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ launch\n"
                           "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ dict loaded in 0\\.84s\n");
    // regex_match covers the whole text, so a lost first line or an extra one fails.
    EXPECT_TRUE(std::regex_match(text, kWant)) << text;
}

TEST(Dlog, WithoutTheSupportFolderNothingIsWrittenOrCreated) {
    TestHome home;
    dlog("launch");
    EXPECT_FALSE(fs::exists(home.supportFolder()));
}

} // namespace
} // namespace tavrin::ime
