#pragma once

#include <string>

#include <fcitx-config/configuration.h>
#include <fcitx-config/enum.h>
#include <fcitx-config/option.h>
#include <fcitx/inputcontext.h>
#include <fcitx/instance.h>

#include "ime/fcitx5/x11_panel_host.h"
#include "ime/panel_host.h"

namespace tavrin::ime::fcitx5 {

/// Which window shows the candidates.
enum class PanelChoice {
    /// Tavrin's own X11 window where the client reports its caret on the screen; fcitx5's input
    /// panel where it reports it relative to its surface (Wayland) or cannot tell at all.
    Automatic,
    TavrinWindow,
    FcitxPanel,
};
FCITX_CONFIG_ENUM_NAME(PanelChoice, "Automatic", "Tavrin", "Fcitx5")

/// How the pinyin sentence (the first candidate) is put together.
enum class SentenceChoice {
    /// From the dictionary's word frequencies, as the engine always has.
    Frequencies,
    /// The path libime's language model likes best (package libime-data-language-model).
    LanguageModel,
};
FCITX_CONFIG_ENUM_NAME(SentenceChoice, "Frequencies", "LanguageModel")

/// The addon's page in fcitx5's configuration tool ($XDG_CONFIG_HOME/fcitx5/conf/tavrin.conf).
FCITX_CONFIGURATION(TavrinConfig,
                    fcitx::Option<PanelChoice> panel{
                        this, "Panel",
                        "Candidate panel (Automatic: Tavrin's window where the caret is known on "
                        "the screen, Fcitx5's panel on Wayland)",
                        PanelChoice::Automatic};
                    fcitx::Option<SentenceChoice> sentence{
                        this, "Sentence",
                        "Pinyin sentence (LanguageModel: libime's language model, 17 MB "
                        "mapped, from the package libime-data-language-model; without it, "
                        "Frequencies)",
                        SentenceChoice::Frequencies};);

/// The panel model as fcitx5's input panel shows it: the candidates as its candidate list
/// (labels 1–9, the highlight), the translation or the message and the language tags as the
/// upper auxiliary text, the page and a hint chip as the lower one. Its user interface — the
/// classic panel, or kimpanel on GNOME — places it at the caret in any session.
void showOnInputPanel(fcitx::InputContext& ic, const panel::PanelModel& model);
void clearInputPanel(fcitx::InputContext& ic);
void showChipOnInputPanel(fcitx::InputContext& ic, const std::string& text);

/// The controllers' panel host: for the field of the last key or activation, fcitx5's input
/// panel or Tavrin's X11 window, as `PanelChoice` says. Main thread only.
class RoutingPanelHost final : public PanelHost {
public:
    explicit RoutingPanelHost(X11PanelHost& window) : window_(window) {}

    void setInputContext(fcitx::InputContext* ic);

    void setChoice(PanelChoice choice) { choice_ = choice; }

    /// Whether the field `ic` gets fcitx5's input panel.
    bool usesInputPanel(fcitx::InputContext& ic) const;

    void showPanel(const panel::PanelModel& model, panel::Rect caret) override;
    void hidePanel() override;
    void showChip(const std::string& text, panel::Rect caret) override;
    void hideChip() override;

    panel::Point pointer() const override { return window_.pointer(); }

    bool isMouseButtonDown() const override { return window_.isMouseButtonDown(); }

private:
    fcitx::InputContext* current() const { return ic_.get(); }

    X11PanelHost& window_;
    fcitx::TrackableObjectReference<fcitx::InputContext> ic_;
    PanelChoice choice_ = PanelChoice::Automatic;
    bool chipOnInputPanel_ = false;
};

} // namespace tavrin::ime::fcitx5
