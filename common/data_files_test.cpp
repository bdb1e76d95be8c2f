/*
 * Checks the lookup through XDG_DATA_DIRS against real folders made for the test.
 */
#include "common/data_files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace tavrin {
namespace {

namespace fs = std::filesystem;

TEST(DataFiles, FindsTheFirstFolderOfXdgDataDirsThatHoldsTheFile) {
    const fs::path root = fs::path(testing::TempDir()) / "data_files_test";
    // The folder name is fixed, so leftovers of an interrupted run are cleared first.
    fs::remove_all(root);
    fs::create_directories(root / "one");
    fs::create_directories(root / "two/tavrin");
    std::ofstream(root / "two/tavrin/x.dict") << "x";

    // A relative entry, a folder without the file, then the one holding it: the search must pass
    // the first two.
    const std::string dirs =
        "relative/ignored:" + (root / "one").string() + ":" + (root / "two").string();
    ::setenv("XDG_DATA_DIRS", dirs.c_str(), 1);
    EXPECT_EQ(findDataFile("tavrin/x.dict"), (root / "two/tavrin/x.dict").string());
    EXPECT_EQ(findDataFile("tavrin/missing.dict"), "");
    ::unsetenv("XDG_DATA_DIRS");
    fs::remove_all(root);
}

} // namespace
} // namespace tavrin
