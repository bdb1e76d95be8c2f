#include "companion/ostrel_options.h"

#include <cstdlib>

#include "common/support_folder.h"
#include "companion/desktop_requests.h"

namespace tavrin::companion {

namespace {

bool parsePort(const std::string& text, int& port) {
    // At most five digits reach atoi, so the value cannot exceed 99999 or overflow. Signs and
    // spaces are refused; "00080" gives 80, while "0" and "65536" fail the range test. `port` is
    // changed only on success.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const int value = std::atoi(text.c_str());
    if (value < 1 || value > 65535) {
        return false;
    }
    port = value;
    return true;
}

} // namespace

ParsedOptions parseOstrelOptions(const std::vector<std::string>& args) {
    ParsedOptions parsed;
    OstrelOptions& options = parsed.options;
    for (std::size_t i = 0; i < args.size() && parsed.error.empty(); ++i) {
        const std::string& arg = args[i];
        const bool takesValue = arg == "--config" || arg == "--port";
        if (takesValue && i + 1 == args.size()) {
            parsed.error = arg + " needs a value";
        } else if (arg == "--config") {
            options.configPath = args[++i];
        } else if (arg == "--port") {
            if (!parsePort(args[++i], options.port)) {
                parsed.error = "--port needs a number from 1 to 65535, not " + args[i];
            }
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--init") {
            options.init = true;
        } else if (arg == "--check") {
            options.check = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--headless") {
            options.headless = true;
        } else if (actionByOption(arg) != nullptr) {
            if (!options.action.empty()) {
                parsed.error = "one action at a time: " + options.action + " or " + arg;
            }
            options.action = arg;
        } else {
            parsed.error =
                (arg.rfind('-', 0) == 0 ? "unknown option " : "unexpected argument ") + arg;
        }
    }
    const int modes = int(options.init) + int(options.check) + int(!options.action.empty());
    if (parsed.error.empty() && modes > 1) {
        parsed.error = "--init, --check and an action go one at a time";
    }
    if (parsed.error.empty() && options.headless && !options.action.empty()) {
        parsed.error = options.action + " needs the desktop, not --headless";
    }
    return parsed;
}

const char* ostrelUsage() {
    return "usage: ostrel [--config FILE] [--port N] [--verbose] [--headless]\n"
           "       ostrel --init [--config FILE]    write a starting configuration\n"
           "       ostrel --check [--config FILE]   try the configured translation server\n"
           "       ostrel --translate-selection     translate the selected text\n"
           "       ostrel --reply-to-selection      replies to the selected customer message\n"
           "       ostrel --replace-selection       replace selected Chinese by its translation\n"
           "       ostrel --translate-screen-area   translate the text of a screen area\n"
           "       ostrel --recognize-screen-area   copy the text of a screen area\n"
           "       ostrel --translate-clipboard-image   translate the text of a copied picture\n"
           "       ostrel --show                    the translator window\n"
           "       ostrel --settings                the settings dialog\n"
           "       ostrel --help                    this text\n"
           "Without --headless and with a display, Ostrel shows a tray icon and takes its\n"
           "hotkeys; an action asks the running Ostrel and exits.\n";
}

namespace {

/// $XDG_CONFIG_HOME + `name`, or ~/.config + `name`; empty without a home.
std::string inConfigHome(const std::string& name) {
    const std::string config = configFolder();
    return config.empty() ? std::string{} : config + name;
}

} // namespace

// `main` uses this only when no --config was given.
std::string defaultConfigPath() {
    return inConfigHome("/ostrel/ostrel.json");
}

std::string imePreferencesPath() {
    return inConfigHome("/TavrinIME/defaults.json");
}

} // namespace tavrin::companion
