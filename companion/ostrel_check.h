#pragma once

#include <ostream>
#include <string>

#include "companion/backend.h"
#include "companion/companion_config.h"

namespace tavrin::companion {

/// `ostrel --check`: prints the configuration (URL without credentials, the key as set or not)
/// and, when it names a server, tries a translation into every foreign language and a reply, all
/// at once, each on its own thread; then each outcome with its text or error. 0 when all worked,
/// 1 otherwise.
int runCheck(const std::string& path, const LoadedConfig& loaded, const std::string& apiKey,
             const std::string& keyProblem, Backend& backend, std::ostream& out);

} // namespace tavrin::companion
