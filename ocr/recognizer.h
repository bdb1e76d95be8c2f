#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::ocr {

/// A rectangle in normalised image coordinates: origin at the bottom left of the image, x to the
/// right, y upwards, 1.0 = the full image width or height.
struct Box {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double top() const { return y + height; }

    bool operator==(const Box&) const = default;
};

/// One line of recognised text: its box and its UTF-8 text.
struct RecognizedLine {
    Box box;
    std::string text;

    bool operator==(const RecognizedLine&) const = default;
};

/// BCP 47 language tags in order of preference, e.g. {"zh-Hans", "en-US"}.
using LanguagePass = std::vector<std::string>;

/// A decoded, upright image: 8-bit red, green and blue per pixel, rows from the top, no padding.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

/// The text recogniser of the platform.
class Recognizer {
public:
    virtual ~Recognizer() = default;

    /// One recognition run over `image` with `languages`: the lines in the recogniser's order. A
    /// failed run, or an image without text, gives no lines; nothing is thrown. May be called from
    /// several threads at once.
    virtual std::vector<RecognizedLine> recognize(const Bitmap& image,
                                                  const LanguagePass& languages) = 0;
};

} // namespace tavrin::ocr
