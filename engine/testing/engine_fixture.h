#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pinyin_engine.h"

namespace tavrin::engine::testing {

/// Writes `content` to a fresh file under the test's temporary folder and returns its path.
std::string writeTempFile(std::string_view name, std::string_view content);

/// An engine loaded from dictionary text.
std::unique_ptr<PinyinEngine> engineFrom(std::string_view dictionaryText);

/// An engine whose dictionary holds one single-character entry per syllable (freq 1), so the
/// tokenizer sees exactly these syllables.
std::unique_ptr<PinyinEngine> engineWithSyllables(const std::vector<std::string>& syllables);

std::vector<std::string> texts(const std::vector<PyToken>& tokens);
std::vector<std::string> words(const std::vector<Cand>& cands);

/// Tokens built by hand: "ni" is full, "h?" (trailing ?) is partial, i.e. {"ni", "h?"}.
std::vector<PyToken> tokens(const std::vector<std::string>& spec);

} // namespace tavrin::engine::testing
