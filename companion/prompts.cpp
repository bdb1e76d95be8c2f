#include "companion/prompts.h"

#include "common/utf8.h"

namespace tavrin::companion {

namespace {

std::string registerOf(const std::string& tone) {
    if (tone == "formal") {
        return "formal and polite, as in an official letter";
    }
    if (tone == "casual") {
        return "casual and friendly, as in a chat between acquaintances";
    }
    return "businesslike: clear, courteous and concise, as between a seller and a customer";
}

std::string withoutReasoning(std::string_view raw) {
    std::string text(raw);
    for (;;) {
        const size_t open = text.find("<think>");
        if (open == std::string::npos) {
            return text;
        }
        const size_t close = text.find("</think>", open);
        if (close == std::string::npos) {
            return text.substr(0, open); // still thinking: nothing to show yet
        }
        text.erase(open, close + 8 - open);
    }
}

} // namespace

nlohmann::json translationMessages(const TranslationJob& job) {
    std::string system =
        "You translate Chinese chat messages into " + job.target.englishName + " (language code " +
        job.target.code + ") for a person typing to a customer. Use a " + registerOf(job.tone) +
        " register. Answer with the translation only: no quotes, no notes, no explanations, no "
        "romanisation. Keep names, numbers, prices and product codes as they are. The message may "
        "still be being typed; translate what is there.";
    if (!job.pinyin.empty()) {
        system += " The end of the message was converted from pinyin by an input method and may "
                  "contain wrong characters; its pinyin was \"" +
                  job.pinyin +
                  "\". Where a character looks wrong, translate what the pinyin means.";
    }
    return nlohmann::json::array(
        {{{"role", "system"}, {"content", system}}, {{"role", "user"}, {"content", job.draft}}});
}

nlohmann::json replyMessages(const ReplyJob& job) {
    const std::string system =
        "You help a Chinese-speaking seller answer a customer's message. Answer with one JSON "
        "object and nothing else, of this form: {\"meaning\": \"<what the customer's message says, "
        "in Simplified Chinese>\", \"lang\": \"<the ISO 639-1 code of the language the customer "
        "wrote in>\", \"replies\": [{\"<that code>\": \"<a reply in the customer's language>\", "
        "\"zh\": \"<the same reply in Simplified Chinese>\"}, …]}. Give three different replies "
        "the seller could send as they are: short, " +
        registerOf(job.tone) +
        ", answering what the customer asked. If the customer's language is unclear, use " +
        job.target.englishName + " (\"" + job.target.code + "\").";
    return nlohmann::json::array(
        {{{"role", "system"}, {"content", system}}, {{"role", "user"}, {"content", job.message}}});
}

std::string cleanTranslation(std::string_view raw) {
    // Control characters go first: one inside a tag must not hide the tag from the next step.
    const std::string text = withoutReasoning(withoutControlCharacters(raw));
    std::string_view view = trimWhitespace(text);
    static constexpr std::pair<std::string_view, std::string_view> kQuotes[] = {
        {"\"", "\""}, {"“", "”"}, {"«", "»"}, {"「", "」"}};
    for (const auto& [open, close] : kQuotes) {
        if (view.size() >= open.size() + close.size() && view.substr(0, open.size()) == open &&
            view.substr(view.size() - close.size()) == close &&
            view.substr(open.size(), view.size() - open.size() - close.size()).find(open) ==
                std::string_view::npos) {
            view =
                trimWhitespace(view.substr(open.size(), view.size() - open.size() - close.size()));
            break;
        }
    }
    return std::string(view);
}

std::optional<nlohmann::json> replyAnswerFromModel(std::string_view content,
                                                   const std::string& fallbackLang) {
    std::string text = withoutReasoning(content);
    // Models asked for JSON still wrap it in a code fence now and then.
    const size_t first = text.find('{');
    const size_t last = text.rfind('}');
    if (first == std::string::npos || last == std::string::npos || last < first) {
        return std::nullopt;
    }
    const nlohmann::json doc =
        nlohmann::json::parse(text.substr(first, last - first + 1), nullptr, false);
    if (!doc.is_object()) {
        return std::nullopt;
    }
    std::string lang = fallbackLang;
    if (const auto it = doc.find("lang");
        it != doc.end() && it->is_string() && isLanguageCode(it->get<std::string>())) {
        lang = it->get<std::string>();
    }
    std::string meaning;
    if (const auto it = doc.find("meaning"); it != doc.end() && it->is_string()) {
        meaning = withoutControlCharacters(trimWhitespace(it->get<std::string>()));
    }
    nlohmann::json replies = nlohmann::json::array();
    if (const auto it = doc.find("replies"); it != doc.end() && it->is_array()) {
        for (const nlohmann::json& reply : *it) {
            if (!reply.is_object()) {
                continue;
            }
            nlohmann::json clean = nlohmann::json::object();
            for (const std::string& code : {lang, std::string("zh")}) {
                const auto version = reply.find(code);
                if (version != reply.end() && version->is_string()) {
                    clean[code] =
                        withoutControlCharacters(trimWhitespace(version->get<std::string>()));
                }
            }
            if (clean.contains(lang) && !clean[lang].get<std::string>().empty()) {
                replies.push_back(std::move(clean));
            }
        }
    }
    if (replies.empty()) {
        return std::nullopt;
    }
    return nlohmann::json{{"meaning", meaning}, {"lang", lang}, {"replies", std::move(replies)}};
}

std::string message::serverError(long status) {
    return "翻译服务出错（HTTP " + std::to_string(status) + "）";
}

} // namespace tavrin::companion
