#include "companion/companion_config.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <regex>

#include <nlohmann/json.hpp>

#include "common/file_text.h"
#include "common/utf8.h"
#include "companion/hotkey_spec.h"
#include "companion/prompts.h"

namespace tavrin::companion {

namespace {

struct KnownLanguage {
    const char* tag;
    const char* name;
    const char* englishName;
};

const std::map<std::string, KnownLanguage>& knownLanguages() {
    static const std::map<std::string, KnownLanguage> kTable = {
        {"ru", {"Ру", "俄语", "Russian"}},        {"en", {"En", "English", "English"}},
        {"zh", {"中", "中文", "Chinese"}},        {"uk", {"Ук", "乌克兰语", "Ukrainian"}},
        {"kk", {"Қа", "哈萨克语", "Kazakh"}},     {"de", {"De", "德语", "German"}},
        {"fr", {"Fr", "法语", "French"}},         {"es", {"Es", "西班牙语", "Spanish"}},
        {"pt", {"Pt", "葡萄牙语", "Portuguese"}}, {"it", {"It", "意大利语", "Italian"}},
        {"ja", {"日", "日语", "Japanese"}},       {"ko", {"한", "韩语", "Korean"}},
        {"ar", {"ع", "阿拉伯语", "Arabic"}},      {"tr", {"Tr", "土耳其语", "Turkish"}},
        {"vi", {"Vi", "越南语", "Vietnamese"}},   {"th", {"ไท", "泰语", "Thai"}},
        {"pl", {"Pl", "波兰语", "Polish"}},       {"uz", {"Uz", "乌兹别克语", "Uzbek"}},
    };
    return kTable;
}

const char* const kKnownFields[] = {
    "backend",     "url",         "model",           "api_key_env",  "api_key_file",
    "langs",       "source_lang", "timeout_s",       "max_parallel", "memory_entries",
    "temperature", "hotkeys",     "watch_selection", "tone",         "reading",
};

/// "a", "b" or "c" for a warning that lists what a field accepts.
std::string quotedChoices(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += i == 0 ? "" : i + 1 == names.size() ? " or " : ", ";
        text += "\"" + names[i] + "\"";
    }
    return text;
}

/// What presses `combination`, whatever its spelling ("ctrl+alt+e" and "Alt+Ctrl+E" are one
/// key), or empty when it is no hotkey.
std::string keyIdentity(const std::string& action, const std::string& combination) {
    // Relies on the argument being the action, one separating character and then the key, so that
    // cutting action.size() + 1 characters leaves the part by which two actions can be compared.
    const std::string argument = hotkeySpecFor(action, combination).argument;
    return argument.empty() ? std::string{} : argument.substr(action.size() + 1);
}

/// Reads "hotkeys" over the defaults already in `config`. Two actions on one key would fire
/// together, so a key goes to the file's combination before a default (which is then off), and
/// between two of the file's to the action first in the menu (the other keeps its default).
void readHotkeys(const nlohmann::json& doc, CompanionConfig& config,
                 const std::function<void(const std::string&, const std::string&)>& warn) {
    const auto it = doc.find("hotkeys");
    if (it == doc.end() || it->is_null()) {
        return;
    }
    if (!it->is_object()) {
        warn("hotkeys", "not an object of action names and key combinations");
        return;
    }
    std::vector<std::string> order;
    for (const auto& entry : defaultHotkeys()) {
        order.push_back(entry.first);
    }
    const std::string offered = quotedChoices(order);
    // Well-formed entries wait here until conflicts are settled; config keeps its default for
    // whatever is refused.
    std::map<std::string, std::string> given;
    for (const auto& [action, value] : it->items()) {
        const std::string field = "hotkeys." + action;
        if (!isHotkeyAction(action)) {
            warn(field, "not a known action; they are " + offered);
        } else if (!value.is_string()) {
            warn(field, "not a string");
        } else if (const std::string combination = value.get<std::string>();
                   !combination.empty() && keyIdentity(action, combination).empty()) {
            // Reached for a combination that is not empty and yields no key. An empty one is
            // accepted below, since that is how the file turns an action off.
            warn(field, hotkeySpecFor(action, combination).problem);
        } else {
            given[action] = combination;
        }
    }
    std::map<std::string, std::string> holder;
    // Takes the key for the action, or warns and returns false when another action holds it. An
    // action that is off claims nothing, so several can be empty at once.
    auto claim = [&](const std::string& action, const std::string& combination) {
        const std::string key = keyIdentity(action, combination);
        if (key.empty()) {
            return true;
        }
        const auto [at, fresh] = holder.emplace(key, action);
        if (!fresh) {
            warn("hotkeys." + action,
                 "\"" + combination + "\" is already the hotkey of \"" + at->second + "\"");
        }
        return fresh;
    };
    // The file's combinations claim first, in menu order. If translate and reply are given the
    // same free key, translate gets it; reply is erased here and falls back to its default,
    // Ctrl+Alt+Q, in the next pass.
    for (const std::string& action : order) {
        if (const auto g = given.find(action); g != given.end() && !claim(action, g->second)) {
            given.erase(g);
        }
    }
    // Defaults claim what is left. With reply set to Ctrl+Alt+E in the file, the default of
    // translate finds that key taken, so translate is switched off.
    for (const std::string& action : order) {
        if (const auto g = given.find(action); g != given.end()) {
            // Its key was claimed in the first pass; a second claim would report the action as
            // conflicting with itself.
            config.hotkeys[action] = g->second;
        } else if (const auto d = config.hotkeys.find(action);
                   d != config.hotkeys.end() && !claim(action, d->second)) {
            d->second.clear();
        }
    }
}

/// Edits (insert, delete, change, swap two neighbours) between two short names.
std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        for (std::size_t j = 0; j <= b.size(); ++j) {
            if (i == 0 || j == 0) {
                d[i][j] = i + j;
                continue;
            }
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

/// The known field `name` was probably meant to be, or empty.
std::string nearestKnownField(const std::string& name) {
    const std::string lower = asciiLower(name);
    for (const char* known : kKnownFields) {
        const std::size_t limit = std::string_view(known).size() < 5 ? 1 : 2;
        if (editDistance(lower, known) <= limit) {
            return known;
        }
    }
    return {};
}

bool isKnownField(const std::string& name) {
    return std::find_if(std::begin(kKnownFields), std::end(kKnownFields),
                        [&](const char* known) { return name == known; }) != std::end(kKnownFields);
}

/// Finds where a text stops being JSON without building anything and without exceptions.
class SyntaxCheck : public nlohmann::json_sax<nlohmann::json> {
public:
    // The value callbacks return true to let the parser go on and drop what they are given;
    // parseConfig() builds the document in a second pass.
    bool null() override { return true; }

    bool boolean(bool) override { return true; }

    bool number_integer(number_integer_t) override { return true; }

    bool number_unsigned(number_unsigned_t) override { return true; }

    bool number_float(number_float_t, const string_t&) override { return true; }

    bool string(string_t&) override { return true; }

    bool binary(binary_t&) override { return true; }

    bool start_object(std::size_t) override { return true; }

    bool key(string_t&) override { return true; }

    bool end_object() override { return true; }

    bool start_array(std::size_t) override { return true; }

    bool end_array() override { return true; }

    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& error) override {
        position_ = position;
        message_ = error.what();
        return false;
    }

    /// "ostrel.json 第 3 行第 9 列有错：" and the parser's own words, or empty for valid JSON.
    std::string problem(std::string_view text) const {
        if (message_.empty()) {
            return {};
        }
        const std::string_view before =
            text.substr(0, std::max<std::size_t>(std::min(position_, text.size()), 1) - 1);
        const std::size_t line =
            1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
        const std::size_t lineStart = before.rfind('\n');
        const std::size_t column =
            before.size() - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
        // "[json.exception.parse_error.101] parse error at line 3, column 9: syntax error …"
        const std::size_t colon = message_.find(": ");
        const std::string words =
            colon == std::string::npos ? message_ : message_.substr(colon + 2);
        return "ostrel.json 第 " + std::to_string(line) + " 行第 " + std::to_string(column) +
               " 列有错：" + words;
    }

private:
    std::size_t position_ = 0;
    std::string message_;
};

/// What the chosen backend still needs, as the panel says it; empty when it has it.
std::string missingForBackend(const nlohmann::json& doc, const CompanionConfig& config,
                              const std::vector<std::string>& unknownFields) {
    // Names the missing field and asks about unknown fields that resemble it, so "modle" shows up
    // in the message about "model".
    auto missing = [&](const char* field) {
        std::string problem = std::string("ostrel.json 缺少 \"") + field + "\"";
        for (const std::string& name : unknownFields) {
            if (nearestKnownField(name) == field) {
                problem += "（写成了 \"" + name + "\"？）";
            }
        }
        return problem;
    };
    if (config.backend == BackendKind::None) {
        return {};
    }
    // parseConfig() empties a url it refuses, so an empty one is either missing or malformed; the
    // document tells which.
    if (config.url.empty()) {
        // The settings dialog writes an empty address where the user gave none.
        const bool given = doc.contains("url") && doc["url"] != "";
        return given ? "ostrel.json 的 \"url\" 不是 http:// 或 https:// 地址" : missing("url");
    }
    if (config.backend == BackendKind::OpenAi && config.model.empty()) {
        return missing("model");
    }
    return {};
}

} // namespace

