#include "ime/fcitx5/input_panel_host.h"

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
    for (const panel::LangTag& tag : model.langs) {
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
    line.append(text,
                model.isError ? fcitx::TextFormatFlag::Strike : fcitx::TextFormatFlag::NoFlag);
    return line;
}

} // namespace

void showOnInputPanel(fcitx::InputContext& ic, const panel::PanelModel& model) {
    fcitx::InputPanel& inputPanel = ic.inputPanel();
    if (model.cands.empty()) {
        inputPanel.setCandidateList(nullptr);
    } else {
        auto list = std::make_unique<fcitx::CommonCandidateList>();
        list->setLabels({"1. ", "2. ", "3. ", "4. ", "5. ", "6. ", "7. ", "8. ", "9. "});
        list->setPageSize(static_cast<int>(std::max<size_t>(model.cands.size(), 1)));
        list->setLayoutHint(model.vertical ? fcitx::CandidateLayoutHint::Vertical
                                           : fcitx::CandidateLayoutHint::Horizontal);
        for (const std::string& cand : model.cands) {
            list->append<PanelCandidate>(cand);
        }
        if (!model.predict && model.highlight >= 0 &&
            model.highlight < static_cast<int>(model.cands.size())) {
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
