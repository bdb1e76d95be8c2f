#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace tavrin::ocr {

/// The 17 Cyrillic letters that a recogniser confuses with Latin ones, each mapped to its Latin
/// twin: А В Е К М Н О Р С Т Х а е о р с х. Built on first use; thread-safe.
const std::unordered_map<char32_t, char32_t>& lookAlike();

/// Repairs model numbers that came out with Cyrillic look-alikes: each space-separated piece that
/// has a digit (any Unicode number) and whose letters are all ASCII or keys of `lookAlike()` gets
/// those keys replaced by their Latin twins ("Модель АВ-12" → "Модель AB-12"). Every other piece,
/// and the spacing, stay exactly as they were.
std::string fixModelNumbers(std::string_view text);

/// Whether a Russian pass's `reading` is a Latin line in which the Russian model put a few
/// Cyrillic look-alikes ("ships оп Friday", "Туре а message"), rather than a Russian line, which
/// may hold Latin names ("Заказ iPhone 15 Pro доставлен"). Words are the pieces between blanks;
/// a word with a Cyrillic letter is Cyrillic, one with Latin letters and no Cyrillic is Latin. The
/// reading is such a Latin line when it has a Cyrillic word, every Cyrillic word has at most four
/// letters and all of them Latin-shaped (the keys of `lookAlike()` and г з и к м п т у ц Г), and
/// its Cyrillic words are no more than its Latin words. A tie counts as Latin: "ТОР OFFER" is
/// then right, and a Russian line like "Нет Wi-Fi" keeps the Latin-letter reading it had.
bool isLatinWithStrayCyrillic(std::string_view reading);

} // namespace tavrin::ocr