// The first entry is the default of CompanionConfig and the fallback for requests without a known
// tone, so reordering the list changes both.
const std::vector<std::string>& knownTones() {
    static const std::vector<std::string> kTones = {"biz", "formal", "casual"};
    return kTones;
}

// A vector of pairs and not a map, because the order is used: it decides which action wins a
// shared key and how a new file lists them.
const std::vector<std::pair<std::string, std::string>>& defaultHotkeys() {
    // Free in the default shortcuts of GNOME, Plasma (5 and 6), Xfce and Fcitx 5, which holds
    // Ctrl+Alt+H, J and P; R, K and X were Plasma 5's, A, L, T, D, F and Esc are taken
    // elsewhere. W reads the Words of a screen area. Settings, copying a screen area's text and a
    // copied picture are reached from the tray, seldom enough to leave a key free.
    static const std::vector<std::pair<std::string, std::string>> kDefaults = {
        {"translate", "Ctrl+Alt+E"}, {"reply", "Ctrl+Alt+Q"}, {"replace", "Ctrl+Alt+S"},
        {"screen", "Ctrl+Alt+W"},    {"recognize", ""},       {"image", ""},
        {"show", "Ctrl+Alt+O"},      {"settings", ""},
    };
    return kDefaults;
}

bool isHotkeyAction(const std::string& action) {
    const auto& defaults = defaultHotkeys();
    return std::any_of(defaults.begin(), defaults.end(),
                       [&](const auto& entry) { return entry.first == action; });
}

