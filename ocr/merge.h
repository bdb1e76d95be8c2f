#pragma once

#include <string>
#include <vector>

#include "ocr/recognizer.h"

namespace tavrin::ocr {

/// Chinese in the Simplified script, then English.
inline const LanguagePass kChinesePass = {"zh-Hans", "en-US"};

/// Russian, then English.
inline const LanguagePass kRussianPass = {"ru-RU", "en-US"};

/// A later-pass line belongs to an earlier line only when their overlap is greater than this.
inline constexpr double kMatchThreshold = 0.3;

/// Lines whose vertical centres differ by no more than this (normalised height) share a row.
inline constexpr double kRowTolerance = 0.01;

/// Area of the intersection of `a` and `b` over the smaller of their areas (at least 1e-6); 0 when
/// they do not intersect.
double overlap(const Box& a, const Box& b);

/// The smallest box holding both.
Box unite(const Box& a, const Box& b);

/// Reading order: `a` comes before `b` when its centre is higher by more than the row tolerance,
/// or, within one row, when its left edge is further left.
bool comesBefore(const RecognizedLine& a, const RecognizedLine& b);

/// Stable sort in reading order.
void sortLines(std::vector<RecognizedLine>& lines);

/// Runs `recognizer` on `image` once per pass, up to `parallelism` passes at a time; element i of
/// the result holds the lines of pass i. Each pass uses its own thread when parallelism > 1.
std::vector<std::vector<RecognizedLine>> recognizePasses(Recognizer& recognizer,
                                                         const Bitmap& image,
                                                         const std::vector<LanguagePass>& passes,
                                                         unsigned parallelism);

/// The multi-pass merge of the command-line tool: `results[k]` holds the lines that pass
/// `passes[k]` recognised. The first pass's lines are taken as they are; each later pass gives
/// its reading to the earlier lines it overlaps when that reading is in its own script and the
/// old one is in neither its script nor the first pass's (for a Chinese first pass: does not
/// `readsAsHan`), and adds the lines of its script that no earlier line matched. A reading that
/// `isLatinWithStrayCyrillic` once `fixModelNumbers` has run is in no script: an English line keeps
/// its Latin letters. Every line then gets `fixChinesePunctuation` and `fixCurrencySigns`. Returns
/// the lines in reading order; an empty list when there are no passes.
std::vector<RecognizedLine> mergePasses(const std::vector<LanguagePass>& passes,
                                        std::vector<std::vector<RecognizedLine>> results);

/// The two-pass merge of the agent: the lines of the Chinese pass, with Russian readings taking
/// over the lines that do not `readsAsHan` (boxes stay as the Chinese pass found them) and Russian
/// lines that matched nothing added. A Russian reading takes over or is added when it has
/// Cyrillic and, for taking over, at least four characters, unless it `isLatinWithStrayCyrillic`
/// once `fixModelNumbers` has run: the Chinese pass reads English right, and the Russian model's
/// "оп" for "on" must not replace it, while a Russian line the Chinese pass read as "CTAPT" still
/// becomes "СТАРТ". Every line then gets `fixChinesePunctuation` and `fixCurrencySigns`. Returns
/// the lines in reading order.
std::vector<RecognizedLine> mergeAgentPasses(std::vector<RecognizedLine> chinese,
                                             const std::vector<RecognizedLine>& russian);

/// The texts of `lines` joined with "\n", with no line break at the end.
std::string joinTexts(const std::vector<RecognizedLine>& lines);

} // namespace tavrin::ocr
