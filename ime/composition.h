#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/pinyin_engine.h"

namespace tavrin::ime {

struct TranslationResult;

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

    /// Reads `raw` with the engine: its tokens, up to `candidateLimit` candidates (a phrase
    /// shortcut for the letters first), the whole-sentence conversion, and `predictionCount`
    /// next-word predictions when all is converted. Back to the first page.
    void convert(engine::PinyinEngine& engine, const std::map<std::string, std::string>& phrases,
                 int candidateLimit, int predictionCount);

    /// The tokens' letters joined with "'": how the pinyin shows in the document and goes to
    /// the companion.
    std::string pinyin() const;

    /// Identifies the composition and register a translation belongs to.
    std::string key(const std::string& tone) const;

    /// The Chinese a commit inserts: the companion's Chinese when `result` belongs to this
    /// composition and is complete, or at least the translation into `target` (the first foreign
    /// language for "zh") has arrived with it; otherwise the engine's conversion.
    std::string chinese(const std::string& target, const std::string& tone,
                        const TranslationResult& result) const;

    /// Delete: the last pinyin letter or apostrophe, or else the last character (a whole
    /// grapheme) of the converted text.
    void deleteBackward();

    /// Forgets the composition.
    void clear();
};

} // namespace tavrin::ime
