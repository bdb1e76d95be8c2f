#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/scoped_handle.h"
#include "engine/pinyin_engine.h"
#include "ime/composition.h"
#include "ime/composition_panel.h"
#include "ime/ime_process.h"
#include "ime/key_event.h"
#include "ime/live_translation.h"
#include "ime/reply_assistant.h"
#include "ime/shift_tap.h"
#include "ime/text_client.h"

namespace tavrin::ime {

/// The input controller of one client: dispatches key events to the composition, its candidates
/// and commits, the live translation, the reply assistant and the language swap. Create it with
/// `std::make_shared`: timers hold it weakly and do nothing once it is gone. Every entry point
/// takes the client of the call (`sender`, may be null: then the client given at creation is
/// used). Main thread only.
class TavrinInputController : public std::enable_shared_from_this<TavrinInputController>,
                              private TranslationHost {
public:
    static constexpr int perPage = kPerPage;
    static constexpr int kCandidateLimit = 90;
    static constexpr auto kEngineWait = std::chrono::milliseconds(200);

    TavrinInputController(ImeProcess& process, TextClient* client);

    /// A key-down or flags-changed event; true when consumed, false when the client must get it.
    bool handle(const KeyEvent& event, TextClient* sender);

    void activateServer(TextClient* sender);
    /// The input method is switched away: like `focusOut`, and the preferences are saved soon.
    void deactivateServer(TextClient* sender);
    void commitComposition(TextClient* sender);

    /// The client lost the focus: what was typed is committed, the windows and the reply
    /// assistant close (an answer still on its way is dropped), and the last commit can no
    /// longer be swapped (Tab in the next field is that field's own).
    void focusOut(TextClient* sender);

    /// The next target language in the cycle (the previous one with `back`), shown at once in a
    /// composition's panel: Tab in a composition and the status area's target action.
    void cycleTarget(bool back, TextClient* sender);
    /// The status area's Latin action and a tap of Shift.
    void toggleLatin(TextClient* sender);

    // Read-only views for hosts and tests.
    const Composition& composition() const { return comp_; }

    const LiveTranslation& translation() const { return translation_; }

    bool empty() const { return comp_.empty(); }

    const std::string& appId() const { return appId_; }

    std::string target() const;
    std::string tone() const;

    /// What Shift+Return would commit now.
    std::string chinese() const;

    bool replyMode() const { return reply_.active(); }

    const std::string& replyLang() const { return reply_.lang(); }

    const ShiftTap& shiftTap() const { return shift_; }

    /// Where the panel goes: the client's caret, or below the pointer when it has none.
    panel::Rect caretRect(TextClient* sender) const;

private:
    TextClient* cl(TextClient* sender) const { return sender ? sender : client_; }

    bool idleKey(const KeyEvent& event, TextClient* sender);
    bool compositionKey(const KeyEvent& event, TextClient* sender);
    void characterKey(const KeyEvent& event, TextClient* sender);
    void leaveField(TextClient* sender);
    void reset(TextClient* sender);
    void setTarget(const std::string& code);

    // ---- the composition ----
    std::string compositionKey() const { return comp_.key(tone()); }

    void setMarked(const std::string& text, TextClient* sender);
    void update(TextClient* sender);
    void show(TextClient* sender);
    std::vector<std::string> displayCands() const;
    void pick(std::size_t index, TextClient* sender);
    void turnPage(int delta, TextClient* sender);
    void convertTail();

    // ---- commits, the swap and the chip ----
    void commitText(const std::string& text, const std::string& lang, TextClient* sender);
    void commitTranslation(TextClient* sender);
    /// Tab with nothing composed: true when it swapped the last commit or said why it could not.
    bool swapCommitted(bool back, TextClient* sender);
    /// The swap's hint for the last commit, or no chip when it has no other version.
    void showChip(panel::Rect rect);
    void chip(const std::string& text, panel::Rect rect);

    // The live translation's side of the controller: it reports for the controller's own
    // client, since the sender of the key that started it may be gone.
    TranslationSource translationSource() const override;
    void translationChanged() override;
    void commitTranslated(const std::string& text, const std::string& lang) override;
    void suggestNext(std::vector<std::string> words) override;

    ImeProcess& process_;
    TextClient* client_;
    Composition comp_;
    std::string appId_;
    ScopedHandle waitTimer_;
    ShiftTap shift_;
    LiveTranslation translation_;
    ReplyAssistant reply_;
};

} // namespace tavrin::ime
