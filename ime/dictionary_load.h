#pragma once

#include <string>
#include <string_view>
#include <thread>

#include "engine/pinyin_engine.h"

namespace tavrin::ime {

/// Where the hosts look for the shipped dictionary, below each data directory.
inline constexpr std::string_view kDictionaryFile = "tavrin/pinyin.dict";

/// The start-up load: reads the dictionary at `path` into `engine` (an empty or bad path leaves
/// it unloaded), hands it the `learned` counts and logs "dict loaded in %.2fs" whatever the
/// outcome, followed by dictMissingMessage(path) when nothing was loaded. Blocks for the whole
/// load: meant for a background thread. `learned` is read from the preferences by the caller on the
/// main thread, which is the only thread preferences serve.
void loadDictionary(engine::PinyinEngine& engine, const std::string& path,
                    engine::LearnedWeights learned);

/// What an input-method process does once its globals exist: logs "launch" and starts the one
/// dictionary load from `path` on a thread of its own, with a copy of `learned` (the process's
/// `LearnedWords::counts()`, read once at its start). Keep the thread, and the engine, for as long
/// as the process runs; joining it waits for the load.
[[nodiscard]] std::jthread launchInputMethod(engine::PinyinEngine& engine,
                                             const engine::LearnedWeights& learned,
                                             std::string path);

/// "dict loaded in 0.84s" for 0.84 seconds.
std::string dictLoadedMessage(double seconds);

/// Why nothing was loaded from `path`: the file named, or, for an empty path (no dictionary
/// found), every place the hosts looked.
std::string dictMissingMessage(const std::string& path);

} // namespace tavrin::ime
