#pragma once

#include <string>

namespace tavrin::testing {

/// A folder `name` inside this process's own temporary folder, created if need be; the whole
/// temporary folder goes when the process ends.
std::string tempDir(const std::string& name);

} // namespace tavrin::testing
