#include "ime/activation.h"

#include <algorithm>

#include "bridge/json_call.h"
#include "ime/languages.h"

namespace tavrin::ime {

namespace {

std::string member(const nlohmann::json& entry, const char* key, const std::string& fallback) {
    const auto it = entry.find(key);
    return it == entry.end() ? fallback : it->get<std::string>();
}

// Installs a list of language entries, already checked to be objects of strings.
void installLanguages(const nlohmann::json& list) {
    std::vector<std::string> codes;
    std::map<std::string, std::string> tags;
    std::map<std::string, std::string> names;
    for (const auto& entry : list) {
        // Entries without a code are skipped: everything that cycles through the languages
        // needs one.
        if (!entry.contains("code")) {
            continue;
        }
        const std::string code = entry["code"].get<std::string>();
        codes.push_back(code);
        tags[code] = member(entry, "tag", code);
        names[code] = member(entry, "name", code);
    }
    // Without a language to translate into, Return would wait for a translation for ever.
    if (std::none_of(codes.begin(), codes.end(), [](const auto& c) { return c != "zh"; })) {
        return;
    }
    LANGS = std::move(codes);
    LANG_TAG = std::move(tags);
    LANG_NAME = std::move(names);
}

} // namespace

const nlohmann::json* stringObjects(const nlohmann::json& answer, const char* key) {
    const auto it = answer.find(key);
    if (it == answer.end() || !it->is_array()) {
        return nullptr;
    }
    for (const auto& entry : *it) {
        if (!entry.is_object()) {
            return nullptr;
        }
        for (const auto& [k, v] : entry.items()) {
            if (!v.is_string()) {
                return nullptr;
            }
        }
    }
    return &*it;
}

void fetchLanguages(ImeProcess& process) {
    MainLoop* loop = &process.loop;
    bridge::bridgeCall(process.transport, "/ime/langs", nlohmann::json::object(),
                       [loop](std::optional<nlohmann::json> answer) {
                           if (!answer) {
                               return;
                           }
                           const nlohmann::json* langs = stringObjects(*answer, "langs");
                           if (!langs || langs->size() < 2) {
                               return;
                           }
                           loop->post([list = *langs] { installLanguages(list); });
                       });
}

void fetchTerms(ImeProcess& process) {
    if (process.termsLoaded) {
        return;
    }
    process.termsLoaded = true;
    auto request =
        bridge::bridgeRequest("/ime/terms", nlohmann::json::object(), bridge::kCallTimeout);
    if (!request) {
        process.termsLoaded = false;
        return;
    }
    ImeProcess* p = &process;
    bridge::sendRequest(process.transport, std::move(*request),
                        [p](std::optional<nlohmann::json> answer) {
                            if (!answer) {
                                p->termsLoaded = false;
                                return;
                            }
                            const auto terms = answer->find("terms");
                            bool termsOk = terms != answer->end() && terms->is_array();
                            std::vector<std::string> words;
                            if (termsOk) {
                                for (const auto& t : *terms) {
                                    if (!t.is_string()) {
                                        termsOk = false;
                                        break;
                                    }
                                    words.push_back(t.get<std::string>());
                                }
                            }
                            if (termsOk) {
                                // The engine keeps terms that come before its dictionary.
                                engine::PinyinEngine& engine = p->engine;
                                p->background.emplace_back([&engine, words = std::move(words)] {
                                    engine.addTerms(words);
                                });
                            } else {
                                p->termsLoaded = false;
                            }
                            if (const nlohmann::json* phrases = stringObjects(*answer, "phrases")) {
                                std::map<std::string, std::string> map;
                                for (const auto& entry : *phrases) {
                                    if (entry.contains("key") && entry.contains("text")) {
                                        map.emplace(entry["key"].get<std::string>(),
                                                    entry["text"].get<std::string>());
                                    }
                                }
                                p->phrases = std::move(map);
                            }
                        });
}

} // namespace tavrin::ime
