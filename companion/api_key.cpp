#include "companion/api_key.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "common/file_text.h"
#include "common/utf8.h"

namespace tavrin::companion {

namespace {

// An API key file is a line or two; anything longer is not one.
constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;

// A CR or LF in the key would end the Authorization header early and add headers of its own.
bool holdsControlCharacter(std::string_view key) {
    // Taking unsigned char matters: as a signed char, a byte of 0x80 or more would be negative and
    // count as below 0x20.
    return std::any_of(key.begin(), key.end(),
                       [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

std::string keyFromEnvironment(const std::string& name, std::string& problem) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr || *value == '\0') {
        problem = "environment variable " + name + " is not set";
        return {};
    }
    return value;
}

std::string keyFromFile(const std::string& path, std::string& problem) {
    struct stat info {};

    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        problem = "key file " + path + " cannot be read";
        return {};
    }
    // 077 covers every group and other permission bit: 0600 leaves 0 and passes, 0640 leaves 040
    // and is refused.
    if ((info.st_mode & 077) != 0) {
        problem = "key file " + path + " is readable by others; make it private with chmod 600";
        return {};
    }
    const auto text = readFileText(path, {.maxBytes = kMaxKeyFileBytes});
    if (!text) {
        problem = "key file " + path + " cannot be read";
        return {};
    }
    // Without a line feed, find gives npos and substr takes the whole text. Trimming also drops
    // the CR of a CRLF line.
    const std::string key(trimWhitespace(std::string_view(*text).substr(0, text->find('\n'))));
    if (key.empty()) {
        problem = "key file " + path + " is empty";
    }
    return key;
}

} // namespace

std::string loadApiKey(const CompanionConfig& config, std::string& problem) {
    problem.clear();
    std::string key;
    if (!config.apiKeyEnv.empty()) {
        key = keyFromEnvironment(config.apiKeyEnv, problem);
    } else if (!config.apiKeyFile.empty()) {
        key = keyFromFile(config.apiKeyFile, problem);
    }
    // An empty key passes this check, so the reason set above is kept.
    if (holdsControlCharacter(key)) {
        problem = "the API key from " +
                  (config.apiKeyEnv.empty() ? "key file " + config.apiKeyFile
                                            : "environment variable " + config.apiKeyEnv) +
                  " holds a control character such as a line break; it is not used";
        return {};
    }
    return key;
}

} // namespace tavrin::companion
