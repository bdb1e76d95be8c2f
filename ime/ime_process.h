#pragma once

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bridge/http_transport.h"
#include "common/main_loop.h"
#include "common/scoped_handle.h"
#include "engine/pinyin_engine.h"
#include "ime/commit_swap.h"
#include "ime/learned_words.h"
#include "ime/panel_host.h"
#include "ime/pasteboard.h"
#include "ime/preferences.h"

namespace tavrin::ime {

/// What every controller of the process shares: the engine and the host's services, and the
/// state that belongs to the process rather than to one client (Latin mode, the last commit,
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

    /// The user's pick counts, read once from `prefs`.
    LearnedWords learned{prefs, engine};

    bool latin = false;
    CommitSwap commitSwap;
    std::map<std::string, std::string> phrases; ///< pinyin letters → phrase text
    bool termsLoaded = false;
    ScopedHandle chipTimer;
    /// Threads adding user terms to the engine; joined when the process object ends, so the
    /// engine must outlive it.
    std::vector<std::jthread> background;
};

} // namespace tavrin::ime
