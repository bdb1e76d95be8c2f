/*
 * Sets the variables that the lookups read, asks for a folder and compares the path as text.
 * Scoped guards put the environment back after each case, so no case sees another's values. The
 * last test relies on the password entry of the account that runs it.
 */
#include "common/support_folder.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tavrin {
namespace {

// Changes one variable for its own lifetime; a null value removes it, which is not the same as
// setting it to "". Guards on one name must nest, since each restores what it found.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            // Copied, because changing the variable may invalidate the pointer from getenv.
            old_ = old;
        }
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }

    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; the tests pass literals.
    const char* name_;
    // No value means the variable was unset, so the destructor removes it instead of leaving it
    // empty.
    std::optional<std::string> old_;
};

TEST(SupportFolder, FollowsXdgDataHomeElseTheHomeFolder) {
    struct Case {
        const char* dataHome;
        const char* home;
        std::string want;
    };

    const Case kCases[] = {
        {"/tmp/x/data", "/tmp/x/home", "/tmp/x/data/TavrinIME"},
        {nullptr, "/tmp/x/home", "/tmp/x/home/.local/share/TavrinIME"},
        {"", "/tmp/x/home", "/tmp/x/home/.local/share/TavrinIME"},
        // A relative XDG_DATA_HOME is not valid and is ignored.
        {"relative/data", "/tmp/x/home", "/tmp/x/home/.local/share/TavrinIME"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.dataHome ? c.dataHome : "(unset)");
        ScopedEnv data("XDG_DATA_HOME", c.dataHome);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(supportFolder(), c.want);
    }
}

TEST(ConfigFolder, FollowsXdgConfigHomeElseTheHomeFolder) {
    struct Case {
        const char* configHome;
        std::string want;
    };

    const Case kCases[] = {
        {"/tmp/x/config", "/tmp/x/config"},
        {nullptr, "/tmp/x/home/.config"},
        {"", "/tmp/x/home/.config"},
        {"relative/config", "/tmp/x/home/.config"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.configHome ? c.configHome : "(unset)");
        ScopedEnv config("XDG_CONFIG_HOME", c.configHome);
        ScopedEnv home("HOME", "/tmp/x/home");
        EXPECT_EQ(configFolder(), c.want);
    }
}

TEST(SupportFolder, WithoutHomeVariableUsesThePasswordEntry) {
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    const std::string folder = supportFolder();
    // Stops here on an empty result, since front() needs a character.
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.front(), '/');
    // Only the two ends are checked, as the home between them depends on the account.
    EXPECT_TRUE(folder.ends_with("/.local/share/TavrinIME")) << folder;
}

} // namespace
} // namespace tavrin
