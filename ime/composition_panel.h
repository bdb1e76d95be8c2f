#pragma once

#include <string>
#include <vector>

#include "ime/composition.h"
#include "panel/panel_model.h"

namespace tavrin::ime {

/// Candidates on one page of the panel.
inline constexpr int kPerPage = 9;

/// What the live translation has for the composition as it is now.
struct TranslationLine {
    std::string status; ///< a status or error message, shown instead of any text
    bool isError = false;
    std::string text;     ///< the translation into the target; empty while none has arrived
    bool done = false;    ///< the companion said its result is complete
    bool current = false; ///< the result belongs to this composition and register
};

/// Everything the panel of a composition shows, read from the controller at one moment.
struct PanelInputs {
    const Composition& comp;
    /// The labels of all of `comp.cands`, in order (the companion's reading may replace the
    /// sentence candidate's).
    const std::vector<std::string>& labels;
    TranslationLine translation;
    std::string target;
    std::string tone;
    std::string chinese; ///< what Shift+Return would commit now
    std::vector<panel::LangTag> langs;
};

/// The panel of a composition: the page of candidates (or the next-word predictions when the
/// pinyin is all converted), the page counter, and one line with the translation, the Chinese
/// when the target is Chinese, or the status.
panel::PanelModel compositionPanel(const PanelInputs& in);

} // namespace tavrin::ime
