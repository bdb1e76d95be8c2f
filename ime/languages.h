#pragma once

#include <map>
#include <string>
#include <vector>

#include "panel/panel_model.h"

namespace tavrin::ime {

// Process-wide language and tone tables. Every reader looks them up at the moment of use and
// keeps no copy: the activation exchange replaces LANGS, LANG_TAG and LANG_NAME as a whole (plain
// assignment) whenever the companion application sends a new list. Main thread only.

/// Language codes in cycle order: the order of the target cycle, of the language swap and of the
/// panel's tags. "zh" is the language typed; every other code is a translation target.
extern std::vector<std::string> LANGS;

/// Language code → short tag shown in the panel ("ru" → "Ру").
extern std::map<std::string, std::string> LANG_TAG;

/// Language code → display name used in the swap hint ("ru" → "俄语").
extern std::map<std::string, std::string> LANG_NAME;

/// Translation registers in the cycle order of the tone key.
extern const std::vector<std::string> TONES;

/// Tone code → display name shown in the panel ("formal" → "正式").
extern const std::map<std::string, std::string> TONE_NAME;

/// The first code of LANGS that is not "zh", or "ru" when there is none. Computed on every call,
/// so it follows a replaced LANGS.
std::string FIRST_FOREIGN();

/// The entry after `current` in `cycle` (before it, with `back`), wrapping around; `current`
/// counts as the first entry when it is not in `cycle`. `cycle` must not be empty.
const std::string& nextInCycle(const std::vector<std::string>& cycle, const std::string& current,
                               bool back);

/// The display name of `code` in LANG_NAME, or the code itself when it has none.
std::string langName(const std::string& code);

/// The panel's language row as the tables stand now: each code of LANGS in order with its
/// LANG_TAG, or the code itself when it has none.
std::vector<panel::LangTag> langTags();

} // namespace tavrin::ime