// The whole string must match: "ru" and "zh-Hans" pass, while "RU", "zh-" and "zh-Hans-CN" fail,
// since one subtag at most is allowed.
bool isLanguageCode(const std::string& code) {
    static const std::regex kCode("[a-z]{2,3}(-[A-Za-z0-9]{2,8})?");
    return std::regex_match(code, kCode);
}

Language languageFor(const std::string& code) {
    const auto& table = knownLanguages();
    const auto it = table.find(code);
    // The lookup is exact, so "zh-Hans" is not found although "zh" is, and it serves as its own
    // tag and names.
    if (it == table.end()) {
        return {code, code, code, code};
    }
    return {code, it->second.tag, it->second.name, it->second.englishName};
}

std::string_view backendName(BackendKind kind) {
    switch (kind) {
    case BackendKind::OpenAi:
        return "openai";
    case BackendKind::LibreTranslate:
        return "libretranslate";
    case BackendKind::None:
        break;
    }
    return "none";
}

std::optional<ConfigResult> parseConfig(std::string_view text) {
    std::string ignored;
    return parseConfig(text, ignored);
}

std::optional<ConfigResult> parseConfig(std::string_view text, std::string& error) {
    SyntaxCheck check;
    nlohmann::json::sax_parse(text, &check);
    error = check.problem(text);
    if (!error.empty()) {
        return std::nullopt;
    }
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object()) {
        error = "ostrel.json 不是一个 JSON 对象：整个文件应在 { } 之中";
        return std::nullopt;
    }
    ConfigResult result;
    CompanionConfig& config = result.config;
    auto warn = [&](const std::string& field, const std::string& why) {
        result.warnings.push_back("ignoring \"" + field + "\": " + why);
        result.ignored.push_back({field, why});
    };
    auto readString = [&](const char* field, std::string& into) {
        const auto it = doc.find(field);
        if (it == doc.end() || it->is_null()) {
            return;
        }
        if (!it->is_string()) {
            warn(field, "not a string");
            return;
        }
        into = it->get<std::string>();
    };
    auto readInt = [&](const char* field, int& into, int low, int high) {
        const auto it = doc.find(field);
        if (it == doc.end() || it->is_null()) {
            return;
        }
        if (!it->is_number_integer() || it->get<long long>() < low || it->get<long long>() > high) {
            warn(field,
                 "not a whole number from " + std::to_string(low) + " to " + std::to_string(high));
            return;
        }
        into = it->get<int>();
    };

    std::string backend;
    readString("backend", backend);
    if (backend == "openai") {
        config.backend = BackendKind::OpenAi;
    } else if (backend == "libretranslate") {
        config.backend = BackendKind::LibreTranslate;
    } else if (!backend.empty() && backend != "none") {
        warn("backend", "not \"openai\", \"libretranslate\" or \"none\"");
        result.problem = "ostrel.json 的 \"backend\" 不认识：\"" + backend +
                         "\"（可用 \"openai\" 或 \"libretranslate\"）";
    }
    readString("url", config.url);
    while (!config.url.empty() && config.url.back() == '/') {
        config.url.pop_back();
    }
    if (!config.url.empty() && config.url.rfind("http://", 0) != 0 &&
        config.url.rfind("https://", 0) != 0) {
        warn("url", "not an http:// or https:// address");
        config.url.clear();
    }
    readString("model", config.model);
    readString("api_key_env", config.apiKeyEnv);
    readString("api_key_file", config.apiKeyFile);
    readString("source_lang", config.sourceLang);
    readInt("timeout_s", config.timeoutSeconds, 1, 600);
    readInt("max_parallel", config.maxParallel, 1, 16);
    readInt("memory_entries", config.memoryEntries, 0, 1000000);
    if (const auto it = doc.find("temperature"); it != doc.end() && !it->is_null()) {
        if (it->is_number() && it->get<double>() >= 0 && it->get<double>() <= 2) {
            config.temperature = it->get<double>();
        } else {
            warn("temperature", "not a number from 0 to 2");
        }
    }
    if (const auto it = doc.find("langs"); it != doc.end() && !it->is_null()) {
        std::vector<Language> langs;
        bool valid = it->is_array();
        for (const auto& entry : valid ? *it : nlohmann::json::array()) {
            if (!entry.is_string() || !isLanguageCode(entry.get<std::string>())) {
                valid = false;
                break;
            }
            const std::string code = entry.get<std::string>();
            const bool seen = std::any_of(langs.begin(), langs.end(),
                                          [&](const Language& l) { return l.code == code; });
            if (!seen) {
                langs.push_back(languageFor(code));
            }
        }
        const bool hasForeign = std::any_of(langs.begin(), langs.end(),
                                            [](const Language& l) { return l.code != "zh"; });
        if (!valid || langs.size() < 2 || !hasForeign) {
            warn("langs", "needs two or more language codes such as \"ru\", one of them foreign");
        } else {
            config.langs = std::move(langs);
        }
    }
    if (const auto it = doc.find("tone"); it != doc.end() && !it->is_null()) {
        const auto& tones = knownTones();
        if (it->is_string() &&
            std::find(tones.begin(), tones.end(), it->get<std::string>()) != tones.end()) {
            config.tone = it->get<std::string>();
        } else {
            warn("tone", "not " + quotedChoices(tones));
        }
    }
    for (const auto& [field, value] : {std::pair{"watch_selection", &config.watchSelection},
                                       std::pair{"reading", &config.reading}}) {
        if (const auto it = doc.find(field); it != doc.end() && !it->is_null()) {
            if (it->is_boolean()) {
                *value = it->get<bool>();
            } else {
                warn(field, "not true or false");
            }
        }
    }
    readHotkeys(doc, config, warn);
    std::vector<std::string> unknownFields;
    for (const auto& [name, value] : doc.items()) {
        if (isKnownField(name)) {
            continue;
        }
        unknownFields.push_back(name);
        const std::string near = nearestKnownField(name);
        warn(name, "not a known field" +
                       (near.empty() ? std::string{} : "; did you mean \"" + near + "\"?"));
    }
    if (result.problem.empty()) {
        result.problem = missingForBackend(doc, config, unknownFields);
    }
    return result;
}

