#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavrin::ocr {

/// What an image file's header promises, read without decoding the pixels.
struct ImageHeader {
    int format = 0;             ///< Leptonica's IFF_* format
    std::int64_t width = 0;     ///< of the first image
    std::int64_t height = 0;    ///< of the first image
    std::int64_t allPixels = 0; ///< over every frame the decoder will hold (GIF keeps them all)
};

/// The header of the image file at `path`; nothing for a file that is not a regular file, or
/// not an image format that can be read.
std::optional<ImageHeader> readImageHeader(const std::string& path);

/// The factor to decode at: 1, or for JPEG 2, 4 or 8, as small an image as still has the longest
/// side kept and smaller again while over `kMaxDecodedPixels`; 0 to refuse the image.
int decodeReduction(const ImageHeader& header);

/// EXIF orientation (1–8) of a JPEG, PNG (eXIf chunk) or WebP (EXIF chunk) file; 1 when it has
/// none or is of another format.
int exifOrientation(const std::string& path);

} // namespace tavrin::ocr
