#include "engine/tools/dictionary_maker.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/testing/engine_fixture.h"

namespace tavrin::engine {
namespace {

// A word list as Debian ships them: a YAML header, then the body.
constexpr std::string_view kHeader = "# Rime dictionary\n---\nname: pinyin_simp\n...\n\n";

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(MakeDictionary, SortsByWeightAndLeavesOutWhatTheEngineCannotUse) {
    const std::string list = std::string(kHeader) +
                             "你\tni\t100\n"
                             "# a comment\n"
                             "好\thao\t300\r\n"
                             "你好\tni hao\t300\n" // equal weights keep the list's order
                             "嗯\tn\t50\n"
                             "哼\thm\t50\n"
                             "二\ter2\t50\n"
                             "啊\ta\n"
                             "吧\tba\tmany\n"
                             "吗\tma\t-1\n"
                             "\tma\t1\n";
    std::istringstream in(list);
    std::ostringstream out, err;
    const auto counts = makeDictionary(in, out, err);
    ASSERT_TRUE(counts) << err.str();
    EXPECT_EQ(out.str(), "hao\t好\t300\nni hao\t你好\t300\nni\t你\t100\n");
    EXPECT_EQ(*counts, (WordListCounts{3, 5, 2}));
    EXPECT_EQ(err.str(), "");
}

TEST(MakeDictionary, ProgramWritesTheOutputAndSaysWhatItKept) {
    const std::string list =
        testing::writeTempFile("list.yaml", std::string(kHeader) + "你\tni\t100\n嗯\tn\t1\n");
    const std::string output = testing::writeTempFile("pinyin.dict", "old");
    std::ostringstream out, err;
    EXPECT_EQ(runMakeDictionary({list, output}, out, err), 0) << err.str();
    EXPECT_EQ(readAll(output), "ni\t你\t100\n");
    EXPECT_FALSE(std::filesystem::exists(output + ".partial"));
    EXPECT_EQ(out.str(),
              "pinyin.dict: kept 1 entries, left out 1 (0 inexpressible, 1 with m/n/ng/hm)\n");
}

TEST(MakeDictionary, ProgramFailsOnUsageAndUnusableLists) {
    const std::string noBody = testing::writeTempFile("nobody.yaml", "name: x\n你\tni\t1\n");
    const std::string output = testing::writeTempFile("out.dict", "");

    const struct {
        std::vector<std::string> args;
        int status;
    } kCases[] = {
        {{}, 2},
        {{noBody}, 2},
        {{"/nonexistent.yaml", output}, 1},
        {{noBody, output}, 1},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::ostringstream out, err;
        EXPECT_EQ(runMakeDictionary(c.args, out, err), c.status);
        EXPECT_NE(err.str(), "");
        EXPECT_EQ(out.str(), "");
    }
}

} // namespace
} // namespace tavrin::engine
