#include "companion/ostrel_options.h"

#include <cstdlib>

#include "common/support_folder.h"

namespace tavrin::companion {

namespace {

bool parsePort(const std::string& text, int& port) {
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
    for (size_t i = 0; i < args.size() && parsed.error.empty(); ++i) {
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
        } else {
            parsed.error =
                (arg.rfind('-', 0) == 0 ? "unknown option " : "unexpected argument ") + arg;
        }
    }
    if (parsed.error.empty() && options.init && options.check) {
        parsed.error = "--init and --check go one at a time";
    }
    return parsed;
}

const char* ostrelUsage() {
    return "usage: ostrel [--config FILE] [--port N] [--verbose]\n"
           "       ostrel --init [--config FILE]    write a starting configuration\n"
           "       ostrel --check [--config FILE]   try the configured translation server\n"
           "       ostrel --help                    this text\n";
}

std::string defaultConfigPath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg) + "/ostrel/ostrel.json";
    }
    const std::string home = homeFolder();
    return home.empty() ? std::string{} : home + "/.config/ostrel/ostrel.json";
}

} // namespace tavrin::companion
