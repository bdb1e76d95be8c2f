#include "companion/prompts.h"

#include <algorithm>
#include <cctype>

#include "common/utf8.h"

namespace tavrin::companion {

namespace {

/// A sentence that sets the register, for the system prompt.
std::string registerOf(const std::string& tone) {
    // An unknown or empty tone falls through to the businesslike register, so a bad setting never
    // leaves the prompt without one.
    if (tone == "formal") {
        return "Write in a formal and polite register, as in an official letter.";
    }
    if (tone == "casual") {
        return "Write in a casual and friendly register, as in a chat between acquaintances.";
    }
    return "Write in a businesslike register: clear, courteous and concise, as between a seller "
           "and a customer.";
}

constexpr std::string_view kOpenTag = "<think>";
constexpr std::string_view kCloseTag = "</think>";

/// Where the reasoning a chat template opened ends: just after the first closing tag that comes
/// before any opening one; 0 when there is none.
std::size_t endOfTemplateReasoning(std::string_view text) {
    const std::size_t close = text.find(kCloseTag);
    if (close == std::string_view::npos ||
        text.substr(0, close).find(kOpenTag) != std::string_view::npos) {
        return 0;
    }
    return close + kCloseTag.size();
}

std::string withoutReasoning(std::string_view raw) {
    std::string text(raw.substr(endOfTemplateReasoning(raw)));
    for (;;) {
        const std::size_t open = text.find("<think>");
        if (open == std::string::npos) {
            return text;
        }
        const std::size_t close = text.find("</think>", open);
        if (close == std::string::npos) {
            return text.substr(0, open); // still thinking: nothing to show yet
        }
        text.erase(open, close + 8 - open);
    }
}

/// The messages for a text the user reads rather than writes: what matters is what it says, not
/// how a seller would put it.
nlohmann::json readingMessages(const TranslationJob& job) {
    // "auto" is not a language that could be looked up by name, so the prompt uses a description
    // instead.
    const std::string from = job.source == "auto" ? std::string("the language it is written in")
                                                  : languageFor(job.source).englishName;
    const std::string system =
        "You translate a text from " + from + " into " + job.target.englishName +
        " (language code " + job.target.code +
        ") for a seller who needs to understand exactly what it says, often a customer's message. "
        "Answer with the translation only: no quotes, no notes, no explanations, no romanisation. "
        "Keep names, numbers, prices, product codes and links as they are." +
        (job.target.code == "zh" ? std::string(" Write Simplified Chinese.") : std::string{});
    // The text travels as its own user message, apart from the instructions.
    return nlohmann::json::array(
        {{{"role", "system"}, {"content", system}}, {{"role", "user"}, {"content", job.draft}}});
}

} // namespace

nlohmann::json translationMessages(const TranslationJob& job) {
    // The direction picks the prompt: Chinese is written to a customer and needs a tone, anything
    // else is read by the seller and needs accuracy, so the tone is left out.
    if (!job.fromChinese()) {
        return readingMessages(job);
    }
    std::string system =
        "You translate Chinese chat messages into " + job.target.englishName + " (language code " +
        job.target.code + ") for a person typing to a customer. " + registerOf(job.tone) +
        " Answer with the translation only: no quotes, no notes, no explanations, no "
        "romanisation. Keep names, numbers, prices and product codes as they are. The message may "
        "still be being typed; translate what is there.";
    // The pinyin lets the model see through a wrong homophone: with "nihao" beside it, a draft
    // ending in 你号 can still be read as 你好. Without pinyin the sentence is left out.
    if (!job.pinyin.empty()) {
        system += " The end of the message was converted from pinyin by an input method and may "
                  "contain wrong characters; its pinyin was \"" +
                  job.pinyin +
                  "\". Where a character looks wrong, translate what the pinyin means.";
    }
    return nlohmann::json::array(
        {{{"role", "system"}, {"content", system}}, {{"role", "user"}, {"content", job.draft}}});
}

// "meaning", "lang", "replies" and "zh" are the keys replyAnswerFromModel() looks for. The job's
// target language is only the fallback for a message whose language is unclear.
nlohmann::json replyMessages(const ReplyJob& job) {
    const std::string system =
        "You help a Chinese-speaking seller answer a customer's message. Answer with one JSON "
        "object and nothing else, of this form: {\"meaning\": \"<what the customer's message says, "
        "in Simplified Chinese>\", \"lang\": \"<the ISO 639-1 code of the language the customer "
        "wrote in>\", \"replies\": [{\"<that code>\": \"<a reply in the customer's language>\", "
        "\"zh\": \"<the same reply in Simplified Chinese>\"}, …]}, plain text in every string (no "
        "markdown). Give three different replies "
        "the seller could send as they are: short, answering what the customer asked. " +
        registerOf(job.tone) + " If the customer's language is unclear, use " +
        job.target.englishName + " (\"" + job.target.code + "\").";
    return nlohmann::json::array(
        {{{"role", "system"}, {"content", system}}, {{"role", "user"}, {"content", job.message}}});
}

std::string cleanTranslation(std::string_view raw) {
    // Control characters go first: one inside a tag must not hide the tag from the next step.
    const std::string text = withoutReasoning(withoutControlCharacters(raw));
    // `view` points into `text`, which must therefore stay a named local until the copy at the
    // end.
    std::string_view view = trimWhitespace(text);
    static constexpr std::pair<std::string_view, std::string_view> kQuotes[] = {
        {"\"", "\""}, {"“", "”"}, {"«", "»"}, {"「", "」"}};
    for (const auto& [open, close] : kQuotes) {
        // Room for both marks is required, so a lone quote is not taken as its own partner. An
        // opening mark further in means the outer ones are not a pair: "Yes" or "no" keeps its
        // quotes, while "Yes" alone loses them.
        if (view.size() >= open.size() + close.size() && view.substr(0, open.size()) == open &&
            view.substr(view.size() - close.size()) == close &&
            view.substr(open.size(), view.size() - open.size() - close.size()).find(open) ==
                std::string_view::npos) {
            view =
                trimWhitespace(view.substr(open.size(), view.size() - open.size() - close.size()));
            // One layer goes at most: a quoted text inside «» keeps its inner quotes.
            break;
        }
    }
    return std::string(view);
}

bool closesReasoningItNeverOpened(std::string_view raw) {
    return endOfTemplateReasoning(raw) != 0;
}

std::string partialTranslation(std::string_view raw, bool mayBeginInReasoning) {
    if (mayBeginInReasoning && !closesReasoningItNeverOpened(raw)) {
        return {};
    }
    // "<", "</th"… at the end may be the start of a tag the next bytes complete.
    for (std::size_t length = std::min(raw.size(), kCloseTag.size() - 1); length > 0; --length) {
        const std::string_view tail = raw.substr(raw.size() - length);
        if (kOpenTag.substr(0, length) == tail || kCloseTag.substr(0, length) == tail) {
            raw.remove_suffix(length);
            break;
        }
    }
    return cleanTranslation(raw);
}

namespace {

/// Directional marks and embeddings a model may wrap text in; shown as typed, they reorder what
/// follows them in the user's document.
std::string withoutBidiControls(std::string_view text) {
    static constexpr std::string_view kControls[] = {"\u200E", "\u200F", "\u061C", "\u202A",
                                                     "\u202B", "\u202C", "\u202D", "\u202E",
                                                     "\u2066", "\u2067", "\u2068", "\u2069"};
    std::string out(text);
    for (const std::string_view control : kControls) {
        for (std::size_t at = out.find(control); at != std::string::npos;
             at = out.find(control, at)) {
            out.erase(at, control.size());
        }
    }
    return out;
}

/// A reply line without the markdown a model adds now and then: a list marker or heading at its
/// start, emphasis and code marks around words.
std::string withoutMarkdown(std::string_view text) {
    std::string out(text);
    for (const std::string_view mark : {"**", "__", "`"}) {
        for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at)) {
            out.erase(at, mark.size());
        }
    }
    std::size_t start = 0;
    while (start < out.size() && (out[start] == '#' || out[start] == '>')) {
        ++start;
    }
    if (start == 0 && out.size() > 1 && (out[0] == '-' || out[0] == '*') && out[1] == ' ') {
        start = 2;
    }
    std::size_t digits = 0;
    while (start == 0 && digits < out.size() &&
           std::isdigit(static_cast<unsigned char>(out[digits]))) {
        ++digits;
    }
    if (digits > 0 && digits + 1 < out.size() && (out[digits] == '.' || out[digits] == ')') &&
        out[digits + 1] == ' ') {
        start = digits + 2;
    }
    return std::string(trimWhitespace(std::string_view(out).substr(start)));
}

