/*
 * Each lookup prefers an absolute path from the environment and falls back on the home folder; an
 * empty string is passed up when no home is found.
 */
#include "common/support_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tavrin {

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home == '/') {
        return home;
    }
    // The strings that `entry` points to live in this buffer, so the result is copied out before
    // it goes.
    std::vector<char> scratch(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry can give 0 with `found` null, so both are tested.
    if (::getpwuid_r(::getuid(), &entry, scratch.data(), scratch.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir == '/') {
        return found->pw_dir;
    }
    return {};
}

std::string supportFolder() {
    // A relative XDG_DATA_HOME is invalid and must be ignored, as the XDG base directory rules say.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
        return std::string(data) + "/TavrinIME";
    }
    const std::string home = homeFolder();
    // Otherwise the result would be "/.local/share/TavrinIME", at the file system's root.
    if (home.empty()) {
        return {};
    }
    return home + "/.local/share/TavrinIME";
}

std::string configFolder() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
        return config;
    }
    const std::string home = homeFolder();
    if (home.empty()) {
        return {};
    }
    return home + "/.config";
}

} // namespace tavrin
