#pragma once

#include <string>
#include <vector>

namespace tavrin::panel {

/// One state of the candidate panel, filled by the controller and shown by PanelView. A plain
/// value: `PanelModel{}` gives every default, and aggregate initialisation takes the eleven fields
/// in declaration order.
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

    bool operator==(const PanelModel&) const = default;
};

} // namespace tavrin::panel
