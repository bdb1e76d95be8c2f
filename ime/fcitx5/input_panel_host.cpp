#include "ime/fcitx5/input_panel_host.h"

#include <algorithm>
#include <vector>

#include <fcitx/candidatelist.h>
#include <fcitx/inputpanel.h>

namespace tavrin::ime::fcitx5 {

namespace {

/// A candidate of the list. A click picks nothing: the digit keys pick, as in Tavrin's window,
/// whose candidates are not clickable either.
class PanelCandidate final : public fcitx::CandidateWord {
public:
    explicit PanelCandidate(const std::string& text) : CandidateWord(fcitx::Text(text)) {}

    void select(fcitx::InputContext*) const override {}
};

fcitx::Text upperLine(const panel::PanelModel& model) {
    fcitx::Text line;
    if (!model.header.empty()) {
        line.append(model.header);
        return line;
    }
    for (const panel::LangTag& tag : panel::shownLangTags(model)) {
        line.append(tag.code == model.target ? "[" + tag.tag + "] " : tag.tag + " ",
                    tag.code == model.target ? fcitx::TextFormatFlag::Bold
                                             : fcitx::TextFormatFlag::NoFlag);
    }
    if (!model.tone.empty()) {
        line.append("(" + model.tone + ") ");
    }
    std::string text = model.text.empty() && model.pending ? "…" : model.text;
    if (model.pending && !model.text.empty()) {
        text += " …";
    }
    // A struck-through line would read as cancelled text: an error reads as a warning.
    if (model.isError) {
        line.append("⚠ " + text, fcitx::TextFormatFlag::Bold);
    } else {
        line.append(text);
    }
    return line;
}

} // namespace

void showOnInputPanel(fcitx::InputContext& ic, const panel::PanelModel& model) {
    fcitx::InputPanel& inputPanel = ic.inputPanel();
    if (model.cands.empty()) {
        inputPanel.setCandidateList(nullptr);
    } else {
        // One page of at most nine, each with its digit: fcitx5's panels ask for the label of
        // every entry of the page, and a list throws for one it has no label for. The digits
        // pick no further than nine in any case.
        static const std::vector<std::string> labels{"1. ", "2. ", "3. ", "4. ", "5. ",
                                                     "6. ", "7. ", "8. ", "9. "};
        const std::size_t shown = std::min(model.cands.size(), labels.size());
        auto list = std::make_unique<fcitx::CommonCandidateList>();
        list->setLabels(labels);
        list->setPageSize(static_cast<int>(labels.size()));
        list->setLayoutHint(model.vertical ? fcitx::CandidateLayoutHint::Vertical
                                           : fcitx::CandidateLayoutHint::Horizontal);
        for (std::size_t i = 0; i < shown; ++i) {
            list->append<PanelCandidate>(model.cands[i]);
        }
        if (!model.predict && model.highlight >= 0 && model.highlight < static_cast<int>(shown)) {
            list->setGlobalCursorIndex(model.highlight);
        }
        inputPanel.setCandidateList(std::move(list));
    }
    inputPanel.setAuxUp(upperLine(model));
    fcitx::Text lower;
    if (!model.page.empty()) {
        lower.append(model.page);
    }
    if (model.vertical && !model.text.empty()) {
        lower.append(model.page.empty() ? model.text : "  " + model.text);
    }
    inputPanel.setAuxDown(lower);
    ic.updateUserInterface(fcitx::UserInterfaceComponent::InputPanel);
}

void clearInputPanel(fcitx::InputContext& ic) {
    fcitx::InputPanel& inputPanel = ic.inputPanel();
    inputPanel.setCandidateList(nullptr);
    inputPanel.setAuxUp(fcitx::Text());
    inputPanel.setAuxDown(fcitx::Text());
    ic.updateUserInterface(fcitx::UserInterfaceComponent::InputPanel);
}

void showChipOnInputPanel(fcitx::InputContext& ic, const std::string& text) {
    ic.inputPanel().setAuxDown(fcitx::Text(text));
    ic.updateUserInterface(fcitx::UserInterfaceComponent::InputPanel);
}

void RoutingPanelHost::setInputContext(fcitx::InputContext* ic) {
    if (ic == current()) {
        return;
    }
    ic_ = ic != nullptr ? ic->watch() : decltype(ic_)();
}

bool RoutingPanelHost::usesInputPanel(fcitx::InputContext& ic) const {
    switch (choice_) {
    case PanelChoice::TavrinWindow:
        return false;
    case PanelChoice::FcitxPanel:
        return true;
    case PanelChoice::Automatic:
        break;
    }
    // Wayland clients report their caret relative to their own surface, which a window of ours
    // cannot be placed by; neither can anything without a display to put it on.
    const std::string frontend = ic.frontend();
    return ic.capabilityFlags().test(fcitx::CapabilityFlag::RelativeRect) ||
           frontend.rfind("wayland", 0) == 0 || window_.panelWindow() == nullptr;
}

void RoutingPanelHost::showPanel(const panel::PanelModel& model, panel::Rect caret) {
    fcitx::InputContext* ic = current();
    if (ic != nullptr && usesInputPanel(*ic)) {
        window_.hidePanel();
        showOnInputPanel(*ic, model);
        return;
    }
    window_.showPanel(model, caret);
}

void RoutingPanelHost::hidePanel() {
    window_.hidePanel();
    fcitx::InputContext* ic = current();
    if (ic != nullptr && usesInputPanel(*ic)) {
        clearInputPanel(*ic);
    }
}

void RoutingPanelHost::showChip(const std::string& text, panel::Rect caret) {
    fcitx::InputContext* ic = current();
    if (ic != nullptr && usesInputPanel(*ic)) {
        window_.hideChip();
        showChipOnInputPanel(*ic, text);
        chipOnInputPanel_ = true;
        return;
    }
    window_.showChip(text, caret);
}

void RoutingPanelHost::hideChip() {
    window_.hideChip();
    fcitx::InputContext* ic = current();
    if (chipOnInputPanel_ && ic != nullptr) {
        chipOnInputPanel_ = false;
        if (ic->inputPanel().candidateList() == nullptr) {
            ic->inputPanel().setAuxDown(fcitx::Text());
            ic->updateUserInterface(fcitx::UserInterfaceComponent::InputPanel);
        }
    }
}

} // namespace tavrin::ime::fcitx5
