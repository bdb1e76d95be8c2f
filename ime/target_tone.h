#pragma once

#include <string>

#include "ime/preferences.h"

namespace tavrin::ime {

// The user's choice of target language (remembered per client application, with the last choice
// anywhere as the default for a new one) and of translation register. Stored codes are checked
// against the current tables at every read, so a language the companion application no longer
// lists falls back without the stored value being touched.

/// The target language for the client `appId` (empty: none): its own choice, else the last
/// choice anywhere, else "ru"; a code not in LANGS reads as FIRST_FOREIGN().
std::string readTarget(const Preferences& prefs, const std::string& appId);

/// Stores `target` as the last choice anywhere and, when `appId` is not empty, as that client's.
void writeTarget(Preferences& prefs, const std::string& appId, const std::string& target);

/// The stored register when it is one of TONES, else "biz".
std::string readTone(const Preferences& prefs);

} // namespace tavrin::ime
