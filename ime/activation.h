#pragma once

#include <nlohmann/json.hpp>

#include "ime/ime_process.h"

namespace tavrin::ime {

// The activation exchange: every activation asks the companion for its languages, and the
// first one (until an answer arrives) for the user's terms and phrases. The answers change
// process-wide tables only. Main thread only.

/// Asks for "/ime/langs" and replaces LANGS, LANG_TAG and LANG_NAME as a whole with an answer
/// that lists at least two codes, one of them foreign; any other answer changes nothing.
void fetchLanguages(ImeProcess& process);

/// Asks for "/ime/terms" unless a request is under way or an answer with terms has come: adds
/// the terms to the engine (off the main thread; terms that arrive before the dictionary is
/// loaded are added when it is) and replaces the phrases when the answer has a list of them.
void fetchTerms(ImeProcess& process);

/// The array under `key` when it holds only objects whose values are all strings; nullptr for
/// anything else.
const nlohmann::json* stringObjects(const nlohmann::json& answer, const char* key);

} // namespace tavrin::ime
