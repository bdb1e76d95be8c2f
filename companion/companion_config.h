#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::companion {

enum class BackendKind { None, OpenAi, LibreTranslate };

/// A language the companion offers: the code the input method keys on, the short tag of the
/// panel's language row, the name its hints use, and the English name prompts use.
struct Language {
    std::string code;
    std::string tag;
    std::string name;
    std::string englishName;

    bool operator==(const Language&) const = default;
};

/// A code such as "ru", "de" or "zh-Hans": two or three lowercase letters, and a subtag.
bool isLanguageCode(const std::string& code);

/// Tag, name and English name for a code; unknown codes stand for themselves.
Language languageFor(const std::string& code);

/// The registers the desktop's own translations are asked in, in the order of the input method's
/// tone key; the first one is the default, as in the input method.
const std::vector<std::string>& knownTones();

/// The global hotkeys Ostrel offers and their default combinations, in the order of the tray
/// menu; an empty combination is off. The README and the settings dialog list these.
const std::vector<std::pair<std::string, std::string>>& defaultHotkeys();

/// An action `hotkeys` may name: one of `defaultHotkeys()`, or one reserved for a later version
/// (so that a file it writes reads here without a warning).
bool isHotkeyAction(const std::string& action);

/// The configuration file, ostrel.json. The first fields are the ones scripts and packages write;
/// their names stay stable.
struct CompanionConfig {
    BackendKind backend = BackendKind::None;
    std::string url;
    std::string model;
    std::string apiKeyEnv;
    std::string apiKeyFile;
    std::vector<Language> langs = {languageFor("ru"), languageFor("en"), languageFor("zh")};
    int timeoutSeconds = 30;
    /// Upstream requests running at once, over all clients.
    int maxParallel = 2;
    /// Complete translations kept in memory.
    int memoryEntries = 2000;
    /// What LibreTranslate calls Chinese ("zh", or "zh-Hans" on newer servers).
    std::string sourceLang = "zh";
    double temperature = 0.2;
    /// Action → key combination as written ("Ctrl+Alt+E"); "" is off. Every action of
    /// `defaultHotkeys()` is there; no two share a key.
    std::map<std::string, std::string> hotkeys = {defaultHotkeys().begin(), defaultHotkeys().end()};
    /// Translate what the user selects without a hotkey.
    bool watchSelection = false;
    /// Ask a chat model for its own reading of the pinyin being typed, sent as "zh".
    bool reading = true;
    /// One of `knownTones()`.
    std::string tone = knownTones().front();

    bool operator==(const CompanionConfig&) const = default;
};

/// One field `parseConfig` ignored.
struct ConfigWarning {
    /// "langs", or "hotkeys.reply" for one action.
    std::string field;
    /// What is wrong with it, in English, as the log says it.
    std::string why;

    bool operator==(const ConfigWarning&) const = default;
};

struct ConfigResult {
    CompanionConfig config;
    /// Fields that were ignored, one line each, for the log.
    std::vector<std::string> warnings;
    /// The same warnings by field, for the settings dialog to name the one to fix.
    std::vector<ConfigWarning> ignored;
    /// What keeps this configuration from translating, for the panel, the log and --check: a
    /// short Chinese lead naming ostrel.json and the detail ("ostrel.json 缺少 \"model\"").
    /// Empty when it names a usable server, or no server at all.
    std::string problem;
};

/// Parses ostrel.json. Nothing when the text is not a JSON object, with the reason in `error`
/// (the line and column of a syntax error). A field of the wrong type or value, or an unknown
/// one, is ignored with a warning and keeps its default.
std::optional<ConfigResult> parseConfig(std::string_view text, std::string& error);

/// The same without the reason.
std::optional<ConfigResult> parseConfig(std::string_view text);

/// The configuration file at `path` as the process uses it.
struct LoadedConfig {
    CompanionConfig config;
    std::vector<std::string> warnings;
    /// As in `ConfigResult`, also for a file that is missing, unreadable or not JSON; the panel's
    /// message for a missing file says to run `ostrel --init`.
    std::string problem;
    /// The file is there (even if broken).
    bool found = false;
};

/// Reads and parses ostrel.json at `path`.
LoadedConfig loadConfigFile(const std::string& path);

/// `url` fit for a log: user name, password and query replaced ("http://***@host/v1?…"), since
/// they may hold credentials.
std::string redactedUrl(const std::string& url);

/// The starting file `ostrel --init` writes: an OpenAI-compatible server at Ollama's default
/// address.
std::string initialConfigText();

std::string_view backendName(BackendKind kind);

} // namespace tavrin::companion