// On failure the config stays at its defaults, whose backend is None, and problem says why. An
// empty path ends in the same message as a missing file.
LoadedConfig loadConfigFile(const std::string& path) {
    LoadedConfig loaded;
    const auto text = path.empty() ? std::nullopt : readFileText(path);
    if (!text) {
        struct stat info {};

        // Reading has failed, so stat() tells a file that is there but cannot be used from one
        // that is not.
        loaded.found = !path.empty() && ::stat(path.c_str(), &info) == 0;
        loaded.problem = loaded.found ? "ostrel.json 无法读取（不是普通文件、太大或没有权限）"
                                      : message::kNotConfigured;
        return loaded;
    }
    loaded.found = true;
    std::string error;
    auto parsed = parseConfig(*text, error);
    if (!parsed) {
        loaded.problem = error;
        return loaded;
    }
    loaded.config = std::move(parsed->config);
    loaded.warnings = std::move(parsed->warnings);
    loaded.problem = std::move(parsed->problem);
    return loaded;
}

std::string redactedUrl(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t query = url.find_first_of("?#", hostStart);
    std::string shown = url.substr(0, query);
    const std::size_t hostEnd = std::min(shown.find('/', hostStart), shown.size());
    const std::size_t at = shown.rfind('@', hostEnd == 0 ? 0 : hostEnd - 1);
    if (at != std::string::npos && at >= hostStart && at < hostEnd) {
        shown.replace(hostStart, at - hostStart, "***");
    }
    return query == std::string::npos ? shown : shown + "?…";
}

std::string initialConfigText() {
    std::string hotkeys;
    for (const auto& [action, combination] : defaultHotkeys()) {
        hotkeys += std::string(hotkeys.empty() ? "" : ",\n") + "    \"" + action + "\": \"" +
                   combination + "\"";
    }
    return R"({
  "backend": "openai",
  "url": "http://127.0.0.1:11434/v1",
  "model": "qwen2.5:7b",
  "api_key_env": "",
  "api_key_file": "",
  "langs": ["ru", "en", "zh"],
  "timeout_s": 30,
  "max_parallel": 2,
  "memory_entries": 2000,
  "temperature": 0.2,
  "tone": ")" +
           knownTones().front() + R"(",
  "watch_selection": false,
  "reading": true,
  "hotkeys": {
)" + hotkeys +
           R"(
  }
}
)";
}

} // namespace tavrin::companion
