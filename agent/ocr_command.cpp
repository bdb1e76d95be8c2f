#include "agent/ocr_command.h"

#include "ocr/merge.h"

namespace tavrin::agent {

std::string recognizeText(ocr::Recognizer& recognizer, const std::optional<ocr::Bitmap>& image) {
    if (!image || image->width <= 0 || image->height <= 0) {
        return {};
    }
    auto chinese = recognizer.recognize(*image, kAgentChinesePass);
    const auto russian = recognizer.recognize(*image, ocr::kRussianPass);
    return ocr::joinTexts(ocr::mergeAgentPasses(std::move(chinese), russian));
}

void warmUp(ocr::Recognizer& recognizer) {
    ocr::Bitmap blank;
    blank.width = 64;
    blank.height = 32;
    blank.rgb.assign(static_cast<std::size_t>(64 * 32 * 3), 0);
    recognizer.recognize(blank, kAgentChinesePass);
    recognizer.recognize(blank, ocr::kRussianPass);
}

} // namespace tavrin::agent
