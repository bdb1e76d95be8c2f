#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ocr/recognizer.h"

namespace tavrin::ocr {

/// Longest side of a loaded image, in pixels; larger images are scaled down to it.
inline constexpr int kMaxImageSide = 6000;

/// Most pixels an image may decode to (100 megapixels) before it is scaled down, whatever its
/// shape: a long scrolling screenshot is as welcome as a square photograph. Larger JPEGs are
/// decoded at a half, quarter or eighth of their size; anything still larger is refused, so that
/// a small file claiming a huge size cannot exhaust memory.
inline constexpr std::int64_t kMaxDecodedPixels = 100'000'000;

/// Reads the image file at `path` (PNG, JPEG, TIFF, GIF, BMP, WebP, PNM or JPEG 2000; the first
/// image of several): decodes it, turns it upright by its EXIF orientation, puts transparent
/// parts on white and scales it so that its longer side is at most `kMaxImageSide`. Nothing when
/// the path is not a regular file (a path holding a NUL names none), the file is not a decodable
/// image, or it is too large to decode. Thread-safe.
std::optional<Bitmap> loadImage(const std::string& path);

} // namespace tavrin::ocr
