#include "ocr/testing/text_image.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <pango/pangocairo.h>

#include "common/utf8.h"

namespace tavrin::ocr::testing {
namespace {

PixPtr fromSurface(cairo_surface_t* surface) {
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    PixPtr pix(pixCreate(width, height, 32));
    l_uint32* words = pixGetData(pix.get());
    const int wpl = pixGetWpl(pix.get());
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        for (int x = 0; x < width; ++x) { // Cairo RGB24 is 0x00RRGGBB, Leptonica RGBA is 0xRRGGBBAA
            words[y * wpl + x] = (row[x] << 8) | 0xffu;
        }
    }
    return pix;
}

// Stored pixels for a JPEG whose EXIF orientation turns them into `upright`: the inverse of the
// display transform (2, 3, 4, 5 and 7 are their own inverses; 6 and 8 undo each other).
PixPtr storedFor(PIX* upright, int orientation) {
    switch (orientation) {
    case 2:
        return PixPtr(pixFlipLR(nullptr, upright));
    case 3:
        return PixPtr(pixRotateOrth(upright, 2));
    case 4:
        return PixPtr(pixFlipTB(nullptr, upright));
    // A clockwise quarter turn takes (x, y) to (h-1-y, x), and the left-right flip then gives (y,
    // x): a plain transpose. Case 7 flips top to bottom instead, which mirrors about the other
    // diagonal.
    case 5: {
        PixPtr turned(pixRotateOrth(upright, 1));
        return PixPtr(pixFlipLR(nullptr, turned.get()));
    }
    // The viewer turns orientation 6 a quarter clockwise, so the stored pixels are turned three
    // quarters clockwise to cancel it. Case 8 is the reverse.
    case 6:
        return PixPtr(pixRotateOrth(upright, 3));
    case 7: {
        PixPtr turned(pixRotateOrth(upright, 1));
        return PixPtr(pixFlipTB(nullptr, turned.get()));
    }
    case 8:
        return PixPtr(pixRotateOrth(upright, 1));
    default:
        return PixPtr(pixCopy(nullptr, upright));
    }
}

std::string bigEndian16(std::size_t v) {
    return {static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string bigEndian32(std::size_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

std::string littleEndian(std::size_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>(v >> (8 * i));
    }
    return out;
}

std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

} // namespace

// The length field counts data alone, so a chunk is 12 bytes longer than its data. type has to be
// the four-letter chunk name.
std::string pngChunk(const std::string& type, const std::string& data) {
    return bigEndian32(data.size()) + type + data + bigEndian32(crc32(type + data));
}

TextImage renderText(int width, int height, const std::vector<TextLine>& lines, double fontPx) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);

    PangoFontDescription* font = pango_font_description_from_string("Noto Sans CJK SC");
    // An absolute size is in device units and does not depend on the screen's DPI: 16 pixels is
    // passed as 16 * PANGO_SCALE.
    pango_font_description_set_absolute_size(font, fontPx * PANGO_SCALE);
    TextImage image;
    for (const auto& line : lines) {
        PangoLayout* layout = pango_cairo_create_layout(cr);
        // Chinese and Japanese share code points for characters they draw differently; the
        // language tag asks for the simplified Chinese shapes.
        pango_context_set_language(pango_layout_get_context(layout),
                                   pango_language_from_string("zh-cn"));
        pango_layout_set_font_description(layout, font);
        pango_layout_set_text(layout, line.text.c_str(), -1);
        PangoRectangle ink;
        pango_layout_get_pixel_extents(layout, &ink, nullptr);
        // Pango reports ink relative to the layout's origin, so the line's position is added.
        // right and bottom lie one past the last inked pixel.
        image.ink.push_back({line.x + ink.x, line.y + ink.y, line.x + ink.x + ink.width,
                             line.y + ink.y + ink.height});
        cairo_move_to(cr, line.x, line.y);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
    }
    pango_font_description_free(font);
    cairo_destroy(cr);
    // Pending drawing must reach the pixel memory before fromSurface() reads it directly.
    cairo_surface_flush(surface);
    image.pix = fromSurface(surface);
    cairo_surface_destroy(surface);
    return image;
}

bool writePng(PIX* pix, const std::string& path) {
    return pixWrite(path.c_str(), pix, IFF_PNG) == 0;
}

bool writeJpeg(PIX* pix, const std::string& path, int quality) {
    return pixWriteJpeg(path.c_str(), pix, quality, 0) == 0;
}

bool writeWithOrientation(PIX* upright, const std::string& path, int orientation, int format) {
    const PixPtr stored = storedFor(upright, orientation);
    l_uint8* data = nullptr;
    std::size_t size = 0;
    if (!stored) {
        return false;
    }
    const l_int32 failed =
        format == IFF_JFIF_JPEG ? pixWriteMemJpeg(&data, &size, stored.get(), 95, 0)
        : format == IFF_PNG     ? pixWriteMemPng(&data, &size, stored.get(), 0)
        : format == IFF_WEBP    ? pixWriteMemWebP(&data, &size, stored.get(), 100, 1)
                                : 1;
    if (failed) {
        return false;
    }
    const std::string encoded(reinterpret_cast<const char*>(data), size);
    std::free(data);

    // A little-endian TIFF header and one IFD holding only the orientation, a SHORT.
    const std::string tiff = std::string("II*\0\x08\0\0\0\x01\0", 10) +
                             std::string("\x12\x01\x03\0\x01\0\0\0", 8) +
                             static_cast<char>(orientation) + std::string(7, '\0');
    std::string out;
    if (format == IFF_JFIF_JPEG) {
        const std::string app1 = std::string("Exif\0\0", 6) + tiff;
        out = encoded.substr(0, 2) + "\xFF\xE1" + bigEndian16(app1.size() + 2) + app1 +
              encoded.substr(2);
    } else if (format == IFF_PNG) {
        const std::size_t afterHeader = 8 + 25; // signature, IHDR
        out = encoded.substr(0, afterHeader) + pngChunk("eXIf", tiff) + encoded.substr(afterHeader);
    } else {
        // VP8X: flags with EXIF (0x08), three reserved bytes, canvas width and height less one.
        const std::string vp8x = std::string{0x08, 0, 0, 0} +
                                 littleEndian(pixGetWidth(stored.get()) - 1, 3) +
                                 littleEndian(pixGetHeight(stored.get()) - 1, 3);
        std::string chunks = "VP8X" + littleEndian(vp8x.size(), 4) + vp8x + encoded.substr(12) +
                             "EXIF" + littleEndian(tiff.size(), 4) + tiff;
        if (chunks.size() % 2) {
            chunks += '\0';
        }
        out = "RIFF" + littleEndian(chunks.size() + 4, 4) + "WEBP" + chunks;
    }
    std::ofstream file(path, std::ios::binary);
    file << out;
    return static_cast<bool>(file);
}

bool writeJpegWithOrientation(PIX* upright, const std::string& path, int orientation) {
    return writeWithOrientation(upright, path, orientation, IFF_JFIF_JPEG);
}

double characterAccuracy(const std::string& want, const std::string& got) {
    const std::u32string a = codePointsOf(want);
    if (a.empty()) {
        return got.empty() ? 1.0 : 0.0;
    }
    const double errors = static_cast<double>(editDistance(a, codePointsOf(got)));
    return std::max(0.0, 1.0 - errors / static_cast<double>(a.size()));
}

} // namespace tavrin::ocr::testing
