#pragma once

#include <string>
#include <vector>

namespace tavrin::companion {

/// What ostrel was asked to do, from its command line.
struct OstrelOptions {
    /// Empty: the default file, `defaultConfigPath()`.
    std::string configPath;
    /// 0: any free port.
    int port = 0;
    bool verbose = false;
    bool init = false;
    bool check = false;
    bool help = false;
    /// Today's daemon without the tray and hotkeys, for the systemd unit and machines without a
    /// desktop.
    bool headless = false;
    /// An action's option ("--translate-selection"): ask the running Ostrel to do it.
    std::string action;

    bool operator==(const OstrelOptions&) const = default;
};

/// The options, or the reason they cannot be used (for example "unknown option --chek").
struct ParsedOptions {
    OstrelOptions options;
    /// Empty when `options` can be used.
    std::string error;
};

/// Reads ostrel's arguments (without the program's name). Pure.
ParsedOptions parseOstrelOptions(const std::vector<std::string>& args);

/// The usage text, ended by a line feed.
const char* ostrelUsage();

/// $XDG_CONFIG_HOME/ostrel/ostrel.json, or ~/.config/ostrel/ostrel.json; empty without a home.
std::string defaultConfigPath();

/// The input method's preferences file, where its per-application targets are.
std::string imePreferencesPath();

} // namespace tavrin::companion
