#include "ocr/language_map.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>
#include <vector>

namespace tavrin::ocr {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char may hold.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::vector<std::string> subtags(std::string_view tag) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= tag.size()) {
        std::size_t end = tag.find_first_of("-_", start);
        if (end == std::string_view::npos) {
            end = tag.size();
        }
        out.push_back(lower(tag.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

// Requiring letters keeps out four-digit variants such as the "1996" of "de-1996".
bool isScript(const std::string& subtag) {
    return subtag.size() == 4 && std::all_of(subtag.begin(), subtag.end(),
                                             [](unsigned char c) { return std::isalpha(c); });
}

// Language subtag → model, for every language with a model in Debian's tesseract-ocr-* packages
// that a caller is likely to name. Chinese and a few languages with several scripts are decided
// in traineddataFor.
constexpr std::array<std::pair<std::string_view, std::string_view>, 60> kModels = {{
    {"af", "afr"}, {"am", "amh"}, {"ar", "ara"},  {"ars", "ara"}, {"az", "aze"}, {"be", "bel"},
    {"bg", "bul"}, {"bn", "ben"}, {"ca", "cat"},  {"cs", "ces"},  {"cy", "cym"}, {"da", "dan"},
    {"de", "deu"}, {"el", "ell"}, {"en", "eng"},  {"es", "spa"},  {"et", "est"}, {"eu", "eus"},
    {"fa", "fas"}, {"fi", "fin"}, {"fil", "fil"}, {"fr", "fra"},  {"ga", "gle"}, {"gl", "glg"},
    {"gu", "guj"}, {"he", "heb"}, {"hi", "hin"},  {"hr", "hrv"},  {"hu", "hun"}, {"hy", "hye"},
    {"id", "ind"}, {"is", "isl"}, {"it", "ita"},  {"iw", "heb"},  {"ja", "jpn"}, {"ka", "kat"},
    {"kk", "kaz"}, {"km", "khm"}, {"ko", "kor"},  {"lo", "lao"},  {"lt", "lit"}, {"lv", "lav"},
    {"mk", "mkd"}, {"mn", "mon"}, {"ms", "msa"},  {"nb", "nor"},  {"nl", "nld"}, {"nn", "nor"},
    {"no", "nor"}, {"pl", "pol"}, {"pt", "por"},  {"ro", "ron"},  {"ru", "rus"}, {"sk", "slk"},
    {"sl", "slv"}, {"sv", "swe"}, {"th", "tha"},  {"tr", "tur"},  {"uk", "ukr"}, {"vi", "vie"},
}};

} // namespace

std::string traineddataFor(std::string_view tag) {
    const std::vector<std::string> parts = subtags(tag);
    const std::string& language = parts.front();
    std::string script;
    std::string region;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (script.empty() && region.empty() && isScript(parts[i])) {
            script = parts[i];
        } else if (region.empty() && (parts[i].size() == 2 || parts[i].size() == 3)) {
            region = parts[i];
        }
    }
    if (language == "zh" || language == "yue") {
        if (script == "hans") {
            return "chi_sim";
        }
        if (script == "hant") {
            return "chi_tra";
        }
        // Without a script: Cantonese and the Chinese of Taiwan, Hong Kong and Macau are
        // written in Traditional characters.
        const bool traditional =
            language == "yue" || region == "tw" || region == "hk" || region == "mo";
        return traditional ? "chi_tra" : "chi_sim";
    }
    if (language == "sr") {
        return script == "latn" ? "srp_latn" : "srp";
    }
    if (language == "uz") {
        return script == "cyrl" ? "uzb_cyrl" : "uzb";
    }
    for (const auto& [subtag, model] : kModels) {
        if (language == subtag) {
            return std::string(model);
        }
    }
    return {};
}

std::string tesseractLanguages(const LanguagePass& pass, const std::set<std::string>& installed) {
    std::vector<std::string> models;
    for (const std::string& tag : pass) {
        std::string model = traineddataFor(tag);
        if (!model.empty() && installed.contains(model) &&
            std::find(models.begin(), models.end(), model) == models.end()) {
            models.push_back(std::move(model));
        }
    }
    if (models.empty()) {
        return "eng";
    }
    std::string out = models.front();
    for (std::size_t i = 1; i < models.size(); ++i) {
        out += "+" + models[i];
    }
    return out;
}

} // namespace tavrin::ocr
