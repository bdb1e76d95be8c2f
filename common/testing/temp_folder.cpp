#include "common/testing/temp_folder.h"

#include <unistd.h>

#include <filesystem>

namespace tavrin::testing {

std::string tempDir(const std::string& name) {
    // One folder per process, removed with everything in it when the process ends.
    static const struct Root {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("tavrin_test_" + std::to_string(::getpid()));

        ~Root() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } root;

    const auto dir = root.path / name;
    std::filesystem::create_directories(dir);
    return dir.string();
}

} // namespace tavrin::testing
