#pragma once

#include <chrono>
#include <string>

namespace tavrin::ime {

/// Appends "<UTC time> <message>\n" to "ime.log" in the support folder, creating the file but
/// never the folder: without the folder nothing is logged. Every failure is swallowed. Any
/// thread; each call opens, appends and closes on its own, so lines of concurrent calls do not
/// mix.
void dlog(const std::string& message);

/// One log line: the time as ISO 8601 UTC to the second with a trailing "Z", a space, the message
/// and a line feed.
std::string logLine(std::chrono::system_clock::time_point time, const std::string& message);

} // namespace tavrin::ime
