#pragma once

#include <optional>
#include <string>

#include "ocr/recognizer.h"

namespace tavrin::agent {

/// Seconds after "ready" at which the recogniser is warmed up.
inline constexpr int kWarmUpDelaySeconds = 20;

/// The agent's Chinese pass. Customers in Taiwan and Hong Kong write Traditional characters, which
/// the Simplified model alone reads as wrong Simplified look-alikes; this pass reads either script,
/// Simplified first (the companion turns Traditional into Simplified afterwards).
inline const ocr::LanguagePass kAgentChinesePass = {"zh-Hans", "zh-Hant", "en-US"};

/// The text of `image`: a Chinese pass and a Russian pass, run side by side, merged, lines joined
/// with "\n". Empty when there is no image or no text. Command-loop thread.
std::string recognizeText(ocr::Recognizer& recognizer, const std::optional<ocr::Bitmap>& image);

/// Runs both passes once over a blank 64 × 32 image so that the first "ocr" command does not pay
/// for loading the models; the results are discarded. Any thread.
void warmUp(ocr::Recognizer& recognizer);

} // namespace tavrin::agent
