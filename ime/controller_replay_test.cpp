// Scripts that broke the controller once, kept as they were found (by fuzzing key sequences,
// see fuzz/) or written down from a user's report. Each file is played by the same driver as
// the fuzz target and must run through with every rule holding.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "common/testing/test_home.h"
#include "ime/testing/controller_driver.h"

namespace tavrin::ime {
namespace {

namespace fs = std::filesystem;

TEST(ControllerReplay, ScriptsThatOnceBrokeTheControllerRunThrough) {
    tavrin::testing::TestHome home;
    home.writeBridgeFile(R"({"port": 4321, "token": "secret"})");
    const std::string dict = home.root() + "/driver.dict";
    std::ofstream(dict) << testing::ControllerDriver::kDictionary;
    engine::PinyinEngine engine;
    engine.load(dict);
    ASSERT_TRUE(engine.loaded());

    std::size_t played = 0;
    for (const auto& entry : fs::directory_iterator(TAVRIN_TESTDATA_DIR "/controller-scripts")) {
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> script((std::istreambuf_iterator<char>(in)),
                                               std::istreambuf_iterator<char>());
        testing::ControllerDriver driver(engine);
        EXPECT_EQ(driver.play(script), "");
        ++played;
    }
    EXPECT_GT(played, 0u);
}

} // namespace
} // namespace tavrin::ime
