#pragma once

#include <string_view>

#include "ocr/recognizer.h"

namespace tavrin::ocr {

/// Whether a text contains characters of one script. Invalid UTF-8 bytes count as no character.
using ScriptPredicate = bool (*)(std::string_view text);

/// Contains a character in U+4E00–U+9FFF (CJK Unified Ideographs).
bool hasHan(std::string_view text);

/// Han characters (U+4E00–U+9FFF) make up at least a quarter of the text's letters: a line the
/// Chinese pass read in its own script, English words and all, rather than a foreign line in which
/// it took a speck or a letter or two for Han ("门pweeT" for "Привет").
bool readsAsHan(std::string_view text);

/// Contains a character in U+0400–U+04FF (Cyrillic).
bool hasCyr(std::string_view text);

/// The script predicate of a pass, chosen by its first tag (prefix tests are case-sensitive):
/// "zh…" or "yue" → Han; "ja…" → kana or Han; "ko…" → Hangul syllables; "ru…" or "uk…" →
/// Cyrillic; "ar…" → Arabic; "th…" → Thai; anything else, the empty pass included, → a letter
/// outside ASCII.
ScriptPredicate scriptOf(const LanguagePass& pass);

} // namespace tavrin::ocr
