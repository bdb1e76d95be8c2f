#pragma once

#include <string>
#include <vector>

#include "common/testing/temp_folder.h"
#include "ocr/pix_ptr.h"

namespace tavrin::ocr::testing {

/// One line of text to draw: its top-left corner in pixels.
struct TextLine {
    std::string text;
    int x = 0;
    int y = 0;
};

/// Pixel rectangle, top-left origin.
struct PixelBox {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

struct TextImage {
    PixPtr pix;                ///< 32 bpp, opaque
    std::vector<PixelBox> ink; ///< the inked area of each line, in the order given
};

/// Draws `lines` in black on white with Noto Sans CJK SC at `fontPx` pixels per em, with Pango
/// and Cairo, the way a screenshot of a plain text window looks.
TextImage renderText(int width, int height, const std::vector<TextLine>& lines, double fontPx);

/// Writes `pix` as PNG; false on failure.
bool writePng(PIX* pix, const std::string& path);

/// Writes `pix` as a baseline JPEG at `quality` (1–100), the way screenshots get shared; false on
/// failure.
bool writeJpeg(PIX* pix, const std::string& path, int quality);

/// Writes an image whose pixels are stored so that a viewer honouring EXIF `orientation` (1–8)
/// shows `upright`. The orientation goes where `format` keeps EXIF: for IFF_JFIF_JPEG an APP1
/// "Exif" segment after the start marker, for IFF_PNG an eXIf chunk after IHDR, for IFF_WEBP
/// (lossless) an EXIF chunk announced by a VP8X header. False on failure or another format.
bool writeWithOrientation(PIX* upright, const std::string& path, int orientation, int format);

/// One PNG chunk: length, `type`, `data` and the CRC over type and data.
std::string pngChunk(const std::string& type, const std::string& data);

/// `writeWithOrientation` as a JPEG.
bool writeJpegWithOrientation(PIX* upright, const std::string& path, int orientation);

/// Per-line character accuracy: 1 − (edit distance in code points) / (code points of `want`).
double characterAccuracy(const std::string& want, const std::string& got);

using tavrin::testing::tempDir;

} // namespace tavrin::ocr::testing
