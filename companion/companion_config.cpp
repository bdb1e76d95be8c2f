#include "companion/companion_config.h"

#include <algorithm>
#include <map>
#include <regex>

#include <nlohmann/json.hpp>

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

} // namespace

bool isLanguageCode(const std::string& code) {
    static const std::regex kCode("[a-z]{2,3}(-[A-Za-z0-9]{2,8})?");
    return std::regex_match(code, kCode);
}

Language languageFor(const std::string& code) {
    const auto& table = knownLanguages();
    const auto it = table.find(code);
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
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object()) {
        return std::nullopt;
    }
    ConfigResult result;
    CompanionConfig& config = result.config;
    auto warn = [&](const std::string& field, const std::string& why) {
        result.warnings.push_back("ignoring \"" + field + "\": " + why);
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
    return result;
}

std::string initialConfigText() {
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
  "temperature": 0.2
}
)";
}

} // namespace tavrin::companion
