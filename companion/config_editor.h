#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/companion_config.h"

namespace tavrin::companion {

/// What the settings dialog shows and edits of ostrel.json; the fields it does not show stay in
/// the file as they are.
struct SettingsForm {
    /// "openai", "libretranslate" or "none".
    std::string backend;
    std::string url;
    std::string model;
    std::string apiKeyEnv;
    std::string apiKeyFile;
    /// Language codes in the order of the panel's row ("ru", "en", "zh").
    std::vector<std::string> langs;
    std::string tone;
    /// Action → key combination ("Ctrl+Alt+E"); "" is off.
    std::map<std::string, std::string> hotkeys;
    bool watchSelection = false;
    /// The chat model reads the pinyin being typed (`CompanionConfig::reading`).
    bool reading = true;

    bool operator==(const SettingsForm&) const = default;
};

/// The form filled from the configuration in force. Any thread.
SettingsForm formFromConfig(const CompanionConfig& config);

/// `originalText` (ostrel.json as it is; empty when there is none) with the form's fields set,
/// two spaces a level and a final newline. Other fields keep their values and places; a text that
/// is no JSON object is replaced as a whole. Nothing when `parseConfig` would ignore one of the
/// form's fields or find the backend unusable, with a short Chinese `error` naming the field for
/// the dialog. Any thread.
std::optional<std::string> editedConfigText(std::string_view originalText, const SettingsForm& form,
                                            std::string& error);

/// Writes `text` to ostrel.json at `path` with mode 0600 (it may say where an API key is),
/// replacing the old file at once so that the reloading companion never reads half of it. False
/// with a Chinese `error` when it could not. Any thread.
bool saveConfigText(const std::string& path, const std::string& text, std::string& error);

} // namespace tavrin::companion
