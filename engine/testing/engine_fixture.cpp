/*
 * Builds engines and tokens for tests: dictionary text goes through a real file and the engine's
 * own load, so parsing and indexing are exercised too, and small converters reduce results to
 * plain strings.
 */
#include "engine/testing/engine_fixture.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace tavrin::engine::testing {

std::string writeTempFile(std::string_view name, std::string_view content) {
    static std::atomic<int> serial{0};
    // The process id keeps test processes that run at once apart; the counter does so for calls
    // within one process.
    const auto dir = std::filesystem::path(::testing::TempDir()) /
                     ("tavrin_engine_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / (std::to_string(serial++) + "_" + std::string(name));
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the caller gets its path.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

std::unique_ptr<PinyinEngine> engineFrom(std::string_view dictionaryText) {
    auto engine = std::make_unique<PinyinEngine>();
    engine->load(writeTempFile("test.dict", dictionaryText));
    return engine;
}

std::unique_ptr<PinyinEngine> engineWithSyllables(const std::vector<std::string>& syllables) {
    std::string text;
    for (const auto& s : syllables) {
        text += s + "\t字\t1\n";
    }
    return engineFrom(text);
}

std::vector<std::string> texts(const std::vector<PyToken>& tokens) {
    std::vector<std::string> out;
    for (const auto& t : tokens) {
        out.push_back(t.text);
    }
    return out;
}

std::vector<std::string> words(const std::vector<Cand>& cands) {
    std::vector<std::string> out;
    for (const auto& c : cands) {
        out.push_back(c.word);
    }
    return out;
}

std::vector<PyToken> tokens(const std::vector<std::string>& spec) {
    std::vector<PyToken> out;
    int at = 0;
    for (std::string s : spec) {
        const bool partial = !s.empty() && s.back() == '?';
        if (partial) {
            s.pop_back();
        }
        // Measured after the mark is gone, so {"ni", "h?"} gives a full ni at 0 to 2 and a partial
        // h at 2 to 3.
        const int length = static_cast<int>(s.size());
        out.push_back(PyToken{s, !partial, at, at + length});
        at += length;
    }
    return out;
}

} // namespace tavrin::engine::testing
