#pragma once

#include <string>

#include "companion/companion_config.h"

namespace tavrin::companion {

/// The API key the configuration points at: the environment variable named by "api_key_env", or
/// the first line of "api_key_file" when that file is readable by its owner only. Empty with a
/// reason in `problem` otherwise (the key itself never appears there).
std::string loadApiKey(const CompanionConfig& config, std::string& problem);

} // namespace tavrin::companion
