#pragma once

#include <memory>
#include <string>

#include "companion/companion_config.h"
#include "companion/companion_log.h"
#include "companion/companion_service.h"
#include "companion/upstream.h"

namespace tavrin::companion {

/// "backend openai at http://***@host/v1 (qwen2.5:7b)": the setup in words fit for the log.
std::string describeConfig(const CompanionConfig& config);

/// The setup for `loaded`: its backend, or one that answers every request with the problem that
/// keeps it from translating. Warnings, the problem and an API key's trouble go to `log`.
std::shared_ptr<const ActiveSetup> makeSetup(const LoadedConfig& loaded, const std::string& path,
                                             UpstreamClient& client, CompanionLog& log);

/// Puts ostrel.json's configuration in force at the start and again whenever it changes, keeping
/// the last good one through a broken edit.
class ConfigReloader {
public:
    /// Loads `path` now; `setup()` is the result, for the SetupHolder.
    ConfigReloader(std::string path, UpstreamClient& client, CompanionLog& log);

    std::shared_ptr<const ActiveSetup> setup() const { return first_; }

    /// Reads the file again and replaces `holder`'s setup with the new one, unless the file is
    /// gone or broken while a working configuration is in force: that one stays, and the log
    /// says why. Call from one thread at a time. True when a new setup went in force.
    bool reload(SetupHolder& holder);

private:
    std::string path_;
    UpstreamClient& client_;
    CompanionLog& log_;
    std::shared_ptr<const ActiveSetup> first_;
    /// What is in force: its configuration and problem, to skip saves that change nothing.
    CompanionConfig config_;
    std::string problem_;
};

} // namespace tavrin::companion
