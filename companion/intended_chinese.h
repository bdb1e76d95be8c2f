#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "companion/prompts.h"

namespace tavrin::companion {

// The model's own reading of what the user is typing: the confirmed Chinese kept as it is and the
// pinyin tail read in the context of the whole sentence, where a word-frequency engine reads it
// syllable by syllable. The input method labels its sentence candidate with it and commits it.

/// The chat messages that ask a model for the intended Simplified Chinese of `job`'s composition:
/// `job.confirmed` unchanged, then the Chinese of `job.pinyin`, with the engine's draft as a hint.
nlohmann::json intendedChineseMessages(const TranslationJob& job);

/// How many syllables the input method's pinyin tokens (`"ni'hao'ma"`) hold: one per token.
std::size_t syllablesOf(std::string_view pinyin);

/// A reading's tail may have this many Han characters more or fewer than the tail has syllables
/// (at least one): a syllable is usually a character, but a model may fold a particle in or out.
std::size_t readingTolerance(std::size_t syllables);

/// The model's answer as the reading to send under "zh", when it is plausible: cleaned like a
/// translation, it begins with `confirmed` exactly, the rest is Han characters and Chinese
/// punctuation only, and its Han characters number the syllables of `pinyin` within
/// `readingTolerance`. Nothing otherwise: another prefix, Latin letters or digits, a reading far
/// too long or short, an explanation.
std::optional<std::string> plausibleReading(std::string_view confirmed, std::string_view pinyin,
                                            std::string_view answer);

/// The chat messages that ask a model for the words likely to follow `text`, one per line.
nlohmann::json nextWordsMessages(const std::string& text);

/// The most next words a panel is offered.
inline constexpr std::size_t kMaxNextWords = 5;

/// The next words in a model's answer: its lines (or comma-separated items), each without
/// numbering and white space, kept when they are one to four Han characters; at most
/// `kMaxNextWords`, without repeats.
std::vector<std::string> nextWordsOf(std::string_view answer);

} // namespace tavrin::companion
