#include "companion/config_editor.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/file_text.h"

namespace tavrin::companion {

namespace {

using OrderedJson = nlohmann::ordered_json;

/// The dialog's words for a field `parseConfig` ignored.
std::string dialogError(const ConfigWarning& warning) {
    const std::string& field = warning.field;
    if (field == "backend") {
        return "\"backend\" 只能是 openai、libretranslate 或 none";
    }
    if (field == "url") {
        return "\"url\" 不是 http:// 或 https:// 地址";
    }
    if (field == "langs") {
        return "\"langs\" 至少要有两种语言代码（如 \"ru\"），其中一种不是中文";
    }
    if (field == "tone") {
        std::string tones;
        for (const std::string& tone : knownTones()) {
            tones += (tones.empty() ? "" : "、") + tone;
        }
        return "\"tone\" 只能是 " + tones;
    }
    if (field.rfind("hotkeys.", 0) == 0) {
        return "快捷键 \"" + field.substr(8) + "\" 不能用：" + warning.why;
    }
    return "\"" + field + "\" 不能用：" + warning.why;
}

/// True for a field the form sets, so that what the file held before does not stop a save.
bool isFormField(const std::string& field, const SettingsForm& form) {
    static const char* const kFields[] = {
        "backend",         "url",  "model",   "api_key_env", "api_key_file", "langs",
        "watch_selection", "tone", "hotkeys", "reading"};
    // A known action the form leaves out can still lose its key to one the form gives.
    if (field.rfind("hotkeys.", 0) == 0) {
        const std::string action = field.substr(8);
        return form.hotkeys.count(action) > 0 || isHotkeyAction(action);
    }
    return std::find(std::begin(kFields), std::end(kFields), field) != std::end(kFields);
}

} // namespace

SettingsForm formFromConfig(const CompanionConfig& config) {
    SettingsForm form;
    form.backend = std::string(backendName(config.backend));
    form.url = config.url;
    form.model = config.model;
    form.apiKeyEnv = config.apiKeyEnv;
    form.apiKeyFile = config.apiKeyFile;
    for (const Language& lang : config.langs) {
        form.langs.push_back(lang.code);
    }
    form.tone = config.tone;
    form.hotkeys = config.hotkeys;
    form.watchSelection = config.watchSelection;
    form.reading = config.reading;
    return form;
}

std::optional<std::string> editedConfigText(std::string_view originalText, const SettingsForm& form,
                                            std::string& error) {
    OrderedJson doc = OrderedJson::parse(originalText, nullptr, false);
    if (!doc.is_object()) {
        doc = OrderedJson::object();
    }
    doc["backend"] = form.backend;
    doc["url"] = form.url;
    doc["model"] = form.model;
    doc["api_key_env"] = form.apiKeyEnv;
    doc["api_key_file"] = form.apiKeyFile;
    doc["langs"] = form.langs;
    doc["tone"] = form.tone;
    doc["watch_selection"] = form.watchSelection;
    doc["reading"] = form.reading;
    // Actions the form does not name (a later version's) stay as the file has them.
    OrderedJson& hotkeys = doc["hotkeys"];
    if (!hotkeys.is_object()) {
        hotkeys = OrderedJson::object();
    }
    for (const auto& [action, combination] : form.hotkeys) {
        hotkeys[action] = combination;
    }
    // Text the dialog was given that is not UTF-8 is written with U+FFFD rather than refused.
    const std::string text =
        doc.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace) + "\n";

    std::string parseError;
    const auto parsed = parseConfig(text, parseError);
    if (!parsed) {
        error = parseError;
        return std::nullopt;
    }
    for (const ConfigWarning& warning : parsed->ignored) {
        if (isFormField(warning.field, form)) {
            error = dialogError(warning);
            return std::nullopt;
        }
    }
    if (!parsed->problem.empty()) {
        error = parsed->problem;
        return std::nullopt;
    }
    return text;
}

bool saveConfigText(const std::string& path, const std::string& text, std::string& error) {
    std::string why;
    if (!writeFileAtomically(path, text, 0600, why)) {
        error = "无法保存 ostrel.json：" + why;
        return false;
    }
    return true;
}

} // namespace tavrin::companion
