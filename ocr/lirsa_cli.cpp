#include "ocr/lirsa_cli.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "ocr/merge.h"

namespace tavrin::ocr {
namespace {

// Boxes come from whole pixels and go back to them; the slack keeps a value such as 2.9999999999
// from losing a pixel to truncation.
int wholePixels(double value) {
    // The slack is far smaller than a pixel, so 249.75 still becomes 249 and is not rounded up.
    return static_cast<int>(std::trunc(value + 1e-7));
}

} // namespace

std::vector<LanguagePass> passesFrom(const std::vector<std::string>& passArguments) {
    if (passArguments.empty()) {
        return {kChinesePass, kRussianPass};
    }
    std::vector<LanguagePass> passes;
    for (const std::string& argument : passArguments) {
        LanguagePass pass;
        std::size_t start = 0;
        while (start <= argument.size()) {
            std::size_t comma = argument.find(',', start);
            if (comma == std::string::npos) {
                comma = argument.size();
            }
            if (comma > start) {
                pass.push_back(argument.substr(start, comma - start));
            }
            start = comma + 1;
        }
        passes.push_back(std::move(pass));
    }
    return passes;
}

std::string documentJson(const std::vector<RecognizedLine>& lines, int width, int height) {
    const double w = width;
    const double h = height;
    // Starting as an array makes an empty result print as [] and not null. The ordered type keeps
    // keys as inserted, where plain json would sort them.
    auto out = nlohmann::ordered_json::array();
    for (const RecognizedLine& line : lines) {
        nlohmann::ordered_json object;
        object["x"] = wholePixels(line.box.x * w);
        // Box fractions count from the bottom edge, so y is measured down from 1: a top of 0.9 in
        // 100 pixels gives 10.
        object["y"] = wholePixels((1 - line.box.top()) * h);
        object["w"] = wholePixels(line.box.width * w);
        object["h"] = wholePixels(line.box.height * h);
        object["text"] = line.text;
        out.push_back(std::move(object));
    }
    nlohmann::ordered_json document;
    document["w"] = width;
    document["h"] = height;
    document["lines"] = std::move(out);
    // The replace handler writes U+FFFD for bytes that are not UTF-8, where the default one would
    // throw. Newlines inside a text are escaped, so the document stays on one line.
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string runLirsa(const std::vector<std::string>& args, const ImageLoader& loadImage,
                     Recognizer& recognizer, unsigned parallelism) {
    if (args.empty()) {
        return std::string(kEmptyDocument) + "\n";
    }
    const std::optional<Bitmap> image = loadImage(args.front());
    if (!image) {
        return std::string(kEmptyDocument) + "\n";
    }
    const std::vector<LanguagePass> passes =
        passesFrom(std::vector<std::string>(args.begin() + 1, args.end()));
    auto lines = mergePasses(passes, recognizePasses(recognizer, *image, passes, parallelism));
    return documentJson(lines, image->width, image->height) + "\n";
}

} // namespace tavrin::ocr
