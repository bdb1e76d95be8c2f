#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace tavrin::panel {

/// One tag of the language row: a language code and the short text drawn for it.
struct LangTag {
    std::string code; ///< compared with PanelModel::target to highlight the tag
    std::string tag;  ///< what is drawn ("Ру" for "ru")

    bool operator==(const LangTag&) const = default;
};

/// The language row of the input method before its companion sends a list of its own: ru, en,
/// zh.
inline std::vector<LangTag> defaultLangTags() {
    return {{"ru", "Ру"}, {"en", "En"}, {"zh", "中"}};
}

/// One state of the candidate panel, filled by the controller and shown by PanelView. A plain
/// value: `PanelModel{}` gives every default, and aggregate initialisation takes the fields in
/// declaration order (the eleven of the panel's state, then the language row and the
/// composition).
struct PanelModel {
    std::vector<std::string> cands; ///< candidate texts of the current page, in order
    int highlight = 0;              ///< index in `cands` of the highlighted candidate
    std::string page;               ///< "current/count"; empty when there is one page
    bool predict = false;           ///< `cands` are next-word predictions: no highlight, dimmer
    std::string target = "ru";      ///< current target language code; its tag is highlighted
    std::string text;               ///< the translation, the Chinese, or a status message
    bool pending = false;           ///< `text` is not final yet (dimmer)
    bool isError = false;           ///< `text` is an error message (red)
    std::string tone;               ///< display name of the register; empty for the default
    bool vertical = false;          ///< vertical list layout (reply assistant)
    std::string header;             ///< first row of the vertical layout; empty for none
    /// The language row, in drawing order. The panel draws what it is given and looks nothing
    /// up: whoever builds the model fills it from the current language tables.
    std::vector<LangTag> langs = defaultLangTags();
    /// The text being composed, shown on a line of its own above the candidates (typing layout
    /// only) for a client that cannot show it itself; empty for none.
    std::string composition;

    bool operator==(const PanelModel&) const = default;
};

/// The most language tags a panel draws: a companion may offer two dozen languages, and their
/// tags would leave the translation no room.
inline constexpr std::size_t kMaxLangTags = 8;

/// The tags of `model` a panel draws: the first kMaxLangTags, with the current target in the last
/// place when it comes later.
inline std::vector<LangTag> shownLangTags(const PanelModel& model) {
    if (model.langs.size() <= kMaxLangTags) {
        return model.langs;
    }
    std::vector<LangTag> shown(model.langs.begin(), model.langs.begin() + kMaxLangTags);
    const auto isTarget = [&](const LangTag& tag) { return tag.code == model.target; };
    if (std::none_of(shown.begin(), shown.end(), isTarget)) {
        const auto target = std::find_if(model.langs.begin(), model.langs.end(), isTarget);
        if (target != model.langs.end()) {
            shown.back() = *target;
        }
    }
    return shown;
}

} // namespace tavrin::panel
