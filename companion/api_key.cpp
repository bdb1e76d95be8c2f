#include "companion/api_key.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "common/utf8.h"

namespace tavrin::companion {

std::string loadApiKey(const CompanionConfig& config, std::string& problem) {
    problem.clear();
    if (!config.apiKeyEnv.empty()) {
        const char* value = std::getenv(config.apiKeyEnv.c_str());
        if (value == nullptr || *value == '\0') {
            problem = "environment variable " + config.apiKeyEnv + " is not set";
            return {};
        }
        return value;
    }
    if (!config.apiKeyFile.empty()) {
        struct stat info {};

        if (::stat(config.apiKeyFile.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            problem = "key file " + config.apiKeyFile + " cannot be read";
            return {};
        }
        if ((info.st_mode & 077) != 0) {
            problem = "key file " + config.apiKeyFile +
                      " is readable by others; make it private with chmod 600";
            return {};
        }
        std::ifstream in(config.apiKeyFile);
        std::string key;
        std::getline(in, key);
        const std::string trimmed(trimWhitespace(key));
        if (trimmed.empty()) {
            problem = "key file " + config.apiKeyFile + " is empty";
        }
        return trimmed;
    }
    return {};
}

} // namespace tavrin::companion
