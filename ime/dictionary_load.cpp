/*
 * Starts the dictionary load on its own thread, times it and logs the outcome, adding a reason
 * when the engine is still unloaded afterwards.
 */
#include "ime/dictionary_load.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "common/data_files.h"
#include "ime/log.h"

namespace tavrin::ime {

std::string dictLoadedMessage(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "dict loaded in %.2fs", seconds);
    return text;
}

void loadDictionary(engine::PinyinEngine& engine, const std::string& path,
                    engine::LearnedWeights learned) {
    // The steady clock keeps a change of the system time out of the figure, which covers
    // setLearned() as well as the load.
    const auto start = std::chrono::steady_clock::now();
    engine.load(path);
    engine.setLearned(std::move(learned));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    dlog(dictLoadedMessage(elapsed.count()));
    // Without a dictionary the user sees raw letters: the log is where the reason can be found.
    if (!engine.loaded()) {
        dlog(dictMissingMessage(path));
    }
}

std::string dictMissingMessage(const std::string& path) {
    if (!path.empty()) {
        return "no dictionary: cannot read " + path;
    }
    std::string tried;
    for (const std::string& dir : dataDirectories()) {
        // Directories /a and /b give "/a/tavrin/pinyin.dict, /b/tavrin/pinyin.dict": the comma is
        // left out only while `tried` is empty.
        tried += (tried.empty() ? "" : ", ") + dir + "/" + std::string(kDictionaryFile);
    }
    return "no dictionary: none of " + tried;
}

std::jthread launchInputMethod(engine::PinyinEngine& engine, const engine::LearnedWeights& learned,
                               std::string path) {
    dlog("launch");
    // The thread holds its own path and counts, so the caller's may be temporaries; `engine` is
    // only referenced.
    return std::jthread([&engine, path = std::move(path), learned]() mutable {
        loadDictionary(engine, path, std::move(learned));
    });
}

} // namespace tavrin::ime
