#pragma once

#include <memory>

#include <leptonica/allheaders.h>

namespace tavrin::ocr {

struct PixDeleter {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};

/// An owned Leptonica image.
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

} // namespace tavrin::ocr
