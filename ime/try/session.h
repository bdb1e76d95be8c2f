#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "ime/input_controller.h"
#include "ime/memory_pasteboard.h"
#include "ime/memory_text_client.h"
#include "ime/recording_panel_host.h"
#include "ime/try/script.h"

namespace tavrin::ime::tryout {

/// The input method at work on one document held in memory: what `tavrin-try` drives from a
/// script or from the terminal. Keys the controller does not consume reach the document as a text
/// field would take them (characters typed, Delete, the arrows, Home and End moving the caret).
/// Main thread only.
class TrySession {
public:
    /// `runLoopFor` runs the main loop for a span of its time (the "wait" event).
    TrySession(engine::PinyinEngine& engine, MainLoop& loop, Preferences& prefs,
               bridge::HttpTransport& transport,
               std::function<void(MainLoop::Duration)> runLoopFor);

    /// Applies one event. For key events, what the key handler answered (for "type", whether it
    /// consumed every key; for "shift-tap", the release's answer); nullopt for the others. Any
    /// event but "activate" activates the session first if it never was.
    std::optional<bool> apply(const ScriptEvent& event);

    /// {"doc","caret","marked","panel","chip","latin"}: the whole document, the caret (UTF-16),
    /// the marked text or null, the shown panel model or null, the shown chip or null, Latin mode.
    nlohmann::ordered_json state() const;

    const MemoryTextClient& document() const { return document_; }

    const RecordingPanelHost& panels() const { return panels_; }

    const TavrinInputController& controller() const { return *controller_; }

    /// The learned pick counts, read once as the session began: the dictionary load's too.
    const engine::LearnedWeights& learnedCounts() const { return process_.learned.counts(); }

private:
    bool key(const KeyEvent& event);
    void passToDocument(const KeyEvent& event);
    void deleteBackward();
    void moveCaret(std::size_t location);
    std::size_t unitsBefore(std::size_t at) const;
    std::size_t unitsAfter(std::size_t at) const;

    RecordingPanelHost panels_;
    MemoryPasteboard pasteboard_;
    ImeProcess process_;
    MemoryTextClient document_;
    std::shared_ptr<TavrinInputController> controller_;
    std::function<void(MainLoop::Duration)> runLoopFor_;
    bool activated_ = false;
};

/// A panel model as a JSON object with its field names.
nlohmann::ordered_json panelJson(const panel::PanelModel& model);

} // namespace tavrin::ime::tryout
