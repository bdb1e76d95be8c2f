#include "companion/ostrel_setup.h"

#include "companion/api_key.h"
#include "companion/backend.h"

namespace tavrin::companion {

std::string describeConfig(const CompanionConfig& config) {
    std::string text = "backend " + std::string(backendName(config.backend));
    if (config.backend != BackendKind::None) {
        text += " at " + redactedUrl(config.url);
        if (!config.model.empty()) {
            text += " (" + config.model + ")";
        }
    }
    return text;
}

std::shared_ptr<const ActiveSetup> makeSetup(const LoadedConfig& loaded, const std::string& path,
                                             UpstreamClient& client, CompanionLog& log) {
    for (const std::string& warning : loaded.warnings) {
        log.line(path + ": " + warning);
    }
    if (!loaded.problem.empty()) {
        log.line((loaded.found ? path + ": " : "no configuration at " + path + ": ") +
                 loaded.problem);
        return std::make_shared<const ActiveSetup>(
            ActiveSetup{loaded.config, makeUnconfiguredBackend(loaded.problem)});
    }
    std::string keyProblem;
    std::string apiKey = loadApiKey(loaded.config, keyProblem);
    if (!keyProblem.empty()) {
        log.line("api key: " + keyProblem);
    }
    return std::make_shared<const ActiveSetup>(
        ActiveSetup{loaded.config, makeBackend(loaded.config, client, std::move(apiKey))});
}

ConfigReloader::ConfigReloader(std::string path, UpstreamClient& client, CompanionLog& log)
    : path_(std::move(path)), client_(client), log_(log) {
    const LoadedConfig loaded = loadConfigFile(path_);
    first_ = makeSetup(loaded, path_, client_, log_);
    config_ = loaded.config;
    problem_ = loaded.problem;
}

bool ConfigReloader::reload(SetupHolder& holder) {
    const LoadedConfig loaded = loadConfigFile(path_);
    if (loaded.config == config_ && loaded.problem == problem_) {
        return false;
    }
    const bool working = problem_.empty();
    if (working && !loaded.problem.empty()) {
        for (const std::string& warning : loaded.warnings) {
            log_.line(path_ + ": " + warning);
        }
        log_.line(path_ + (loaded.found ? ": " + loaded.problem : " is gone") +
                  "; keeping the configuration in force (" + describeConfig(config_) + ")");
        return false;
    }
    holder.replace(makeSetup(loaded, path_, client_, log_));
    // The request slots and the memory were sized once, at the start.
    if (loaded.config.maxParallel != first_->config.maxParallel ||
        loaded.config.memoryEntries != first_->config.memoryEntries) {
        log_.line("max_parallel and memory_entries take effect at the next start");
    }
    config_ = loaded.config;
    problem_ = loaded.problem;
    log_.line("configuration reloaded: " + describeConfig(config_));
    return true;
}

} // namespace tavrin::companion
