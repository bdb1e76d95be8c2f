#include "companion/desktop_requests.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/utf8.h"
#include "companion/source_language.h"

namespace tavrin::companion {

const std::vector<DesktopActionName>& desktopActions() {
    // Static because the lookups return pointers into it, which must outlive the call. The order
    // is the tray menu's.
    static const std::vector<DesktopActionName> kActions = {
        {DesktopAction::TranslateSelection, "translate", "--translate-selection",
         "TranslateSelection", "翻译选中的文字"},
        {DesktopAction::ReplyToSelection, "reply", "--reply-to-selection", "ReplyToSelection",
         "回复选中的消息"},
        {DesktopAction::ReplaceSelection, "replace", "--replace-selection", "ReplaceSelection",
         "把选中的中文换成译文"},
        {DesktopAction::TranslateScreenArea, "screen", "--translate-screen-area",
         "TranslateScreenArea", "翻译屏幕上的文字"},
        {DesktopAction::RecognizeScreenArea, "recognize", "--recognize-screen-area",
         "RecognizeScreenArea", "识别屏幕上的文字"},
        {DesktopAction::TranslateClipboardImage, "image", "--translate-clipboard-image",
         "TranslateClipboardImage", "翻译剪贴板里的图片"},
        {DesktopAction::Show, "show", "--show", "Show", "翻译窗口"},
        {DesktopAction::Settings, "settings", "--settings", "Settings", "设置…"},
    };
    return kActions;
}

namespace {

// `field` is a pointer to member, so one search serves all three name columns.
template <typename Field>
const DesktopActionName* findAction(std::string_view wanted, Field field) {
    const auto& actions = desktopActions();
    const auto it = std::find_if(actions.begin(), actions.end(),
                                 [&](const DesktopActionName& a) { return a.*field == wanted; });
    return it == actions.end() ? nullptr : &*it;
}

/// The byte where valid UTF-8 `text` is cut to `limit` code points: at the last line break in
/// the last fifth, so that the popup ends on a whole line, else at the limit; npos when it is
/// not longer.
std::size_t cutPoint(std::string_view text, std::size_t limit) {
    std::size_t points = 0;
    std::size_t lastBreak = std::string_view::npos;
    std::size_t lastBreakPoint = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
            continue; // a continuation byte: the code point began earlier
        }
        if (points == limit) {
            return lastBreak != std::string_view::npos && lastBreakPoint >= limit - limit / 5
                       ? lastBreak
                       : i;
        }
        if (text[i] == '\n') {
            lastBreak = i;
            lastBreakPoint = points;
        }
        ++points;
    }
    return std::string_view::npos;
}

} // namespace

const DesktopActionName* actionByHotkey(std::string_view name) {
    return findAction(name, &DesktopActionName::hotkey);
}

const DesktopActionName* actionByOption(std::string_view option) {
    return findAction(option, &DesktopActionName::option);
}

const DesktopActionName* actionByMethod(std::string_view method) {
    return findAction(method, &DesktopActionName::method);
}

SelectedText selectedText(std::string_view raw) {
    const std::string repaired = repairUtf8(raw);
    const std::string_view trimmed = trimWhitespace(repaired);
    const std::size_t end = cutPoint(trimmed, kMaxSelectionCharacters);
    if (end == std::string_view::npos) {
        return {std::string(trimmed), false};
    }
    return {std::string(trimWhitespace(trimmed.substr(0, end))), true};
}

Language writingLanguage(const CompanionConfig& config, const std::string& preferred) {
    const Language* first = nullptr;
    for (const Language& lang : config.langs) {
        if (lang.code == "zh") {
            continue;
        }
        if (lang.code == preferred) {
            return lang;
        }
        if (first == nullptr) {
            first = &lang;
        }
    }
    // Reached without the preferred language; Russian stands in when the configuration has nothing
    // but Chinese or is empty.
    return first != nullptr ? *first : languageFor("ru");
}

TranslationPlan planTranslation(const std::string& text, const CompanionConfig& config,
                                const std::string& tone, const std::string& preferredTarget) {
    TranslationPlan plan;
    plan.job.draft = text;
    plan.job.tone = tone;
    const std::string byScript = languageByScript(text);
    plan.job.source = byScript.empty() ? "auto" : byScript;
    plan.job.target =
        plan.job.source == "zh" ? writingLanguage(config, preferredTarget) : languageFor("zh");
    plan.languages.push_back(plan.job.target);
    for (const Language& lang : config.langs) {
        // The source is left out since the text is already in it; "auto" equals no code and so
        // excludes nothing.
        if (lang.code != "zh" && lang.code != plan.job.target.code &&
            lang.code != plan.job.source) {
            plan.languages.push_back(lang);
        }
    }
    return plan;
}

std::string imeTargetFor(std::string_view defaultsJson, const std::vector<std::string>& programs) {
    // The `false` turns parse exceptions off: malformed input gives a discarded value, which is
    // not an object.
    const nlohmann::json doc = nlohmann::json::parse(defaultsJson, nullptr, false);
    if (!doc.is_object()) {
        return {};
    }
    auto foreign = [&](const std::string& key) -> std::string {
        const auto it = doc.find(key);
        if (it == doc.end() || !it->is_string()) {
            return {};
        }
        const std::string code = it->get<std::string>();
        return code != "zh" && isLanguageCode(code) ? code : std::string{};
    };
    // An entry that is "zh" or no valid code does not end the search; the next program is tried,
    // then the general target.
    for (const std::string& program : programs) {
        if (const std::string code = program.empty() ? "" : foreign("target." + program);
            !code.empty()) {
            return code;
        }
    }
    return foreign("target");
}

} // namespace tavrin::companion
