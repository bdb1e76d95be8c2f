#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "companion/companion_config.h"
#include "companion/prompts.h"

namespace tavrin::companion {

/// The most of a selection that is translated; a page of text is already more than a popup shows.
inline constexpr std::size_t kMaxSelectionCharacters = 4000;

/// What the desktop's actions ask of the backend. The kinds are the actions a user can bind to a
/// hotkey, the tray, D-Bus and the command line.
enum class DesktopAction {
    TranslateSelection,
    ReplyToSelection,
    ReplaceSelection,
    TranslateScreenArea,
    RecognizeScreenArea,
    TranslateClipboardImage,
    Show,
    Settings
};

struct DesktopActionName {
    DesktopAction action;
    /// The key in ostrel.json's "hotkeys" and kovit's hotkey name.
    std::string_view hotkey;
    /// `ostrel --translate-selection`.
    std::string_view option;
    /// The method of the session-bus service.
    std::string_view method;
    /// The tray menu's item.
    std::string_view label;
};

/// Every action, in the tray menu's order.
const std::vector<DesktopActionName>& desktopActions();

/// The action whose hotkey (kovit's line), option ("--show") or method is `name`; null when none.
const DesktopActionName* actionByHotkey(std::string_view name);
const DesktopActionName* actionByOption(std::string_view option);
const DesktopActionName* actionByMethod(std::string_view method);

/// A selected text made ready for the backend.
struct SelectedText {
    /// Without surrounding white space, with broken UTF-8 repaired, cut to
    /// kMaxSelectionCharacters.
    std::string text;
    /// It was longer and was cut: the user is told.
    bool cut = false;
};

SelectedText selectedText(std::string_view raw);

/// Chinese goes into the user's language; anything else is read into Chinese.
struct TranslationPlan {
    TranslationJob job;
    /// The languages the popup offers, the job's target first.
    std::vector<Language> languages;
};

/// The translation of a selected text (already `selectedText`'s). `preferredTarget` is the
/// language the user writes to customers in (the input method's target for the application the
/// text came from); empty: the first foreign language of the configuration. `source` is the
/// text's language when known ("zh" for Chinese already turned into Simplified), else empty: the
/// letters decide.
TranslationPlan planTranslation(const std::string& text, const CompanionConfig& config,
                                const std::string& tone, const std::string& preferredTarget);

/// The language the user writes to customers in: `preferred` when the configuration has it, else
/// its first foreign language.
Language writingLanguage(const CompanionConfig& config, const std::string& preferred);

/// The language the input method translates into for `programs` (names one application goes by,
/// most specific first), from its preferences file `defaultsJson`: its "target." + program
/// entry, else its "target"; empty when neither names a foreign language.
std::string imeTargetFor(std::string_view defaultsJson, const std::vector<std::string>& programs);

} // namespace tavrin::companion
