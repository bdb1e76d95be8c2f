#pragma once

#include <memory>
#include <string>

#include "engine/sentence_model.h"

namespace tavrin::engine {

/// Where Debian's libime-data-language-model puts the Chinese model.
inline constexpr const char* kLibimeModelPath = "/usr/lib/x86_64-linux-gnu/libime/zh_CN.lm";

/// The model file to open: $TAVRIN_SENTENCE_MODEL when set (tests point it elsewhere), else
/// kLibimeModelPath.
std::string libimeModelPath();

/// Opens libime's trigram model at `path` (memory-mapped by KenLM, not read). Null when the
/// file is missing or not a model; `error`, when given, then says why.
std::shared_ptr<const SentenceModel> openLibimeModel(const std::string& path = kLibimeModelPath,
                                                     std::string* error = nullptr);

/// The model at `libimeModelPath()`, for a setting that asks for it. Null when it cannot be
/// opened; `notice` then says so for the user ("no sentence model: …; sentences come from word
/// frequencies"), since typing goes on without it.
std::shared_ptr<const SentenceModel> openChosenSentenceModel(std::string& notice);

} // namespace tavrin::engine
