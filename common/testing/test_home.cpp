/*
 * Gives a test a throw-away home: a fresh folder tree, with HOME and the XDG variables pointing
 * into it and the proxy variables removed. The state of each variable is saved before the change,
 * and the destructor puts it back before deleting the tree.
 */
#include "common/testing/test_home.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace tavrin::testing {

namespace fs = std::filesystem;

namespace {

// Both spellings are listed because environment names are case-sensitive.
const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "ALL_PROXY",  "all_proxy",  "no_proxy",    "NO_PROXY"};

} // namespace

TestHome::TestHome() {
    // mkdtemp writes the final name over the X's, so the string must be modifiable.
    std::string pattern = (fs::temp_directory_path() / "tavrin-home-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        ADD_FAILURE() << "mkdtemp failed";
        // Leaves before a variable is touched, so there is nothing to restore.
        return;
    }
    root_ = pattern;
    for (const char* sub : {"home", "data", "config", "cache", "state"}) {
        fs::create_directories(fs::path(root_) / sub);
    }
    setEnv("HOME", root_ + "/home");
    setEnv("XDG_DATA_HOME", root_ + "/data");
    setEnv("XDG_CONFIG_HOME", root_ + "/config");
    setEnv("XDG_CACHE_HOME", root_ + "/cache");
    setEnv("XDG_STATE_HOME", root_ + "/state");
    for (const char* name : kProxyVariables) {
        remember(name);
        ::unsetenv(name);
    }
}

TestHome::~TestHome() {
    // Newest first, so that a name saved twice ends up with its oldest state.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
    if (!root_.empty()) {
        // The overload with an error code does not throw for file system errors, which would end
        // the program in a destructor.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
}

// Must match what tavrin::supportFolder() gives while XDG_DATA_HOME is the tree's "data" folder.
std::string TestHome::supportFolder() const {
    return root_ + "/data/TavrinIME";
}

void TestHome::writeBridgeFile(const std::string& text) const {
    fs::create_directories(supportFolder());
    const std::string path = supportFolder() + "/bridge.json";
    // The unnamed stream closes at the end of this statement, so the text is written before the
    // permissions change.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    // The input method ignores a bridge file others could write, whatever the umask made it.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

void TestHome::removeBridgeFile() const {
    // A file that is already gone is no error here.
    std::error_code ec;
    fs::remove(supportFolder() + "/bridge.json", ec);
}

// Must run before the variable changes.
void TestHome::remember(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

void TestHome::setEnv(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

} // namespace tavrin::testing
