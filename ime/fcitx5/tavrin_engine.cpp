#include "ime/fcitx5/tavrin_engine.h"

#include <algorithm>

#include <fcitx-config/iniparser.h>
#include <fcitx/addonmanager.h>
#include <fcitx/inputcontextmanager.h>
#include <fcitx/inputpanel.h>
#include <fcitx/statusarea.h>
#include <fcitx/userinterfacemanager.h>

#include "clipboard_public.h"
#include "common/data_files.h"
#include "engine/lm/libime_sentence_model.h"
#include "ime/dictionary_load.h"
#include "ime/fcitx5/key_mapping.h"
#include "ime/fcitx5/shielded.h"
#include "ime/languages.h"

namespace tavrin::ime::fcitx5 {

namespace {
constexpr const char* kConfigFile = "conf/tavrin.conf";
}

std::string FcitxPasteboard::text() const {
    fcitx::AddonInstance* clipboard = instance_.addonManager().addon("clipboard", true);
    if (!clipboard) {
        return {};
    }
    return clipboard->call<fcitx::IClipboard::clipboard>(ic_.get());
}

TavrinEngine::TavrinEngine(fcitx::Instance* instance)
    : instance_(instance), loop_(instance->eventLoop()), prefs_(FilePreferences::defaultPath()),
      panels_(loop_), pasteboard_(*instance), transport_(loop_),
      process_(engine_, loop_, prefs_, router_, pasteboard_, transport_),
      loader_(launchInputMethod(engine_, process_.learned.counts(), findDataFile(kDictionaryFile))),
      states_([this](fcitx::InputContext& ic) { return new TavrinState(ic, process_, panels_); }) {
    instance_->inputContextManager().registerProperty("tavrinState", &states_);
    // Modifier presses and releases reach the controller from here, not through keyEvent():
    // fcitx5's hotkeys, which run just before, may keep them from the input method.
    modifierWatch_ = instance_->watchEvent(
        fcitx::EventType::InputContextKeyEvent, fcitx::EventWatcherPhase::PreInputMethod,
        [this](fcitx::Event& event) {
            shielded("a modifier key",
                     [&] { modifierEvent(static_cast<fcitx::KeyEvent&>(event)); });
        });
    // Clients report their caret after the key that moved it, so the panel placed during the key
    // is placed again once the caret is known.
    caretWatch_ = instance_->watchEvent(
        fcitx::EventType::InputContextCursorRectChanged, fcitx::EventWatcherPhase::Default,
        [this](fcitx::Event& event) {
            shielded("a caret move", [&] {
                caretMoved(static_cast<fcitx::InputContextEvent&>(event).inputContext());
            });
        });

    latinAction_.connect<fcitx::SimpleAction::Activated>([this](fcitx::InputContext* ic) {
        shielded("the mode action", [&] {
            if (ic == nullptr || instance_->inputMethod(ic) != kName) {
                return;
            }
            TavrinState& state = stateOf(*ic);
            state.controller->toggleLatin(&state.client);
            refreshStatus(ic);
        });
    });
    // A click does what Tab does in a composition: the panel and a Return follow at once.
    targetAction_.connect<fcitx::SimpleAction::Activated>([this](fcitx::InputContext* ic) {
        shielded("the target action", [&] {
            if (ic == nullptr || instance_->inputMethod(ic) != kName) {
                return;
            }
            router_.setInputContext(ic);
            TavrinState& state = stateOf(*ic);
            state.controller->cycleTarget(false, &state.client);
            refreshStatus(ic);
        });
    });
    reloadConfig();
    instance_->userInterfaceManager().registerAction("tavrin-latin", &latinAction_);
    instance_->userInterfaceManager().registerAction("tavrin-target", &targetAction_);
}

TavrinEngine::~TavrinEngine() {
    caretWatch_.reset();
    modifierWatch_.reset();
    states_.unregister();
}

TavrinState& TavrinEngine::stateOf(fcitx::InputContext& ic) {
    return *ic.propertyFor(&states_);
}

void TavrinEngine::modifierEvent(fcitx::KeyEvent& event) {
    fcitx::InputContext* ic = event.inputContext();
    if (instance_->inputMethod(ic) != kName && reclaimed_.get() != ic) {
        return;
    }
    const auto mapped = controllerEvent(event.rawKey(), event.isRelease());
    if (!mapped || mapped->type != kFlagsChanged) {
        return;
    }
    router_.setInputContext(ic);
    TavrinState& state = stateOf(*ic);
    state.controller->handle(*mapped, &state.client);
    refreshStatus(ic);
}

void TavrinEngine::caretMoved(fcitx::InputContext* ic) {
    if (!ic->hasFocus() || instance_->inputMethod(ic) != kName || router_.usesInputPanel(*ic)) {
        return;
    }
    TavrinState& state = stateOf(*ic);
    if (!state.client.caretMoved()) {
        return;
    }
    const panel::Rect caret = state.client.caretRect();
    if (!(caret == panel::Rect{})) {
        panels_.followCaret(caret);
    }
}

void TavrinEngine::keyEvent(const fcitx::InputMethodEntry&, fcitx::KeyEvent& event) {
    shielded("a key", [&] { handleKey(event); });
}

void TavrinEngine::handleKey(fcitx::KeyEvent& event) {
    const auto mapped = controllerEvent(event.rawKey(), event.isRelease());
    // Modifiers were handled before the hotkeys; releases are not the controller's.
    if (!mapped || mapped->type != kKeyDown) {
        return;
    }
    fcitx::InputContext* ic = event.inputContext();
    pasteboard_.setInputContext(ic);
    router_.setInputContext(ic);
    TavrinState& state = stateOf(*ic);
    if (state.controller->handle(*mapped, &state.client)) {
        event.filterAndAccept();
    }
    refreshStatus(ic);
}

void TavrinEngine::activate(const fcitx::InputMethodEntry&, fcitx::InputContextEvent& event) {
    shielded("an activation", [&] { enterField(event); });
}

void TavrinEngine::enterField(fcitx::InputContextEvent& event) {
    if (reclaiming_) {
        return;
    }
    fcitx::InputContext* ic = event.inputContext();
    router_.setInputContext(ic);
    TavrinState& state = stateOf(*ic);
    state.controller->activateServer(&state.client);
    ic->statusArea().addAction(fcitx::StatusGroup::InputMethod, &latinAction_);
    ic->statusArea().addAction(fcitx::StatusGroup::InputMethod, &targetAction_);
    shownTarget_.clear(); // the next refresh tells fcitx5 in any case
    refreshStatus(ic);
}

std::string TavrinEngine::subModeLabelImpl(const fcitx::InputMethodEntry&, fcitx::InputContext&) {
    return process_.latin ? "英" : "中";
}

void TavrinEngine::setConfig(const fcitx::RawConfig& config) {
    shielded("the setting", [&] {
        config_.load(config, true);
        fcitx::safeSaveAsIni(config_, kConfigFile);
        router_.setChoice(*config_.panel);
        applySentenceChoice();
    });
}

void TavrinEngine::reloadConfig() {
    shielded("reading the setting", [&] {
        fcitx::readAsIni(config_, kConfigFile);
        router_.setChoice(*config_.panel);
        applySentenceChoice();
    });
}

void TavrinEngine::applySentenceChoice() {
    if (*config_.sentence == SentenceChoice::Frequencies) {
        engine_.setSentenceModel(nullptr);
        return;
    }
    if (engine_.hasSentenceModel()) {
        return;
    }
    std::string notice;
    auto model = engine::openChosenSentenceModel(notice);
    if (!model) {
        // Typing goes on as with Frequencies; the log says why the setting has no effect.
        dlog(notice);
    }
    engine_.setSentenceModel(std::move(model));
}

std::string TavrinEngine::subMode(const fcitx::InputMethodEntry&, fcitx::InputContext&) {
    return process_.latin ? "Latin" : "Chinese";
}

void TavrinEngine::refreshStatus(fcitx::InputContext* ic) {
    if (ic == nullptr || instance_->inputMethod(ic) != kName) {
        return;
    }
    const std::string target = stateOf(*ic).controller->target();
    if (process_.latin == shownLatin_ && target == shownTarget_) {
        return;
    }
    const bool latinChanged = process_.latin != shownLatin_;
    shownLatin_ = process_.latin;
    shownTarget_ = target;
    latinAction_.setShortText(process_.latin ? "英" : "中");
    latinAction_.setLongText(process_.latin ? "Latin letters (click for Chinese)"
                                            : "Chinese pinyin (click for Latin letters)");
    latinAction_.setIcon(process_.latin ? "fcitx-en" : "fcitx-chinese");
    // The language's name, not its tag: "Ру" reads as Latin "Py" to a Chinese reader.
    const std::string shown = langName(target);
    targetAction_.setShortText("→ " + shown);
    targetAction_.setLongText("Return commits: " + shown + " (click for the next language)");
    latinAction_.update(ic);
    targetAction_.update(ic);
    ic->updateUserInterface(fcitx::UserInterfaceComponent::StatusArea);
    // Where Tavrin's window shows the candidates, its chip announces the mode at the caret and
    // fcitx5's own announcement would be a second box beside it; on fcitx5's panel the chip has
    // no window of its own, and fcitx5 announces the new label (中/英) there.
    if (latinChanged && router_.usesInputPanel(*ic)) {
        instance_->showInputMethodInformation(ic);
    }
}

void TavrinEngine::deactivate(const fcitx::InputMethodEntry&, fcitx::InputContextEvent& event) {
    shielded("a deactivation", [&] { leaveField(event); });
}

void TavrinEngine::leaveField(fcitx::InputContextEvent& event) {
    fcitx::InputContext* ic = event.inputContext();
    TavrinState& state = stateOf(*ic);
    if (isAltTrigger(event)) {
        // fcitx5 took a tap of Shift alone as its switch to the group's first input method (its
        // default configuration). Here that tap is the controller's, which sees the release right
        // after this: take the field back once fcitx5 has finished switching.
        reclaimed_ = ic->watch();
        loop_.post([this] {
            if (fcitx::InputContext* again = reclaimed_.get()) {
                reclaiming_ = true;
                instance_->setCurrentInputMethod(again, kName, true);
                reclaiming_ = false;
            }
            reclaimed_.unwatch();
        });
        return;
    }
    if (event.type() == fcitx::EventType::InputContextFocusOut) {
        // Leaving the field keeps what was typed; the windows and the swap belong to the field.
        state.controller->focusOut(&state.client);
        return;
    }
    state.controller->deactivateServer(&state.client);
}

void TavrinEngine::reset(const fcitx::InputMethodEntry&, fcitx::InputContextEvent& event) {
    shielded("a reset", [&] { resetField(event); });
}

void TavrinEngine::resetField(fcitx::InputContextEvent& event) {
    TavrinState& state = stateOf(*event.inputContext());
    state.controller->commitComposition(&state.client);
}

bool TavrinEngine::isAltTrigger(const fcitx::InputContextEvent& event) {
    return event.type() == fcitx::EventType::InputContextSwitchInputMethod &&
           static_cast<const fcitx::InputContextSwitchInputMethodEvent&>(event).reason() ==
               fcitx::InputMethodSwitchedReason::AltTrigger;
}

fcitx::AddonInstance* TavrinEngineFactory::create(fcitx::AddonManager* manager) {
    return new TavrinEngine(manager->instance());
}

} // namespace tavrin::ime::fcitx5
