#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/http_transport.h"
#include "bridge/stream_call.h"
#include "common/main_loop.h"
#include "common/scoped_handle.h"
#include "engine/pinyin_engine.h"
#include "ime/composition.h"
#include "ime/key_event.h"
#include "ime/panel_host.h"
#include "ime/pasteboard.h"
#include "ime/preferences.h"
#include "ime/shift_tap.h"
#include "ime/text_client.h"

namespace tavrin::ime {

/// What every controller of the process shares: the engine and the host's services, and the
/// state that belongs to the process rather than to one client (Latin mode, the commit memory,
/// the phrase shortcuts, the one chip's timer). Owned by the host; outlives its controllers.
/// Main thread only.
struct ImeProcess {
    ImeProcess(engine::PinyinEngine& theEngine, MainLoop& mainLoop, Preferences& preferences,
               PanelHost& panelHost, Pasteboard& clipboard, bridge::HttpTransport& http)
        : engine(theEngine), loop(mainLoop), prefs(preferences), panels(panelHost),
          pasteboard(clipboard), transport(http) {}

    ImeProcess(const ImeProcess&) = delete;
    ImeProcess& operator=(const ImeProcess&) = delete;

    engine::PinyinEngine& engine;
    MainLoop& loop;
    Preferences& prefs;
    PanelHost& panels;
    Pasteboard& pasteboard;
    bridge::HttpTransport& transport;

    bool latin = false;
    std::optional<LastCommit> lastCommit;
    std::map<std::string, std::string> phrases; ///< pinyin letters → phrase text
    bool termsLoaded = false;
    ScopedHandle chipTimer;
    /// Threads adding user terms to the engine; joined when the process object ends, so the
    /// engine must outlive it.
    std::vector<std::jthread> background;
};

/// The input controller of one client: turns key events into a composition, candidates and
/// commits. Create it with `std::make_shared`: timers hold it weakly and do nothing once it is
/// gone. Every entry point takes the client of the call (`sender`, may be null: then the client
/// given at creation is used). Main thread only.
class TavrinInputController : public std::enable_shared_from_this<TavrinInputController> {
public:
    static constexpr int perPage = 9;
    static constexpr int kCandidateLimit = 90;
    static constexpr std::size_t kLearnedLimit = 20000;
    static constexpr auto kEngineWait = std::chrono::milliseconds(200);
    static constexpr auto kSwapWindow = std::chrono::seconds(15);
    static constexpr auto kDebounce = std::chrono::milliseconds(150);

    TavrinInputController(ImeProcess& process, TextClient* client);

    /// A key-down or flags-changed event; true when consumed, false when the client must get it.
    bool handle(const KeyEvent& event, TextClient* sender);

    void activateServer(TextClient* sender);
    void deactivateServer(TextClient* sender);
    void commitComposition(TextClient* sender);

    // Read-only views for hosts and tests.
    const Composition& composition() const { return comp_; }

    bool empty() const { return comp_.empty(); }

    const std::string& appId() const { return appId_; }

    std::string target() const;
    std::string tone() const;

    std::string chinese() const { return comp_.chinese(target(), tone()); }

    std::string compositionKey() const { return comp_.key(tone()); }

    bool replyMode() const { return replyMode_; }

    const std::string& replyLang() const { return replyLang_; }

    const ShiftTap& shiftTap() const { return shift_; }

    TextClient* cl(TextClient* sender) const { return sender ? sender : client_; }

    panel::Rect caretRect(TextClient* sender) const;
    void reset(TextClient* sender);

    void setTarget(const std::string& code);
    void toggleLatin(TextClient* sender);

    void update(TextClient* sender);
    void show(TextClient* sender);
    std::vector<std::string> displayCands() const;
    void pick(std::size_t index, TextClient* sender);
    void turnPage(int delta, TextClient* sender);
    void convertTail();
    void learn(const std::string& word);

    void commitText(const std::string& text, const std::string& lang, TextClient* sender);
    bool swapCommitted(bool back, TextClient* sender);
    static std::optional<std::string>
    nextLang(const std::string& after, const std::map<std::string, std::string>& texts, bool back);
    void showChip(panel::Rect rect);
    void chip(const std::string& text, panel::Rect rect);

    void showReply(TextClient* sender);
    static constexpr std::size_t kReplyMessageMax = 3000;
    static constexpr auto kReplyTimeout = std::chrono::seconds(45);

private:
    bool idleKey(const KeyEvent& event, TextClient* sender);
    bool compositionKey(const KeyEvent& event, TextClient* sender);
    void characterKey(const KeyEvent& event, TextClient* sender);
    void setMarked(const std::string& text, TextClient* sender);

    bool resultIsCurrent() const { return comp_.resultKey == compositionKey(); }

    void request(TextClient* sender, bool now);
    void commitTranslation(TextClient* sender);
    void startStream();
    void streamEvent(const std::string& key, const nlohmann::json& event);
    void streamError(const std::string& key, const std::string& message);

    void fetchLanguages();
    void fetchTerms();

    bool replyKey(const KeyEvent& event, TextClient* sender);
    void startReply(TextClient* sender);
    void replyAnswer(const std::optional<nlohmann::json>& answer);
    void closeReply();

    ImeProcess& process_;
    TextClient* client_;
    Composition comp_;
    std::string appId_;
    std::unique_ptr<bridge::StreamCall> stream_;
    ScopedHandle timer_;
    ScopedHandle waitTimer_;
    ShiftTap shift_;
    bool replyMode_ = false;
    std::vector<std::map<std::string, std::string>> replies_;
    std::string replyLang_ = "ru";
    std::string replyMeaning_;
    bool replyShowZh_ = false;
    std::string replyStatus_;
};

} // namespace tavrin::ime
