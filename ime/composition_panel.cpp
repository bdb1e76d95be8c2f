/*
 * Turns one snapshot of a composition into the panel's model without changing the composition.
 * Unconverted pinyin brings a page of candidates; otherwise predictions take their place. A status
 * wins over any text, and after that the target decides between translation and Chinese.
 */
#include "ime/composition_panel.h"

#include <algorithm>

#include "common/graphemes.h"
#include "common/map_lookup.h"
#include "ime/languages.h"

namespace tavrin::ime {

namespace {

constexpr std::size_t kLabelMax = 18;
constexpr std::size_t kLabelKeep = 17;

std::string cutLabel(const std::string& label) {
    // A label of 18 graphemes stays whole; one of 19 becomes 17 and the ellipsis, so no label
    // exceeds 18.
    if (graphemeCount(label) <= kLabelMax) {
        return label;
    }
    return std::string(graphemePrefix(label, kLabelKeep)) + "…";
}

} // namespace

panel::PanelModel compositionPanel(const PanelInputs& in) {
    const Composition& comp = in.comp;
    panel::PanelModel m;
    m.langs = in.langs;
    if (!comp.raw.empty()) {
        const std::size_t perPage = kPerPage;
        // Clamping makes a page past the end come out empty instead of reading beyond the labels.
        const std::size_t from =
            std::min(in.labels.size(), static_cast<std::size_t>(comp.page) * perPage);
        const std::size_t to = std::min(in.labels.size(), from + perPage);
        for (std::size_t i = from; i < to; ++i) {
            m.cands.push_back(cutLabel(in.labels[i]));
        }
        if (in.labels.size() > perPage) {
            // Rounds up: 20 labels give (20 + 8) / 9 = 3 pages.
            m.page = std::to_string(comp.page + 1) + "/" +
                     std::to_string((in.labels.size() + perPage - 1) / perPage);
        }
    } else {
        m.cands = comp.predictions;
        m.predict = true;
    }
    m.target = in.target;
    // The default register goes unnamed until the user cycles through the registers.
    m.tone = in.tone == "biz" && !comp.toneCycled ? std::string() : lookup(TONE_NAME, in.tone);
    const TranslationLine& t = in.translation;
    if (!t.status.empty()) {
        m.text = t.status;
        m.isError = t.isError;
    } else if (in.target != "zh") {
        m.text = t.text;
        // An empty translation stays pending even when the result is marked done.
        m.pending = t.text.empty() || !t.done;
    } else {
        m.text = in.chinese;
        m.pending = !t.current;
    }
    return m;
}

} // namespace tavrin::ime
