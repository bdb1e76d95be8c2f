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

} // namespace tavrin::ocr
