#pragma once

#include <map>
#include <string>

#include "engine/pinyin_engine.h"

namespace tavrin::ime {

/// The start-up load: reads the dictionary at `path` into `engine` (an empty or bad path leaves
/// it unloaded), hands it the `learned` counts and logs "dict loaded in %.2fs" whatever the
/// outcome. Blocks for the whole load: meant for a background thread. `learned` is read from the
/// preferences by the caller on the main thread, which is the only thread preferences serve.
void loadDictionary(engine::PinyinEngine& engine, const std::string& path,
                    const std::map<std::string, double>& learned);

/// "dict loaded in 0.84s" for 0.84 seconds.
std::string dictLoadedMessage(double seconds);

} // namespace tavrin::ime
