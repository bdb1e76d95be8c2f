#pragma once

#include <memory>
#include <thread>

#include <fcitx/action.h>
#include <fcitx/addonfactory.h>
#include <fcitx/addoninstance.h>
#include <fcitx/inputcontextproperty.h>
#include <fcitx/inputmethodengine.h>
#include <fcitx/instance.h>

#include "bridge/curl_transport.h"
#include "engine/pinyin_engine.h"
#include "ime/fcitx5/fcitx_main_loop.h"
#include "ime/fcitx5/input_context_client.h"
#include "ime/fcitx5/input_panel_host.h"
#include "ime/fcitx5/x11_panel_host.h"
#include "ime/file_preferences.h"
#include "ime/input_controller.h"

namespace tavrin::ime::fcitx5 {

/// The clipboard's text through fcitx5's clipboard module, read for the input context of the
/// last key; empty without the module.
class FcitxPasteboard final : public Pasteboard {
public:
    explicit FcitxPasteboard(fcitx::Instance& instance) : instance_(instance) {}

    std::string text() const override;

    void setInputContext(fcitx::InputContext* ic) { ic_ = ic ? ic->watch() : decltype(ic_)(); }

private:
    fcitx::Instance& instance_;
    fcitx::TrackableObjectReference<fcitx::InputContext> ic_;
};

/// One input context's client and controller.
class TavrinState final : public fcitx::InputContextProperty {
public:
    TavrinState(fcitx::InputContext& ic, ImeProcess& process, X11PanelHost& panels)
        : client(ic, panels),
          controller(std::make_shared<TavrinInputController>(process, &client)) {}

    InputContextClient client;
    std::shared_ptr<TavrinInputController> controller;
};

/// The "tavrin" input method: the process-wide objects of the input method, created once per
/// fcitx5 process when the input method is first used, and one controller per input context.
class TavrinEngine final : public fcitx::InputMethodEngineV2 {
public:
    static constexpr const char* kName = "tavrin";

    explicit TavrinEngine(fcitx::Instance* instance);
    ~TavrinEngine() override;

    void keyEvent(const fcitx::InputMethodEntry& entry, fcitx::KeyEvent& event) override;
    void activate(const fcitx::InputMethodEntry& entry, fcitx::InputContextEvent& event) override;
    void deactivate(const fcitx::InputMethodEntry& entry, fcitx::InputContextEvent& event) override;
    void reset(const fcitx::InputMethodEntry& entry, fcitx::InputContextEvent& event) override;
    /// 中 or 英: the label fcitx5's tray and status area show for the input method.
    std::string subModeLabelImpl(const fcitx::InputMethodEntry& entry,
                                 fcitx::InputContext& ic) override;
    std::string subMode(const fcitx::InputMethodEntry& entry, fcitx::InputContext& ic) override;

    const fcitx::Configuration* getConfig() const override { return &config_; }

    void setConfig(const fcitx::RawConfig& config) override;
    void reloadConfig() override;
    // Sets or drops the engine's sentence model as the configuration says.
    void applySentenceChoice();

    /// The status area's actions: Latin mode on and off, and the target language.
    const fcitx::SimpleAction& latinAction() const { return latinAction_; }

    const fcitx::SimpleAction& targetAction() const { return targetAction_; }

    /// The engine, for tests that wait for the dictionary.
    const engine::PinyinEngine& pinyinEngine() const { return engine_; }

    /// The panel and chip windows (no windows without a display).
    const X11PanelHost& panels() const { return panels_; }

    /// Which panel shows the candidates of each field.
    RoutingPanelHost& panelRouter() { return router_; }

private:
    // The bodies of the calls above, which shield fcitx5's loop from what they throw.
    void handleKey(fcitx::KeyEvent& event);
    void enterField(fcitx::InputContextEvent& event);
    void leaveField(fcitx::InputContextEvent& event);
    void resetField(fcitx::InputContextEvent& event);

    TavrinState& stateOf(fcitx::InputContext& ic);
    static bool isAltTrigger(const fcitx::InputContextEvent& event);
    void modifierEvent(fcitx::KeyEvent& event);
    void caretMoved(fcitx::InputContext* ic);
    /// Brings the label and the actions up to date after a key, and tells fcitx5 when they
    /// changed.
    void refreshStatus(fcitx::InputContext* ic);

    fcitx::Instance* instance_;
    FcitxMainLoop loop_;
    engine::PinyinEngine engine_;
    FilePreferences prefs_;
    X11PanelHost panels_;
    RoutingPanelHost router_{panels_};
    TavrinConfig config_;
    FcitxPasteboard pasteboard_;
    bridge::CurlTransport transport_;
    ImeProcess process_;
    std::jthread loader_;
    fcitx::FactoryFor<TavrinState> states_;
    std::unique_ptr<fcitx::HandlerTableEntry<fcitx::EventHandler>> modifierWatch_;
    std::unique_ptr<fcitx::HandlerTableEntry<fcitx::EventHandler>> caretWatch_;
    /// The field fcitx5 switched away on a tap of Shift, until it is switched back.
    fcitx::TrackableObjectReference<fcitx::InputContext> reclaimed_;
    bool reclaiming_ = false;
    fcitx::SimpleAction latinAction_;
    fcitx::SimpleAction targetAction_;
    bool shownLatin_ = false;
    std::string shownTarget_;
};

class TavrinEngineFactory final : public fcitx::AddonFactory {
public:
    fcitx::AddonInstance* create(fcitx::AddonManager* manager) override;
};

} // namespace tavrin::ime::fcitx5