std::string cleanReplyText(std::string_view text) {
    // Runs from the inside out. Invisible characters must go before the markdown step, which looks
    // at the very first characters and would miss a "- " behind a directional mark.
    return withoutMarkdown(withoutBidiControls(withoutControlCharacters(trimWhitespace(text))));
}

/// The language code a model meant by "lang": "ru", "RU", "ru-RU", "Russian", "русский", "俄语".
std::optional<std::string> languageCodeOf(std::string_view given) {
    // Only ASCII letters are lowered, which is why the table below lists the Russian name with
    // both a small and a capital first letter.
    const std::string text(trimWhitespace(asciiLower(given)));
    if (isLanguageCode(text)) {
        // The region is dropped, as replies are keyed by the bare language.
        return text.substr(0, text.find('-'));
    }
    // Catches a longer tag that isLanguageCode() refuses as a whole but whose first two letters it
    // accepts. The size check makes text[2] valid.
    if (text.size() > 3 && text[2] == '-' && isLanguageCode(text.substr(0, 2))) {
        return text.substr(0, 2);
    }
    static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
        {"russian", "ru"}, {"русский", "ru"},    {"Русский", "ru"},    {"english", "en"},
        {"chinese", "zh"}, {"ukrainian", "uk"},  {"українська", "uk"}, {"kazakh", "kk"},
        {"german", "de"},  {"french", "fr"},     {"spanish", "es"},    {"portuguese", "pt"},
        {"italian", "it"}, {"japanese", "ja"},   {"korean", "ko"},     {"arabic", "ar"},
        {"turkish", "tr"}, {"vietnamese", "vi"}, {"thai", "th"},       {"polish", "pl"},
        {"uzbek", "uz"}};
    for (const auto& [name, code] : kNames) {
        if (text == name) {
            return std::string(code);
        }
    }
    // A second pass compares with the names the language table gives these same codes, so they
    // need not be repeated above.
    for (const auto& [name, code] : kNames) {
        if (languageFor(std::string(code)).name == text) {
            return std::string(code); // "俄语"
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<nlohmann::json> replyAnswerFromModel(std::string_view content,
                                                   const std::string& fallbackLang) {
    std::string text = withoutReasoning(content);
    // Models asked for JSON still wrap it in a code fence now and then.
    const std::size_t first = text.find('{');
    const std::size_t last = text.rfind('}');
    if (first == std::string::npos || last == std::string::npos || last < first) {
        return std::nullopt;
    }
    const nlohmann::json doc =
        nlohmann::json::parse(text.substr(first, last - first + 1), nullptr, false);
    if (!doc.is_object()) {
        return std::nullopt;
    }
    std::string lang = fallbackLang;
    std::string modelsLang; // the key the model used for the customer's language
    if (const auto it = doc.find("lang"); it != doc.end() && it->is_string()) {
        if (const auto code = languageCodeOf(it->get<std::string>())) {
            lang = *code;
            modelsLang = it->get<std::string>();
        }
    }
    std::string meaning;
    if (const auto it = doc.find("meaning"); it != doc.end() && it->is_string()) {
        meaning = cleanReplyText(it->get<std::string>());
    }
    nlohmann::json replies = nlohmann::json::array();
    if (const auto it = doc.find("replies"); it != doc.end() && it->is_array()) {
        for (const nlohmann::json& reply : *it) {
            if (!reply.is_object() || replies.size() == kMaxReplies) {
                continue;
            }
            auto version = [&](std::initializer_list<std::string_view> keys) {
                for (const std::string_view key : keys) {
                    const auto found = reply.find(std::string(key));
                    if (!key.empty() && found != reply.end() && found->is_string()) {
                        return cleanReplyText(found->get<std::string>());
                    }
                }
                return std::string{};
            };
            std::string foreign = version({lang, modelsLang});
            std::string chinese = version({"zh"});
            // Without its Chinese the seller cannot tell what the reply says.
            if (!foreign.empty() && !chinese.empty()) {
                replies.push_back({{lang, std::move(foreign)}, {"zh", std::move(chinese)}});
            }
        }
    }
    if (replies.empty()) {
        return std::nullopt;
    }
    return nlohmann::json{{"meaning", meaning}, {"lang", lang}, {"replies", std::move(replies)}};
}

namespace {

std::string httpLead(long status, const std::string& retryAfter) {
    const std::string code = "（HTTP " + std::to_string(status) + "）";
    switch (status) {
    case 401:
    case 403:
        return "翻译服务拒绝访问" + code + "，请检查 API 密钥";
    case 404:
        return "翻译服务找不到所配置的模型或地址" + code;
    case 429: {
        // Retry-After may also be an HTTP date, which would read badly here. One to six digits are
        // shown as seconds, so "30" becomes 请 30 秒后再试; anything else gives the general advice to
        // wait.
        const bool seconds = !retryAfter.empty() && retryAfter.size() <= 6 &&
                             std::all_of(retryAfter.begin(), retryAfter.end(), [](char c) {
                                 return std::isdigit(static_cast<unsigned char>(c));
                             });
        return "翻译服务限流" + code +
               (seconds ? "，请 " + retryAfter + " 秒后再试" : "，请稍后再试");
    }
    case 400:
    case 422:
        return "翻译服务拒绝了请求" + code;
    case 503:
        return "翻译服务暂时不可用" + code;
    // Other codes get the general sentence with the number in it, so a 500 still reads 翻译服务出错（HTTP
    // 500）.
    default:
        break;
    }
    return "翻译服务出错" + code;
}

std::string lead(const UpstreamResult& result, std::string_view url) {
    // The address is redacted and stripped of control characters because it ends up in text the
    // user sees. Without one, the sentences simply leave it out.
    const std::string where =
        url.empty() ? std::string{} : " " + withoutControlCharacters(redactedUrl(std::string(url)));
    switch (result.failure) {
    case UpstreamFailure::Unreachable:
        return "连不上翻译服务" + where + "，请确认它在运行";
    case UpstreamFailure::BrokeOff:
        return "翻译服务" + where + " 中途断开了连接";
    case UpstreamFailure::TimedOut:
        return message::kTimedOut;
    case UpstreamFailure::HttpError:
        return httpLead(result.status, result.retryAfter);
    case UpstreamFailure::ServerError:
        return "翻译服务出错";
    case UpstreamFailure::CutShort:
        // For this failure serverMessage holds the reason the output stopped, not a sentence, so
        // it picks the wording and is not quoted.
        return result.serverMessage == "length" ? "译文被截断：模型达到了长度上限"
                                                : "译文不完整：翻译服务没有说完就结束了";
    case UpstreamFailure::Unreadable:
        return message::kUnreadable;
    case UpstreamFailure::Empty:
        return message::kEmpty;
    case UpstreamFailure::TooLong:
        return "译文太长，超出了上限";
    case UpstreamFailure::NotConfigured:
        // A specific message, when there is one, takes the place of the general sentence.
        return result.serverMessage.empty() ? message::kNotConfigured : result.serverMessage;
    // Neither is a failure to report, so the result is empty and callers can take that as nothing
    // to show.
    case UpstreamFailure::None:
    case UpstreamFailure::Aborted:
        break;
    }
    return {};
}

} // namespace

std::string message::describe(const UpstreamResult& result, std::string_view url) {
    std::string text = lead(result, url);
    // lead() has already used serverMessage for these two, and appending it would show a bare code
    // or say the same thing twice.
    const bool quotesServer = result.failure != UpstreamFailure::CutShort &&
                              result.failure != UpstreamFailure::NotConfigured;
    // An empty lead stays empty even when the server said something. Otherwise its words follow
    // the lead: a 404 with "no such model" ends in （HTTP 404）：no such model.
    if (!text.empty() && quotesServer && !result.serverMessage.empty()) {
        text += "：" + result.serverMessage;
    }
    return text;
}

} // namespace tavrin::companion
