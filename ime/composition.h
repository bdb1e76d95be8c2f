#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/main_loop.h"
#include "engine/pinyin_engine.h"

namespace tavrin::ime {

/// The composition of one controller with the translation state derived from it: the fields
/// that `reset` clears. The stream, its timers and the client's marked text belong to the
/// controller, which clears them alongside.
struct Composition {
    std::string composed; ///< converted text, still marked in the client
    std::string raw;      ///< pinyin letters and apostrophes not yet converted
    std::vector<engine::PyToken> toks;
    std::vector<engine::Cand> cands;
    std::vector<std::string> predictions;
    int page = 0;
    std::string tailSentence; ///< the engine's whole-sentence conversion of `toks`

    std::map<std::string, std::string> result; ///< language code → text from the companion
    std::string resultKey;                     ///< the composition key `result` belongs to
    bool resultDone = false;
    std::string status;
    bool isError = false; ///< survives `clear`: only a new status changes it
    bool pendingCommit = false;
    std::string streamKey;

    bool empty() const { return composed.empty() && raw.empty(); }

    /// Identifies the composition and register a translation belongs to.
    std::string key(const std::string& tone) const;

    /// The Chinese a commit inserts: the companion's Chinese when it belongs to this composition
    /// and is complete, or at least the translation into `target` (the first foreign language
    /// for "zh") has arrived with it; otherwise the engine's conversion.
    std::string chinese(const std::string& target, const std::string& tone) const;

    /// Forgets the composition and its translation state; keeps `isError`.
    void clear();
};

/// What was committed last, for swapping it for another language version. Shared by every
/// controller of the process.
struct LastCommit {
    std::map<std::string, std::string> texts; ///< language code → text
    std::string lang;                         ///< the language committed
    MainLoop::TimePoint at;
    std::size_t start = 0; ///< document position (UTF-16) where the commit began

    bool operator==(const LastCommit&) const = default;
};

} // namespace tavrin::ime
