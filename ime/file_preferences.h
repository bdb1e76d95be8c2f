#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ime/preferences.h"

namespace tavrin::ime {

/// Preferences kept in one JSON object file, read once when constructed and rewritten whole on
/// every change: first to a temporary file beside it, then renamed over it, so that a crash or a
/// full disk leaves either the old file or the new one, never half of one. A file that is not a
/// JSON object is renamed to `<path>.corrupt`, where the user's settings can still be rescued,
/// and the preferences start empty. With an empty path nothing is read or written. Main thread
/// only.
class FilePreferences final : public Preferences {
public:
    explicit FilePreferences(std::string path);

    /// "defaults.json" in "TavrinIME" under `$XDG_CONFIG_HOME`, or under `~/.config` when that is
    /// unset, empty or not absolute; empty when no home folder can be found.
    static std::string defaultPath();

    std::optional<nlohmann::json> value(const std::string& key) const override;
    void setValue(const std::string& key, nlohmann::json value) override;

    const std::string& path() const { return path_; }

private:
    void load();
    bool save() const;

    std::string path_;
    nlohmann::json values_ = nlohmann::json::object();
};

} // namespace tavrin::ime
