#pragma once

#include <set>
#include <string>
#include <string_view>

#include "ocr/recognizer.h"

namespace tavrin::ocr {

/// Tesseract's model for a BCP 47 tag: "zh-Hans" → "chi_sim", "zh-TW" → "chi_tra", "en-US" →
/// "eng", "ru-RU" → "rus", "uk" → "ukr", "ja" → "jpn" and so on; the empty string for a language
/// Tesseract has no model of. Subtags may be separated by "-" or "_", in any letter case.
std::string traineddataFor(std::string_view tag);

/// The Tesseract language string of a pass: the models of its tags in order, without repeats and
/// without those missing from `installed`, joined with "+" ("chi_sim+eng"); "eng" when no tag
/// has an installed model.
std::string tesseractLanguages(const LanguagePass& pass, const std::set<std::string>& installed);

} // namespace tavrin::ocr
