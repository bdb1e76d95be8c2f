// The image loader on any file: it never crashes, and an image it gives is whole, upright-sized
// within the limits and made of exactly its pixels. Memory stays bounded because libFuzzer's own
// limits (2 GB resident, the same for one allocation) count a file that claims a huge size and
// gets decoded anyway as a finding.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "fuzz/fuzz_check.h"
#include "ocr/image_loader.h"
#include "ocr/image_loader_internal.h"

namespace {

using tavrin::fuzz::check;

const std::string& filePath() {
    static const std::string path = tavrin::fuzz::scratchFolder("image_fuzz") + "/image";
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::ofstream(filePath(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    const int orientation = tavrin::ocr::exifOrientation(filePath());
    check(orientation >= 1 && orientation <= 8, "an EXIF orientation outside 1 to 8");

    const auto header = tavrin::ocr::readImageHeader(filePath());
    const auto bitmap = tavrin::ocr::loadImage(filePath());
    if (!bitmap) {
        return 0;
    }
    check(header.has_value(), "an image was loaded from a file without an image header");
    check(tavrin::ocr::decodeReduction(*header) != 0, "an image too large to decode was loaded");
    check(bitmap->width >= 1 && bitmap->height >= 1, "an image without pixels");
    check(bitmap->width <= tavrin::ocr::kMaxImageSide &&
              bitmap->height <= tavrin::ocr::kMaxImageSide,
          "an image side beyond the limit");
    check(bitmap->rgb.size() == static_cast<std::size_t>(bitmap->width) * bitmap->height * 3,
          "the pixels do not fill the image");
    return 0;
}
