#pragma once

#include <optional>
#include <string>

#include "ime/panel_host.h"

namespace tavrin::ime {

/// Draws nothing: remembers what is shown where, and how often each window was shown, for a host
/// that draws the panel its own way (the terminal) and for tests.
class RecordingPanelHost final : public PanelHost {
public:
    void showPanel(const panel::PanelModel& model, panel::Rect caret) override {
        panel_ = model;
        panelCaret_ = caret;
        ++panelShows_;
    }

    void hidePanel() override { panel_.reset(); }

    void showChip(const std::string& text, panel::Rect caret) override {
        chip_ = text;
        chipCaret_ = caret;
        ++chipShows_;
    }

    void hideChip() override { chip_.reset(); }

    panel::Point pointer() const override { return pointer_; }

    bool isMouseButtonDown() const override { return mouseDown_; }

    /// The shown panel's model; nullopt when hidden.
    const std::optional<panel::PanelModel>& panel() const { return panel_; }

    panel::Rect panelCaret() const { return panelCaret_; }

    /// The shown chip's text; nullopt when hidden.
    const std::optional<std::string>& chip() const { return chip_; }

    panel::Rect chipCaret() const { return chipCaret_; }

    int panelShows() const { return panelShows_; }

    int chipShows() const { return chipShows_; }

    void setPointer(panel::Point p) { pointer_ = p; }

    void setMouseButtonDown(bool down) { mouseDown_ = down; }

private:
    std::optional<panel::PanelModel> panel_;
    panel::Rect panelCaret_;
    std::optional<std::string> chip_;
    panel::Rect chipCaret_;
    int panelShows_ = 0;
    int chipShows_ = 0;
    panel::Point pointer_;
    bool mouseDown_ = false;
};

} // namespace tavrin::ime
