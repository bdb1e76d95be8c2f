#include "agent/ocr_command.h"

#include "ocr/merge.h"

namespace tavrin::agent {

std::string recognizeText(ocr::Recognizer& recognizer, const std::optional<ocr::Bitmap>& image) {
    if (!image || image->width <= 0 || image->height <= 0) {
        return {};
    }
    // The passes share nothing but the picture: side by side, a screen area's text comes in the
    // time of the slower one when a second core is free.
    auto passes =
        ocr::recognizePasses(recognizer, *image, {kAgentChinesePass, ocr::kRussianPass}, 2);
    return ocr::joinTexts(ocr::mergeAgentPasses(std::move(passes[0]), passes[1]));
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
