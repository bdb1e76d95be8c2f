#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ocr/recognizer.h"

namespace tavrin::ocr {

/// The document for no image: no argument, or a file that cannot be loaded.
inline constexpr std::string_view kEmptyDocument = R"({"w":0,"h":0,"lines":[]})";

/// Path → upright bitmap, or nothing when the file cannot be loaded as an image.
using ImageLoader = std::function<std::optional<Bitmap>(const std::string& path)>;

/// The passes named by the arguments that follow the image path: one pass per argument, its
/// tags separated by "," with empty pieces dropped. No arguments give the Chinese pass, then the
/// Russian pass.
std::vector<LanguagePass> passesFrom(const std::vector<std::string>& passArguments);

/// The compact JSON document {"w","h","lines":[{"x","y","w","h","text"}…]} of `lines` in an
/// image of `width` × `height` pixels; boxes in pixels from the top left, truncated.
std::string documentJson(const std::vector<RecognizedLine>& lines, int width, int height);

/// lirsa: `image-path [pass …]` (arguments without the program name). Returns the one line to
/// print, the document followed by "\n"; never fails. Passes run up to `parallelism` at a time.
std::string runLirsa(const std::vector<std::string>& args, const ImageLoader& loadImage,
                     Recognizer& recognizer, unsigned parallelism);

} // namespace tavrin::ocr
