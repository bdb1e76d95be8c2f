#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/main_loop.h"
#include "engine/pinyin_engine.h"

namespace tavrin::ime {

/// The companion's translations of one composition, by language.
struct TranslationResult {
    std::map<std::string, std::string> texts; ///< language code → text
    std::string key;                          ///< the composition key the texts belong to
    bool done = false;                        ///< the companion said the texts are complete

    /// The text for `code`; empty when there is none.
    std::string text(const std::string& code) const;

    bool operator==(const TranslationResult&) const = default;
};

/// The composition of one controller: the fields that `reset` clears. Its translation, the
/// client's marked text and the panel belong to the controller, which clears them alongside.
struct Composition {
    std::string composed; ///< converted text, still marked in the client
    std::string raw;      ///< pinyin letters and apostrophes not yet converted
    std::vector<engine::PyToken> toks;
    std::vector<engine::Cand> cands;
    std::vector<std::string> predictions;
    int page = 0;
    std::string tailSentence; ///< the engine's whole-sentence conversion of `toks`
    /// The tone key was pressed in this composition: the panel names the register even when it
    /// is the default, so that the cycle reads as one.
    bool toneCycled = false;

    bool empty() const { return composed.empty() && raw.empty(); }

    /// Identifies the composition and register a translation belongs to.
    std::string key(const std::string& tone) const;

    /// The Chinese a commit inserts: the companion's Chinese when `result` belongs to this
    /// composition and is complete, or at least the translation into `target` (the first foreign
    /// language for "zh") has arrived with it; otherwise the engine's conversion.
    std::string chinese(const std::string& target, const std::string& tone,
                        const TranslationResult& result) const;

    /// Forgets the composition.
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
