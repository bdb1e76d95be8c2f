#pragma once

#include <string>
#include <string_view>

namespace tavrin::companion {

/// The language a customer's text is written in, as far as its letters tell: "zh" when Han
/// characters are the most common letters, a Cyrillic language when Cyrillic ones are ("uk" with
/// letters only Ukrainian uses, "kk" with letters only Kazakh uses, else "ru"), and empty when
/// the letters are Latin or another script, or there are none: then the model decides.
std::string languageByScript(std::string_view text);

/// A Han character (the unified ideographs, their extensions and compatibility forms).
bool isHan(char32_t c);

} // namespace tavrin::companion
